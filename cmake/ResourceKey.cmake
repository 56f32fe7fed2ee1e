# The RC4 key of every encrypted archive the packer makes is a build setting,
# turned into a generated header so that no source file holds it.
set(COREKIT_RESOURCE_KEY "5a17c39e20d46bf1" CACHE STRING
    "Resource key: 8 bytes as 16 hexadecimal digits, first byte first")

if(NOT COREKIT_RESOURCE_KEY MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "COREKIT_RESOURCE_KEY must be 16 hexadecimal digits, got '${COREKIT_RESOURCE_KEY}'")
endif()

string(TOLOWER "${COREKIT_RESOURCE_KEY}" _key)
set(COREKIT_RESOURCE_KEY_BYTES "")
foreach(_i RANGE 0 14 2)
  string(SUBSTRING "${_key}" ${_i} 2 _byte)
  list(APPEND COREKIT_RESOURCE_KEY_BYTES "0x${_byte}")
endforeach()
list(JOIN COREKIT_RESOURCE_KEY_BYTES ", " COREKIT_RESOURCE_KEY_BYTES)

set(COREKIT_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/resource_key.h.in
               ${COREKIT_GENERATED_DIR}/generated/resource_key.h @ONLY)
