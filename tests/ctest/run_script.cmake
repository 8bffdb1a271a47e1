# ./run.sh builds the program with its launcher assets only, shows the
# build, and prints the help on standard output.
add_test(NAME run_script.builds_the_program_only
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DBUILD=${CMAKE_BINARY_DIR} -DNINJA=${CMAKE_MAKE_PROGRAM}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_run_script.cmake)
set_tests_properties(run_script.builds_the_program_only PROPERTIES
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" TIMEOUT 300)
