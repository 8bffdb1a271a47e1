# Runs the test host where it is built with a fresh folder standing for its
# own (TALVEX_TEST_EXE_DIR): the config.ini, keybinds.ini, rom.cfg, saves and
# reports of the run go there, and the files the test host's player keeps
# beside it stay as they are. The folder is made anew and removed afterwards.
# The output passes through for the test's regular expressions.
# Arguments: CMD (the program and its arguments separated by |), FOLDER.
string(REPLACE "|" ";" CMD "${CMD}")
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(ENV{TALVEX_TEST_EXE_DIR} "${FOLDER}")
execute_process(COMMAND ${CMD} RESULT_VARIABLE status)
file(REMOVE_RECURSE "${FOLDER}")
message(STATUS "exit status ${status}")
