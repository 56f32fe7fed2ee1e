# Reading a Windows DLL's tables on the build machine, through the cross
# binutils' objdump -p. Included by the scripts that check coffer.dll and
# quill.dll.

# The whole of objdump -p for dll, into out.
function(dll_dump objdump dll out)
  execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${objdump} -p ${dll} failed")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()

# The names a dump's export table lists, sorted, into out. The table runs
# from its heading to the first empty line.
function(dll_exports dump out)
  set(heading "[Ordinal/Name Pointer] Table\n")
  string(FIND "${dump}" "${heading}" start)
  set(names "")
  if(NOT start EQUAL -1)
    string(LENGTH "${heading}" length)
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
      list(APPEND names ${name})
    endforeach()
  endif()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Fails with what is missing and what is not expected unless the dll named
# label exports exactly the names of expected.
function(dll_expect_exports label exported expected)
  list(SORT expected)
  list(LENGTH expected expected_count)
  list(LENGTH exported exported_count)
  if(NOT exported STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "${label} exports ${exported_count} names, expected ${expected_count}\n"
                        "missing: ${missing}\nnot expected: ${extra}")
  endif()
endfunction()

# Fails unless the dll named label was shipped stripped: no debug section of
# its own, and a .gnu_debuglink section naming <dll>.debug, a file beside it
# that holds the debug information (.debug_info) and the symbol table.
function(dll_expect_split_debug_info objdump label dll)
  execute_process(COMMAND ${objdump} -h ${dll} OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${objdump} -h ${dll} failed")
  endif()
  string(REGEX MATCHALL " \\.debug_[a-z_]+ " debug_sections "${sections}")
  if(debug_sections)
    message(FATAL_ERROR "${label} carries debug sections:${debug_sections}")
  endif()
  if(NOT sections MATCHES " \\.gnu_debuglink ")
    message(FATAL_ERROR "${label} has no .gnu_debuglink section")
  endif()

  # The section holds the debug file's name, a zero and padding, then a CRC.
  execute_process(COMMAND ${objdump} -s -j .gnu_debuglink ${dll}
                  OUTPUT_VARIABLE link RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${objdump} -s -j .gnu_debuglink ${dll} failed")
  endif()
  get_filename_component(name ${dll} NAME)
  string(REGEX MATCHALL "\n [0-9a-f]+ ([0-9a-f ]+)  " rows "${link}")
  set(bytes "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n [0-9a-f]+ " "" row "${row}")
    string(REPLACE " " "" row "${row}")
    string(APPEND bytes "${row}")
  endforeach()
  string(HEX "${name}.debug" expected)
  string(FIND "${bytes}" "${expected}00" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${label}'s debug link does not name ${name}.debug: ${bytes}")
  endif()

  if(NOT EXISTS ${dll}.debug)
    message(FATAL_ERROR "${dll}.debug is missing")
  endif()
  execute_process(COMMAND ${objdump} -h ${dll}.debug OUTPUT_VARIABLE debug_sections
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT debug_sections MATCHES " \\.debug_info ")
    message(FATAL_ERROR "${dll}.debug holds no debug information")
  endif()
endfunction()

# Fails unless every guard variable in the symbol table of the dll named
# label (read from dll.debug) is the C++ runtime's own: none guards a local
# static of the library's code. On Windows the first call through such a
# guard makes winpthreads keep a record of the calling thread, which nothing
# frees when the DLL is unloaded.
function(dll_expect_no_guarded_statics nm label dll)
  execute_process(COMMAND ${nm} -C ${dll}.debug OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${nm} -C ${dll}.debug failed")
  endif()
  string(REGEX MATCHALL "guard variable for [^\n]+" guards "${symbols}")
  list(FILTER guards EXCLUDE REGEX "^guard variable for (std|__gnu_cxx)::")
  if(guards)
    string(REPLACE ";" "\n  " guards "${guards}")
    message(FATAL_ERROR "${label} guards local statics of its own:\n  ${guards}")
  endif()
endfunction()
