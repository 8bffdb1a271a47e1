# The launcher window's timings as timed tool runs of the real program under
# SDL's offscreen driver: an idle launcher stays under a tenth of a core, and
# (by hand, ./test.sh --slow) its first frame comes within a second of start.
add_test(NAME launcher.idle_cpu COMMAND launcher-timing idle $<TARGET_FILE:talvex> 10 10)
add_test(NAME bench.launcher_first_frame COMMAND launcher-timing first-frame $<TARGET_FILE:talvex> 5 1000)
set_tests_properties(launcher.idle_cpu bench.launcher_first_frame PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=offscreen;DISPLAY=" TIMEOUT 300)
set_tests_properties(bench.launcher_first_frame PROPERTIES LABELS slow)
