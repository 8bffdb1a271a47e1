# Runs one public test ROM through rom-runner and reads its verdict from the
# VRAM dump. Arguments: RUNNER VERDICT ROM FRAMES OUT PASS [FAIL]; with
# COMPARE and REFERENCE the final frame must also equal the reference
# picture (TOLERANCE and BUDGET as ppm-compare takes them, default 0).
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
if(REFERENCE)
  if(NOT DEFINED TOLERANCE)
    set(TOLERANCE 0)
  endif()
  if(NOT DEFINED BUDGET)
    set(BUDGET 0)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/compare_frame.cmake)
endif()
