# SuperFX conformance: the public GSU programs through rom-runner. GSUTest
# prints PASS/FAIL per instruction case as the cpu/ programs do; the plotting
# demos are compared with the .png beside them like the PPU test programs.
if(EXISTS ${TALVEX_TESTROMS_DIR}/gsu)
  # GSUTest prints one row of results at a time: all of them are on screen
  # after about 120 frames.
  talvex_testrom_tests(gsu "gsu/GSUTest/*/*.sfc" 150 PASS FAIL PICTURE)

  # talvex_gsu_picture(path [budget]): budget is the number of pixels that
  # may differ from the reference (the picture runs' default when left out).
  function(talvex_gsu_picture path)
    set(rom ${TALVEX_TESTROMS_DIR}/gsu/${path}.sfc)
    get_filename_component(name ${rom} NAME_WE)
    set(budget)
    if(ARGC GREATER 1)
      set(budget -DBUDGET=${ARGV1})
    endif()
    add_test(NAME conformance.gsu.${name}
      COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DCOMPARE=$<TARGET_FILE:ppm-compare>
              -DROM=${rom} -DFRAMES=60 -DOUT=${CMAKE_BINARY_DIR}/conformance/gsu/${name}
              -DREFERENCE=${TALVEX_TESTROMS_DIR}/gsu/${path}.png ${budget}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_ppu_picture.cmake)
    set_tests_properties(conformance.gsu.${name} PROPERTIES TIMEOUT 120)
  endfunction()

  # After the GSU has stopped, most demos' S-CPU loop starts general DMA on
  # channels 0 and 1 together at line 205, and channel 1 is the HDMA channel
  # that blanks the lines around the picture: the next frame's HDMA start
  # ends channel 1's part before its turn, so its table stays where it was.
  foreach(depth 2BPP 4BPP 8BPP)
    foreach(size 128 160 192)
      foreach(kind PlotPixel PlotLine FillPoly)
        # PlotPixel at 256x192: its three references were saved a day before
        # every other one (their PNG time stamps) and show the picture from
        # row 17, although the program's HDMA table blanks the first 19 lines;
        # PlotLine and FillPoly at 256x192, with the same loop and table, show
        # it from row 19 in their references as on this console. Those two
        # rows, 512 pixels, may differ; the rest of the frame must match.
        if(kind STREQUAL "PlotPixel" AND size EQUAL 192)
          talvex_gsu_picture(${depth}/${kind}/256x${size}/GSU${depth}256x${size}${kind} 512)
        else()
          talvex_gsu_picture(${depth}/${kind}/256x${size}/GSU${depth}256x${size}${kind})
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()
