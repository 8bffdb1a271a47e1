# Runs one public test ROM through rom-runner and reads its verdict from the
# VRAM dump. Arguments: RUNNER VERDICT ROM FRAMES OUT PASS [FAIL].
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${RUNNER} --frames ${FRAMES} --dump ${OUT} ${ROM} RESULT_VARIABLE run_result)
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "rom-runner failed (${run_result}) on ${ROM}")
endif()
execute_process(COMMAND ${VERDICT} ${OUT} ${PASS} ${FAIL} RESULT_VARIABLE verdict_result)
if(NOT verdict_result EQUAL 0)
  message(FATAL_ERROR "${ROM} did not report ${PASS}")
endif()
