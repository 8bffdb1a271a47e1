# The host's end-to-end tests in talvex_tests start the real executables
# (the test host and the setup build); build them before the tests.
add_dependencies(talvex_tests talvex_testhost talvex_modhost talvex)

# The usage text through the real executable, without the test binary.
add_test(NAME host_usage_exit_zero COMMAND $<TARGET_FILE:talvex_testhost> --help)
set_tests_properties(host_usage_exit_zero PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy"
  PASS_REGULAR_EXPRESSION "usage: .* \\[options\\] \\[<rom>\\]")

# Presentation benchmark: acquire, compose and present per frame under each
# video backend, as a share of one guest frame (by hand: ./test.sh --slow).
add_test(NAME bench.frame_timing
  COMMAND frame-timing-bench $<TARGET_FILE:talvex_testhost> ${GUEST_OUT}/ppu_scene_mode1.sfc)
set_tests_properties(bench.frame_timing PROPERTIES LABELS slow)
