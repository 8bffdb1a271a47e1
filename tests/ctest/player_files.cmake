# No test reads or writes what a player keeps beside the executables (the
# test host's config.ini, keybinds.ini, rom.cfg, saves in build/tests, the
# program's in build/): every test runs after a record of those files as they
# stand and before the check that they are still so, which names each one
# that changed, appeared or went. Absent files stay absent.
set(player_files_args "-DFOLDERS=${CMAKE_BINARY_DIR}|${CMAKE_CURRENT_BINARY_DIR}"
    -DRECORD=${CMAKE_BINARY_DIR}/Testing/player_files.txt -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/player_files.cmake)
add_test(NAME player_files.record COMMAND ${CMAKE_COMMAND} -DMODE=record ${player_files_args})
add_test(NAME player_files.unchanged COMMAND ${CMAKE_COMMAND} -DMODE=check ${player_files_args})
set_tests_properties(player_files.record PROPERTIES FIXTURES_SETUP player_files)
set_tests_properties(player_files.unchanged PROPERTIES FIXTURES_CLEANUP player_files)
