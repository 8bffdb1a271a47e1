# SA-1 cartridges run through rom-runner, checked by the bytes they leave in
# WRAM: the guest program leaves the SA-1's message and product.
set(sa1_out ${CMAKE_BINARY_DIR}/sa1)
file(MAKE_DIRECTORY ${sa1_out})

# $2300 reads $05 (message 5, no flags); 1234 x -567 = $FFF552E2.
add_test(NAME rom_runner.sa1_multiply
  COMMAND ${CMAKE_COMMAND}
          "-DCMD=$<TARGET_FILE:rom-runner>|--frames|4|--dump|${sa1_out}/multiply|${GUEST_OUT}/sa1_multiply.sfc"
          -DSTATUS=0 "-DBYTES=${sa1_out}/multiply/wram.bin@0x0=05e252f5ff"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)

# The public SA-1 RAM protection test: WRAM $7E:0000 = 1 when all its checks
# pass (0 still running, $FF failed, $FE SA-1 halted). It finishes within about
# 130 frames.
if(EXISTS ${TALVEX_TESTROMS_DIR}/sa1/SA1RamProtectionTest.sfc)
  add_test(NAME conformance.sa1.SA1RamProtectionTest
    COMMAND ${CMAKE_COMMAND}
            "-DCMD=$<TARGET_FILE:rom-runner>|--frames|240|--dump|${sa1_out}/SA1RamProtectionTest|${TALVEX_TESTROMS_DIR}/sa1/SA1RamProtectionTest.sfc"
            -DSTATUS=0 "-DBYTES=${sa1_out}/SA1RamProtectionTest/wram.bin@0x0=01"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
endif()
