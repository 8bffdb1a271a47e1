# CX4 cartridges through rom-runner: a guest program that runs a three-word
# chip program, and the public CX4 map test read line by line from VRAM.
set(cx4_out ${CMAKE_BINARY_DIR}/cx4)
file(MAKE_DIRECTORY ${cx4_out})

# R0's low byte $12, the status with the IRQ flag ($02), then the status
# after $7F5E cleared the flag.
add_test(NAME rom_runner.cx4_halt
  COMMAND ${CMAKE_COMMAND}
          "-DCMD=$<TARGET_FILE:rom-runner>|--frames|4|--dump|${cx4_out}/halt|${GUEST_OUT}/cx4_halt.sfc"
          -DSTATUS=0 "-DBYTES=${cx4_out}/halt/wram.bin@0x0=120200"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)

if(EXISTS ${TALVEX_TESTROMS_DIR}/cx4/cx4test.sfc)
  add_test(NAME conformance.cx4.cx4test
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DLINES=$<TARGET_FILE:testrom-lines>
            -DROM=${TALVEX_TESTROMS_DIR}/cx4/cx4test.sfc -DFRAMES=120 -DOUT=${cx4_out}/cx4test -DENDING=PASS
            "-DLABELS=MEMORY TEST|$6000-$6BFF|$7000-$7BFF|$7F40-$7F4F|$7F50-$7F5F|$7F60-$7F7F|$7F80-$7FFF"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_testrom_lines.cmake)
  set_tests_properties(conformance.cx4.cx4test PROPERTIES TIMEOUT 300)
endif()

# The data ROM comes from cx4.rom beside the executable.
add_test(NAME rom_runner.cx4_data_rom
  COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DGUEST=${GUEST_OUT}/cx4_rdrom.sfc
          -DOUT=${cx4_out}/data_rom -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_cx4_data_rom.cmake)
