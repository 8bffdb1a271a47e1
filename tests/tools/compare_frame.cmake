# Compares ${OUT}/frame.ppm with REFERENCE through COMPARE (ppm-compare)
# within TOLERANCE and BUDGET; a difference fails the test.
execute_process(COMMAND ${COMPARE} --tolerance ${TOLERANCE} --budget ${BUDGET} ${OUT}/frame.ppm ${REFERENCE}
                RESULT_VARIABLE compare_result)
if(NOT compare_result EQUAL 0)
  message(FATAL_ERROR "${OUT}/frame.ppm differs from ${REFERENCE}")
endif()
