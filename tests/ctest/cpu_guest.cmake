# 65816 guest programs run on the console through rom-runner, checked by the
# bytes they leave in WRAM.
set(cpu_guest_out ${CMAKE_BINARY_DIR}/cpu_guest)
file(MAKE_DIRECTORY ${cpu_guest_out})

# Emulation-mode stack and direct-page edges: results at $0300-$0319, the
# (dp,X) store at $0420 and the end marker at $03FF.
set(edges ${cpu_guest_out}/emu_edges/wram.bin)
add_test(NAME rom_runner.cpu_emu_edges
  COMMAND ${CMAKE_COMMAND}
          "-DCMD=$<TARGET_FILE:rom-runner>|--frames|6|--dump|${cpu_guest_out}/emu_edges|${GUEST_OUT}/cpu_emu_edges.sfc"
          -DSTATUS=0
          "-DBYTES=${edges}@0x300=fe3412fe7856efbe017e00fd02a1fe00a2fec1a347050101fdc1|${edges}@0x420=6b|${edges}@0x3ff=a5"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
