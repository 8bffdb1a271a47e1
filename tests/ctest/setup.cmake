# The game build as the top-level talvex links it when src/gen holds
# generated sources, with a stand-in for that code; the setup tests run it
# beside the setup build.
add_library(talvex_gentest_title OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/data/setup_gen/title_gen.c)
target_link_libraries(talvex_gentest_title PUBLIC talvex_host)
add_executable(talvex_gentest ${CMAKE_SOURCE_DIR}/host/main.cpp)
target_link_libraries(talvex_gentest PRIVATE talvex_gentest_title)
target_compile_definitions(talvex_gentest PRIVATE TALVEX_GENERATED_CODE=1)
add_dependencies(talvex_tests talvex_gentest talvex)
target_compile_definitions(talvex_tests PRIVATE TALVEX_GENTEST_EXE="$<TARGET_FILE:talvex_gentest>")

# The whole project rebuilt by the deferred rebuild helper from a copy of the
# sources plus the stand-in generated code (several minutes: label "slow").
add_test(NAME setup.whole_project_rebuild
  COMMAND talvex_tests --gtest_also_run_disabled_tests --gtest_filter=SetupSlow.DISABLED_WholeProjectRebuild)
set_tests_properties(setup.whole_project_rebuild PROPERTIES LABELS slow TIMEOUT 3600
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
