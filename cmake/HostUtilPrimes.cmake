# The default primes of the host utility library's word-array key pair are a
# build setting, turned into a generated header so that no source file holds
# them. Include after ResourceKey.cmake (it names the generated folder).
set(COREKIT_HOSTUTIL_PRIME_P "197" CACHE STRING
    "Host utility library: first default prime of the word-array key pair (decimal)")
set(COREKIT_HOSTUTIL_PRIME_Q "100003" CACHE STRING
    "Host utility library: second default prime of the word-array key pair (decimal)")

foreach(_setting COREKIT_HOSTUTIL_PRIME_P COREKIT_HOSTUTIL_PRIME_Q)
  # Up to 10 digits without a leading 0 (C++ would read it as octal), then at
  # most INT32_MAX: the primes are ints.
  if(NOT ${_setting} MATCHES "^[1-9]([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)$"
     OR ${_setting} GREATER 2147483647 OR ${_setting} LESS 2)
    message(FATAL_ERROR "${_setting} must be a decimal number from 2 to 2147483647")
  endif()
endforeach()

# Whether the pair makes a key pair the cipher can use is checked where the
# library is compiled (hostutil/key_record.cpp), by the rule initKeys applies.
configure_file(${PROJECT_SOURCE_DIR}/cmake/hostutil_primes.h.in
               ${COREKIT_GENERATED_DIR}/generated/hostutil_primes.h @ONLY)
