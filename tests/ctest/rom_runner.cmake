# The headless runner's own command line: usage errors, unreadable ROMs and a
# normal run with its dump.
function(talvex_runner_case name status match)
  string(REPLACE ";" "|" args "${ARGN}")
  add_test(NAME rom_runner.${name}
    COMMAND ${CMAKE_COMMAND} "-DCMD=$<TARGET_FILE:rom-runner>|${args}" -DSTATUS=${status} "-DMATCH=${match}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
endfunction()

set(runner_out ${CMAKE_BINARY_DIR}/rom_runner_case)
file(MAKE_DIRECTORY ${runner_out})
talvex_runner_case(no_arguments 2 "usage: rom-runner")
talvex_runner_case(unknown_option 2 "usage: rom-runner" --fast ${GUEST_OUT}/spine_idle.sfc)
talvex_runner_case(bad_pad_word 2 "usage: rom-runner" --pad1 1000 ${GUEST_OUT}/spine_idle.sfc)
talvex_runner_case(bad_interpolation 2 "usage: rom-runner" --interp 3 ${GUEST_OUT}/spine_idle.sfc)
talvex_runner_case(missing_rom 1 "rom-runner: cannot open" ${runner_out}/no_such.sfc)
talvex_runner_case(unwritable_hashes 1 "rom-runner: cannot write" --frames 1 --apu-hashes ${runner_out}/no_such/hashes.txt
                   ${GUEST_OUT}/spine_idle.sfc)
talvex_runner_case(directory_as_rom 1 "is not a regular file" ${runner_out})
# A sparse 200 MB file is refused from its size, and a named pipe without
# blocking on it.
add_test(NAME rom_runner.special_roms_setup
  COMMAND sh -c "rm -f huge.sfc pipe.sfc && truncate -s 200M huge.sfc && mkfifo pipe.sfc"
  WORKING_DIRECTORY ${runner_out})
set_tests_properties(rom_runner.special_roms_setup PROPERTIES FIXTURES_SETUP special_roms)
talvex_runner_case(oversized_rom 1 "huge.sfc is larger than 64 MiB" ${runner_out}/huge.sfc)
talvex_runner_case(pipe_as_rom 1 "pipe.sfc is not a regular file" ${runner_out}/pipe.sfc)
set_tests_properties(rom_runner.oversized_rom rom_runner.pipe_as_rom PROPERTIES
  FIXTURES_REQUIRED special_roms TIMEOUT 20)
talvex_runner_case(runs_and_dumps 0 "frames=5" --frames 5 --dump ${runner_out}/dump ${GUEST_OUT}/spine_idle.sfc)
set(dump ${runner_out}/dump)
add_test(NAME rom_runner.dump_sizes
  COMMAND ${CMAKE_COMMAND} "-DCMD=$<TARGET_FILE:rom-runner>|--frames|2|--dump|${dump}_sizes|${GUEST_OUT}/spine_idle.sfc"
          -DSTATUS=0 "-DSIZES=${dump}_sizes/wram.bin=131072|${dump}_sizes/vram.bin=65536|${dump}_sizes/cgram.bin=512|${dump}_sizes/oam.bin=544|${dump}_sizes/aram.bin=65536|${dump}_sizes/frame.ppm=172047"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
