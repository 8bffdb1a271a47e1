# The launcher window's timings as timed tool runs of the real program under
# SDL's offscreen driver: an idle launcher stays under a tenth of a core, and
# (by hand, ./test.sh --slow) its first frame comes within a second of start.
add_test(NAME launcher.idle_cpu COMMAND launcher-timing idle $<TARGET_FILE:talvex> 10 10)
add_test(NAME bench.launcher_first_frame COMMAND launcher-timing first-frame $<TARGET_FILE:talvex> 5 1000)
set_tests_properties(launcher.idle_cpu bench.launcher_first_frame PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=offscreen;DISPLAY=" TIMEOUT 300)
set_tests_properties(bench.launcher_first_frame PROPERTIES LABELS slow)
# The host's start-up as timed tool runs of the test host (by hand, ./test.sh
# --slow): its first simulated frame within 150 ms of the spawn with the
# dummy video driver and the software renderer, within 300 ms with the
# default OpenGL output under the offscreen driver.
add_test(NAME bench.host_first_frame_software
  COMMAND startup-timing -c [Graphics] -c "Renderer = software" first-frame 9 150
          ${GUEST_OUT}/ppu_scene_mode1.sfc $<TARGET_FILE:talvex_testhost>)
set_tests_properties(bench.host_first_frame_software PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy")
add_test(NAME bench.host_first_frame_opengl
  COMMAND startup-timing first-frame 9 300 ${GUEST_OUT}/ppu_scene_mode1.sfc $<TARGET_FILE:talvex_testhost>)
set_tests_properties(bench.host_first_frame_opengl PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen;DISPLAY=")
set_tests_properties(bench.host_first_frame_software bench.host_first_frame_opengl PROPERTIES
  LABELS slow TIMEOUT 300)
