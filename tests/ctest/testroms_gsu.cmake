# SuperFX conformance: the public GSU programs through rom-runner. GSUTest
# prints PASS/FAIL per instruction case as the cpu/ programs do; the plotting
# demos are compared with the .png beside them like the PPU test programs.
if(EXISTS ${TALVEX_TESTROMS_DIR}/gsu)
  # GSUTest prints one row of results at a time: all of them are on screen
  # after about 120 frames.
  talvex_testrom_tests(gsu "gsu/GSUTest/*/*.sfc" 150 PASS FAIL PICTURE)

  function(talvex_gsu_picture path)
    set(rom ${TALVEX_TESTROMS_DIR}/gsu/${path}.sfc)
    get_filename_component(name ${rom} NAME_WE)
    add_test(NAME conformance.gsu.${name}
      COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DCOMPARE=$<TARGET_FILE:ppm-compare>
              -DROM=${rom} -DFRAMES=60 -DOUT=${CMAKE_BINARY_DIR}/conformance/gsu/${name}
              -DREFERENCE=${TALVEX_TESTROMS_DIR}/gsu/${path}.png
              -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_ppu_picture.cmake)
    set_tests_properties(conformance.gsu.${name} PROPERTIES TIMEOUT 120)
  endfunction()

  foreach(kind PlotPixel PlotLine FillPoly)
    talvex_gsu_picture(4BPP/${kind}/256x128/GSU4BPP256x128${kind})
  endforeach()
  # Not run: the other 24 demos. After the GSU has stopped, their S-CPU loop
  # starts general DMA on channels 0 and 1 together ($420B = 3), and channel 1
  # is the HDMA channel that blanks the lines around the picture; its byte
  # count was never written. A general DMA moves its A-bus address by the
  # count, so from the second frame on the HDMA table starts a byte early
  # (with the power-on count $FFFF) and the blanked rows no longer match the
  # reference; the 65,536-byte DMA to $2100 also runs into the next frame's
  # active display. The 4BPP 256x128 programs start DMA on channels 0, 4, 5
  # and 7 instead and match. Where checked (8BPP 256x128 FillPoly, from the
  # sram.bin of a rom-runner dump), the chip's picture in game RAM is the
  # reference's while the copy in VRAM lost bytes to that DMA.
endif()
