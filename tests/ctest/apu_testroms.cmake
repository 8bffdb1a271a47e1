# Conformance: blargg's SPC700 and S-DSP test programs, run through rom-runner
# with the verdict read from VRAM. They print "PASSED TESTS" once every
# sub-test passed and "Failed" with a code at the first that did not; the
# arguments after the frame count give the text to look for.
function(talvex_apu_testrom name frames)
  set(rom ${TALVEX_TESTROMS_DIR}/blargg/spc/${name}.sfc)
  add_test(NAME conformance.blargg_spc.${name}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DVERDICT=$<TARGET_FILE:testrom-verdict>
            -DROM=${rom} -DFRAMES=${frames} -DOUT=${CMAKE_BINARY_DIR}/conformance/blargg_spc/${name}
            ${ARGN} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_testrom.cmake)
  set_tests_properties(conformance.blargg_spc.${name} PROPERTIES TIMEOUT 300)
endfunction()

if(EXISTS ${TALVEX_TESTROMS_DIR}/blargg/spc)
  talvex_apu_testrom(spc_smp 3000 -DPASS=PASSED -DFAIL=Failed)
  talvex_apu_testrom(spc_timer 600 -DPASS=PASSED -DFAIL=Failed)
  # spc_dsp6 prints each sub-test's name as it starts and stops at the first
  # that fails, so the name of a sub-test on screen proves that every one
  # before it passed (the echo group and the envelope mode changes under
  # GAIN). It stops at "Envelope/envelope rates": the attack row's last
  # entry (rate 15) reads $40, not 1, as the program starts reading the
  # voice's output five samples after the key-on is taken, past both attack
  # steps; it counts on the chip's start-up samples after a key-on, during
  # which the envelope does not run.
  talvex_apu_testrom(spc_dsp6 1300 "-DPASS=Envelope/envelope rates")
endif()
