# The host's end-to-end tests in talvex_tests start the real executables
# (the test host and the setup build); build them before the tests.
add_dependencies(talvex_tests talvex_testhost talvex_modhost talvex)

# The test host runs where it is built with a folder of the run's own for
# its config.ini, keybinds.ini, rom.cfg, saves and reports
# (tests/tools/run_in_own_folder.cmake): the files its player keeps beside it
# stay as they are.
set(host_runs ${CMAKE_BINARY_DIR}/host_runs)
function(add_host_run name)
  string(REPLACE ";" "|" cmd "${ARGN}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DCMD=${cmd}" -DFOLDER=${host_runs}/${name}
           -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_in_own_folder.cmake)
endfunction()

# The usage text through the real executable, without the test binary.
add_host_run(host_usage_exit_zero $<TARGET_FILE:talvex_testhost> --help)
set_tests_properties(host_usage_exit_zero PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy"
  PASS_REGULAR_EXPRESSION "usage: .* \\[options\\] \\[<rom>\\]")

# The test host where it is built, as the README runs it: its launcher finds
# the build's fonts and pictures (the flag sheet among them) beside it. Three
# frames, then the launcher closes by itself.
add_host_run(host.testhost_launcher_finds_its_assets $<TARGET_FILE:talvex_testhost> --launcher)
set_tests_properties(host.testhost_launcher_finds_its_assets PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;QZL_SMOKE_FRAMES=3;TALVEX_NO_LAUNCHER="
  PASS_REGULAR_EXPRESSION "flags: bundled sheet"
  FAIL_REGULAR_EXPRESSION "no flag sheet")

# Presentation benchmark: acquire, compose and present per frame under each
# video backend, as a share of one guest frame (by hand: ./test.sh --slow).
add_test(NAME bench.frame_timing
  COMMAND frame-timing-bench $<TARGET_FILE:talvex_testhost> ${GUEST_OUT}/ppu_scene_mode1.sfc)
set_tests_properties(bench.frame_timing PROPERTIES LABELS slow)

# The battery publish's wide run of generated call schedules: copies of the
# test host stopped before every call on a file of the save (by hand:
# ./test.sh --slow; TALVEX_GEN_SEED and TALVEX_GEN_CASES ask for others).
add_test(NAME battery_publish.many_call_schedules
  COMMAND talvex_tests --gtest_also_run_disabled_tests
          --gtest_filter=BatteryPublishGenerated.DISABLED_ManyCallSchedules)
set_tests_properties(battery_publish.many_call_schedules PROPERTIES LABELS slow TIMEOUT 3600
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
