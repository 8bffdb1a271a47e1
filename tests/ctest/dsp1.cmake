# DSP-1 cartridges run through rom-runner, checked by the result bytes the
# guest program leaves in WRAM (its header lists the layout). The public test
# programs include no DSP-1 program, so there is no conformance run here.
set(dsp1_out ${CMAKE_BINARY_DIR}/dsp1)
file(MAKE_DIRECTORY ${dsp1_out})

# Status $84 after reset; $00 -> $1000; $20 -> $2001; $10 -> $7FFF, 47;
# $28 -> $3FFF; $0C -> $0FFF, $1FFF; $04 -> $2D41, $2D41; $80 -> nothing and
# $84 again; after the raster the status is $84, $00 gives $2000, marker $A5.
# The built-in command set answers them; a firmware-interpreter build needs
# the user's firmware, which the tests do not have.
if(NOT TALVEX_DSP1_IMPL STREQUAL "LLE")
  add_test(NAME rom_runner.dsp1_commands
    COMMAND ${CMAKE_COMMAND}
            "-DCMD=$<TARGET_FILE:rom-runner>|--frames|4|--dump|${dsp1_out}/commands|${GUEST_OUT}/dsp1_commands.sfc"
            -DSTATUS=0
            "-DBYTES=${dsp1_out}/commands/wram.bin@0x0=8400100120ff7f2f00ff3fff0fff1f412d412d84|${dsp1_out}/commands/wram.bin@0x3b=840020a5"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
endif()
