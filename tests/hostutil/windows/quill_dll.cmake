# Checks quill.dll on the build machine: it exports exactly the host utility
# functions a Windows host calls, each declared in the library's header, and
# nothing runs when it is loaded: its entry point is the library's own empty
# one, it has no thread-local storage directory (so no TLS callback), no
# runtime relocations for start-up code to apply, no constructor of its own,
# and it imports only KERNEL32.dll and the C runtime (no other library whose
# start-up would run).
#
#   cmake -DOBJDUMP=... -DNM=... -DDLL=quill.dll
#         -DHEADER=hostutil/corekit_hostutil.h -P quill_dll.cmake

set(expected
  decodeString decodeStringWithKeys decryptFile encodeAsBase64 encodeString
  encodeStringWithKeys encryptFile eval freeGlobal getDecodingStringSize
  getEncodingStringData getEncodingStringSize getID getPluginDesc getPluginName
  getPluginVersion getPluginsNumber getRandomValue getTestAPI init initKeys
  setAttributes)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL 22)
  message(FATAL_ERROR "the list of quill's functions holds ${expected_count} names, not 22")
endif()

file(READ ${HEADER} header)
foreach(name IN LISTS expected)
  if(NOT header MATCHES "[ *]${name}\\(")
    message(FATAL_ERROR "${name} is not declared in ${HEADER}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../support/windows/dll_tables.cmake)
dll_dump(${OBJDUMP} ${DLL} dump)
dll_exports("${dump}" exported)
dll_expect_exports(quill.dll "${exported}" "${expected}")
dll_expect_split_debug_info(${OBJDUMP} quill.dll ${DLL})

if(NOT dump MATCHES "Entry 9 0+ 0+ Thread Storage Directory")
  message(FATAL_ERROR "quill.dll has a thread-local storage directory")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(SORT imports)
if(NOT imports STREQUAL "DLL Name: KERNEL32.dll;DLL Name: msvcrt.dll")
  message(FATAL_ERROR "quill.dll imports more than KERNEL32.dll and msvcrt.dll: ${imports}")
endif()

# The entry point is quillEntryPoint, and no pseudo-relocation awaits the C
# runtime's start-up code, which the DLL does not have.
string(REGEX MATCH "ImageBase[\t ]+([0-9a-fA-F]+)" _ "${dump}")
set(image_base ${CMAKE_MATCH_1})
string(REGEX MATCH "AddressOfEntryPoint[\t ]+([0-9a-fA-F]+)" _ "${dump}")
set(entry_rva ${CMAKE_MATCH_1})
execute_process(COMMAND ${NM} ${DLL}.debug OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${DLL}.debug failed")
endif()
function(symbol_address name out)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "quill.dll has no symbol ${name}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()
symbol_address(quillEntryPoint entry)
math(EXPR expected_entry "0x${image_base} + 0x${entry_rva}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT entry STREQUAL expected_entry)
  message(FATAL_ERROR "quill.dll's entry point is ${expected_entry}, not quillEntryPoint (${entry})")
endif()
symbol_address(__RUNTIME_PSEUDO_RELOC_LIST__ relocations)
symbol_address(__RUNTIME_PSEUDO_RELOC_LIST_END__ relocations_end)
if(NOT relocations STREQUAL relocations_end)
  message(FATAL_ERROR "quill.dll holds runtime pseudo-relocations")
endif()

# The constructors the DLL lists, which no start-up code runs: none of the
# library's own (a static object of its own would be left unmade), only what
# libcrypto brings, OPENSSL_cpuid_setup (left unrun, OpenSSL keeps to code
# that needs no processor probe).
symbol_address(__CTOR_LIST__ list_start)
math(EXPR list_end "${list_start} + 512" OUTPUT_FORMAT HEXADECIMAL)
execute_process(
  COMMAND ${OBJDUMP} -s --start-address=${list_start} --stop-address=${list_end} ${DLL}
  OUTPUT_VARIABLE list_dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -s ${DLL} failed")
endif()
# objdump shows 16 bytes a line as four groups of 4, each in memory order.
string(REGEX MATCHALL "\n [0-9a-f]+ ([0-9a-f ]+)  " lines "${list_dump}")
set(halves "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n [0-9a-f]+ " "" data "${line}")
  string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
         groups "${data}")
  foreach(group IN LISTS groups)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" half "${group}")
    list(APPEND halves ${half})
  endforeach()
endforeach()
# The list: -1, the constructors, 0.
set(constructors "")
list(LENGTH halves half_count)
math(EXPR last "${half_count} - 2")
foreach(i RANGE 2 ${last} 2)
  math(EXPR high "${i} + 1")
  list(GET halves ${i} low_word)
  list(GET halves ${high} high_word)
  if("${high_word}${low_word}" STREQUAL "0000000000000000")
    break()
  endif()
  list(APPEND constructors "${high_word}${low_word}")
endforeach()
symbol_address(OPENSSL_cpuid_setup openssl_probe)
foreach(constructor IN LISTS constructors)
  math(EXPR address "0x${constructor}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT address STREQUAL openssl_probe)
    message(FATAL_ERROR "quill.dll lists a constructor at ${address}: a static object of "
                        "the library's own, which nothing would make")
  endif()
endforeach()

message(STATUS "quill.dll exports exactly its 22 functions and runs nothing at load")
