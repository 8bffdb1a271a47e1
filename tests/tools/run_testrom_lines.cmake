# Runs one public test ROM through rom-runner and checks the result lines it
# printed, from the VRAM dump. Arguments: RUNNER LINES ROM FRAMES OUT ENDING
# LABELS (labels separated by |).
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${RUNNER} --frames ${FRAMES} --dump ${OUT} ${ROM} RESULT_VARIABLE run_result)
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "rom-runner failed (${run_result}) on ${ROM}")
endif()
string(REPLACE "|" ";" LABELS "${LABELS}")
execute_process(COMMAND ${LINES} ${OUT} ${ENDING} ${LABELS} RESULT_VARIABLE lines_result)
if(NOT lines_result EQUAL 0)
  message(FATAL_ERROR "${ROM}: not every line ends in ${ENDING}")
endif()
