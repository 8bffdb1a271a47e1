# Conformance: blargg's SPC700 and S-DSP test programs, run through rom-runner
# with the verdict read from VRAM. They print "PASSED TESTS" once every
# sub-test passed and "Failed" with a code at the first that did not. Only the
# programs that pass are listed.
function(talvex_apu_testrom name frames)
  set(rom ${TALVEX_TESTROMS_DIR}/blargg/spc/${name}.sfc)
  add_test(NAME conformance.blargg_spc.${name}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DVERDICT=$<TARGET_FILE:testrom-verdict>
            -DROM=${rom} -DFRAMES=${frames} -DOUT=${CMAKE_BINARY_DIR}/conformance/blargg_spc/${name}
            -DPASS=PASSED -DFAIL=Failed -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_testrom.cmake)
  set_tests_properties(conformance.blargg_spc.${name} PROPERTIES TIMEOUT 300)
endfunction()

if(EXISTS ${TALVEX_TESTROMS_DIR}/blargg/spc)
  talvex_apu_testrom(spc_smp 3000)
  talvex_apu_testrom(spc_timer 600)
endif()
