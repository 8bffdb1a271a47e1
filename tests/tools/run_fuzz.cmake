# Runs a libFuzzer target for a bounded time over a fresh corpus seeded by the
# target itself. Arguments: FUZZER (executable), WORK (a scratch folder),
# SECONDS, and optionally EXTRA (more libFuzzer options).
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${FUZZER})
  message(FATAL_ERROR "fuzz target ${FUZZER} was not built (clang and libclang-rt-14-dev are needed)")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/seeds ${WORK}/artifacts)
set(ENV{TALVEX_FUZZ_SEEDS} ${WORK}/seeds)
# The first pass only writes the seeds (no input runs with -runs=0).
execute_process(COMMAND ${FUZZER} -runs=0 ${WORK}/seeds RESULT_VARIABLE seeded)
if(NOT seeded EQUAL 0)
  message(FATAL_ERROR "fuzz target could not write its seeds")
endif()
unset(ENV{TALVEX_FUZZ_SEEDS})
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=1200000 -rss_limit_mb=4096 ${EXTRA}
                        -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${WORK}/seeds
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzing found a fault (inputs in ${WORK}/artifacts):\n${out}")
endif()
string(REGEX MATCH "Done [0-9]+ runs in [0-9]+ second" done "${out}")
message(STATUS "${done}")
