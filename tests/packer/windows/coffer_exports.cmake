# Checks the export table of coffer.dll: exactly the packer's 25 plain
# functions and every function that cJSON's header declares, nothing more;
# that the DLL is stripped, its debug information in coffer.dll.debug; and
# that its code guards no local static (dll_expect_no_guarded_statics).
#
#   cmake -DOBJDUMP=... -DNM=... -DDLL=coffer.dll
#         -DPACKER_HEADER=packer/corekit_packer.h -DCJSON_HEADER=.../cjson/cJSON.h
#         -P coffer_exports.cmake

# The packer's functions: every function the C header declares.
file(READ ${PACKER_HEADER} packer_header)
string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_ *]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(" declarations
       "${packer_header}")
set(expected "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()
list(LENGTH expected packer_count)
if(NOT packer_count EQUAL 25)
  message(FATAL_ERROR "expected 25 functions in ${PACKER_HEADER}, found ${packer_count}: ${expected}")
endif()

# cJSON's functions: CJSON_PUBLIC(type) cJSON_Name(...).
file(READ ${CJSON_HEADER} cjson_header)
string(REGEX MATCHALL "CJSON_PUBLIC\\([^)]*\\)[ *]*cJSON_[A-Za-z0-9_]+\\(" declarations
       "${cjson_header}")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*(cJSON_[A-Za-z0-9_]+)\\($" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()
list(REMOVE_DUPLICATES expected)

include(${CMAKE_CURRENT_LIST_DIR}/../../support/windows/dll_tables.cmake)
dll_dump(${OBJDUMP} ${DLL} dump)
dll_exports("${dump}" exported)
dll_expect_exports(coffer.dll "${exported}" "${expected}")
dll_expect_split_debug_info(${OBJDUMP} coffer.dll ${DLL})
dll_expect_no_guarded_statics(${NM} coffer.dll ${DLL})
list(LENGTH exported exported_count)
message(STATUS "coffer.dll exports exactly ${exported_count} names: 25 of the packer, "
               "the rest cJSON's")
