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
