# Fuzz targets: libFuzzer needs clang, so they build in a clang sub-build of
# their own (build/fuzz) and the gcc build stays untouched. CTest runs each
# briefly in the default suite and for two minutes under the "slow" label.
option(TALVEX_FUZZ "Build the libFuzzer targets with clang and run them in CTest" ON)
find_program(TALVEX_CLANG NAMES clang-14 clang)
find_program(TALVEX_CLANGXX NAMES clang++-14 clang++)
if(TALVEX_FUZZ AND TALVEX_CLANG AND TALVEX_CLANGXX)
  include(ExternalProject)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  set(fuzz_targets state_sections_fuzz savestate_fuzz rom_patch_fuzz zip_archive_fuzz inflate_fuzz mod_text_fuzz
                   script_fuzz shader_preset_fuzz key_files_fuzz moderation_fuzz msu1_pack_fuzz setup_progress_fuzz)
  list(JOIN fuzz_targets "," fuzz_targets)
  ExternalProject_Add(talvex_fuzz
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${fuzz_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_C_COMPILER=${TALVEX_CLANG} -DCMAKE_CXX_COMPILER=${TALVEX_CLANGXX}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEX_FUZZ_BUILD=ON -DBUILD_TESTING=OFF
               -DTALVEX_FUZZ_GUEST_DIR=${GUEST_OUT}
    # Through a script that passes on the outer job limit: the sub-build's
    # own ninja would run at its default parallelism beside the outer one.
    BUILD_COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=<BINARY_DIR> -DTARGETS=${fuzz_targets}
                  -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/build_fuzz.cmake
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  file(MAKE_DIRECTORY ${fuzz_dir}/artifacts)
  set(fuzz_args -timeout=10 -rss_limit_mb=4096 -max_len=161 -len_control=0
                -artifact_prefix=${fuzz_dir}/artifacts/)
  add_test(NAME fuzz.state_sections COMMAND ${fuzz_dir}/tests/fuzz/state_sections_fuzz -max_total_time=5 ${fuzz_args})
  add_test(NAME fuzz.state_sections_long
    COMMAND ${fuzz_dir}/tests/fuzz/state_sections_fuzz -max_total_time=120 ${fuzz_args})
  set_tests_properties(fuzz.state_sections fuzz.state_sections_long PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" TIMEOUT 300)
  set_tests_properties(fuzz.state_sections_long PROPERTIES LABELS slow)
  # Whole save-state images, over a corpus the target seeds itself.
  foreach(run "short;10;" "minute;60;slow")
    list(GET run 0 name)
    list(GET run 1 seconds)
    list(GET run 2 label)
    add_test(NAME fuzz.savestate_${name}
      COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_dir}/tests/fuzz/savestate_fuzz -DWORK=${fuzz_dir}/savestate-${name}
              -DSECONDS=${seconds} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_fuzz.cmake)
    set_tests_properties(fuzz.savestate_${name} PROPERTIES
      ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" TIMEOUT 300)
    if(label)
      set_tests_properties(fuzz.savestate_${name} PROPERTIES LABELS ${label})
    endif()
  endforeach()
  # Patch appliers, over a small seed corpus of valid patches.
  # New inputs go to the build's corpus folder; the seeds are only read.
  set(patch_seeds ${fuzz_dir}/rom_patch_corpus ${CMAKE_CURRENT_SOURCE_DIR}/data/rom_patch_seeds)
  file(MAKE_DIRECTORY ${fuzz_dir}/rom_patch_corpus)
  add_test(NAME fuzz.rom_patch COMMAND ${fuzz_dir}/tests/fuzz/rom_patch_fuzz -max_total_time=5 -timeout=60
           -rss_limit_mb=4096 -artifact_prefix=${fuzz_dir}/artifacts/ ${patch_seeds})
  add_test(NAME fuzz.rom_patch_long COMMAND ${fuzz_dir}/tests/fuzz/rom_patch_fuzz -max_total_time=120 -timeout=60
           -rss_limit_mb=4096 -artifact_prefix=${fuzz_dir}/artifacts/ ${patch_seeds})
  set_tests_properties(fuzz.rom_patch fuzz.rom_patch_long PROPERTIES TIMEOUT 300)
  set_tests_properties(fuzz.rom_patch_long PROPERTIES LABELS slow)
  # Readers of untrusted files, each over the seeds it writes: a short run in
  # the suite and a long one under the slow label. The mods' readers print
  # nothing; the others' own messages are hidden (-close_fd_mask), the
  # fuzzer's report is not.
  function(talvex_fuzz_runs target long_seconds extra)
    foreach(run "short;5;" "long;${long_seconds};slow")
      list(GET run 0 name)
      list(GET run 1 seconds)
      list(GET run 2 label)
      add_test(NAME fuzz.${target}_${name}
        COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_dir}/tests/fuzz/${target}_fuzz -DWORK=${fuzz_dir}/${target}-${name}
                -DSECONDS=${seconds} -DEXTRA=${extra} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_fuzz.cmake)
      set_tests_properties(fuzz.${target}_${name} PROPERTIES TIMEOUT 300)
      if(label)
        set_tests_properties(fuzz.${target}_${name} PROPERTIES LABELS ${label})
      endif()
    endforeach()
  endfunction()
  foreach(target zip_archive inflate mod_text)
    talvex_fuzz_runs(${target} 30 "")
  endforeach()
  foreach(target script shader_preset key_files moderation msu1_pack setup_progress)
    talvex_fuzz_runs(${target} 120 -close_fd_mask=3)
  endforeach()
endif()
