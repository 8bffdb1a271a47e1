# Conformance: public test programs written for real hardware, run through
# rom-runner, with the verdict read from the text they leave in VRAM. With a
# sixth argument PICTURE the last frame must also equal the .png beside the
# program exactly: the text screen of a program that stops early, or prints
# a FAIL the verdict search missed, differs from it.
function(talvex_testrom_tests group pattern frames pass fail)
  file(GLOB roms ${TALVEX_TESTROMS_DIR}/${pattern})
  foreach(rom ${roms})
    get_filename_component(name ${rom} NAME_WE)
    get_filename_component(dir ${rom} DIRECTORY)
    set(picture "")
    if(ARGV5 STREQUAL "PICTURE")
      set(picture -DCOMPARE=$<TARGET_FILE:ppm-compare> -DREFERENCE=${dir}/${name}.png)
    endif()
    add_test(NAME conformance.${group}.${name}
      COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DVERDICT=$<TARGET_FILE:testrom-verdict>
              -DROM=${rom} -DFRAMES=${frames} -DOUT=${CMAKE_BINARY_DIR}/conformance/${group}/${name}
              -DPASS=${pass} -DFAIL=${fail} ${picture} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_testrom.cmake)
    set_tests_properties(conformance.${group}.${name} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

if(EXISTS ${TALVEX_TESTROMS_DIR})
  talvex_testrom_tests(cpu "cpu/*/*.sfc" 600 PASS FAIL)
  talvex_testrom_tests(bank "bank/*/*.sfc" 120 PASSED FAIL)
endif()
if(EXISTS ${TALVEX_TESTROMS_DIR})
  # The programs show their last page of results after about 1,800 frames.
  talvex_testrom_tests(spc700 "spc700/*/*.sfc" 1800 PASS FAIL PICTURE)
endif()
if(EXISTS ${TALVEX_TESTROMS_DIR})
  # blargg's arithmetic tests: every operand pair in binary and decimal mode.
  # His mul_behavior and div_behavior programs are left out on purpose: they
  # check what $4214-$4217 read during the hardware's 8 and 16 cycles of
  # multiplying and dividing, and this console gives the results at once.
  talvex_testrom_tests(blargg "blargg/cpu/test_*.smc" 900 Passed Failed)
endif()
