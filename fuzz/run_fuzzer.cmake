# Runs one fuzz target as a test (cmake -P): every input of SEEDS once, then
# fuzzing for SECONDS more, with what it finds going to a fresh CORPUS and a
# crash input to CRASHES. Fails when the target finds anything.
foreach(variable FUZZER SEEDS CORPUS CRASHES SECONDS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS} ${CRASHES})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
          -artifact_prefix=${CRASHES}/ ${CORPUS} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); its input is in ${CRASHES}")
endif()
