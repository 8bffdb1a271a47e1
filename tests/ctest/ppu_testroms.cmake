# Picture conformance: the public PPU test programs and this project's own
# scenes run through rom-runner, each frame compared with a reference picture.

# A public test program compared with the .png beside it (small tolerance:
# the references expand 5-bit colour slightly differently; interlaced and
# pseudo hi-res references, 512 wide and 448 high, hold the 256 x 224 frame
# in their odd columns and rows, which ppm-compare samples). The picture is
# PATH.png unless "PATH=PICTURE" names another file in the same folder. The
# frame compared is the 60th unless a third argument names another; a fourth
# is the pad 1 word (hex) held from reset.
function(talvex_ppu_testrom spec renderer)
  set(frames 60)
  set(pad "")
  if(ARGC GREATER 2)
    set(frames ${ARGV2})
  endif()
  if(ARGC GREATER 3)
    set(pad ${ARGV3})
  endif()
  string(REPLACE "=" ";" parts ${spec})
  list(GET parts 0 path)
  set(rom ${TALVEX_TESTROMS_DIR}/ppu/${path}.sfc)
  get_filename_component(name ${rom} NAME_WE)
  get_filename_component(dir ${rom} DIRECTORY)
  set(picture ${name})
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 picture)
  endif()
  add_test(NAME conformance.ppu.${renderer}.${name}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DCOMPARE=$<TARGET_FILE:ppm-compare>
            -DROM=${rom} -DFRAMES=${frames} -DOUT=${CMAKE_BINARY_DIR}/conformance/ppu/${renderer}/${name}
            -DREFERENCE=${dir}/${picture}.png -DRENDERER=${renderer} -DPAD=${pad}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_ppu_picture.cmake)
  set_tests_properties(conformance.ppu.${renderer}.${name} PROPERTIES TIMEOUT 120)
endfunction()

# Not run: the HDMA/HiColor*PerTileRow programs (and their TEST variants)
# rewrite CGRAM on every line by general DMA started from an H-IRQ handler.
# CGRAM writes are not replayed, so the frame is drawn with CGRAM as it stands
# after the frame and cannot show the per-line palettes.
# Not run either (each checked against its reference):
# - HDMA/RedSpace9BitHDMA: brightness scales each component by brightness/15
#   (brightness 0 is black); the reference scales by (brightness + 1)/16, up to
#   14 levels apart on the dim lines of this per-line brightness ramp.
# - Mode7/RotZoom: the pad rotates and zooms; the program starts unrotated and
#   the reference shows a rotated view that no single held button or pair of
#   them reaches within 4 seconds: it needs a sequence of pad inputs.
# - Mosaic/Mode5/MosaicMode5: the mosaic size is pad-driven as in MosaicMode3
#   (with nothing held, 5,698 pixels differ at frame 60).
# - Interlace/InterlaceFont, InterlaceMoogle and InterlaceScroll: the 256x224
#   frame still differs from the odd columns and rows of their 512x448
#   references (2,493, 1,446 and 25,088 pixels).
# - HDMA/HiColor64PerTileRowPseudoHiRes: per-line palettes as the
#   HiColor*PerTileRow programs.
if(EXISTS ${TALVEX_TESTROMS_DIR}/ppu)
  foreach(renderer line pixel)
    foreach(path
        BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL
        BGMAP/8x8/2BPP/8x8BG2Map2BPP32x328PAL/8x8BG2Map2BPP32x328PAL
        BGMAP/8x8/2BPP/8x8BG3Map2BPP32x328PAL/8x8BG3Map2BPP32x328PAL
        BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL
        BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL
        BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip
        Blend/HiColor/HiColor1241DLair/HiColor1241DLair
        Blend/HiColor/HiColor3840/HiColor3840
        Blend/HiColor/HiColor575Myst/HiColor575Myst
        GreenSpace/GreenSpace
        HDMA/Mode7HDMA/Mode7HDMA
        HDMA/RedSpaceHDMA/RedSpaceHDMA=RedspaceHDMA
        HDMA/RedSpaceIndirectHDMA/RedSpaceIndirectHDMA=RedspaceIndirectHDMA
        Interlace/InterlaceMystHDMA/InterlaceMystHDMA
        Interlace/InterlaceRPG/InterlaceRPG
        Interlace/InterlaceSimpsonsHDMA/InterlaceSimpsonsHDMA
        Mode7/Perspective/Perspective
        Rings/Rings
        Window/WindowHDMA/WindowHDMA)
      talvex_ppu_testrom(${path} ${renderer})
    endforeach()
    # Animations: the reference shows one moment of the animation, which is
    # reached exactly after this many frames from reset.
    talvex_ppu_testrom(HDMA/WaveHDMA/WaveHDMA ${renderer} 185)
    talvex_ppu_testrom(Mode7/StarWars/StarWars ${renderer} 262)
    # The pad scrolls the layer: Right and Down held reach the reference.
    talvex_ppu_testrom(Window/WindowMultiHDMA/WindowMultiHDMA ${renderer} 275 0A0)
  endforeach()
  # R held grows the mosaic one step per loop of the program until the size of
  # the reference. Per-pixel renderer only: the whole-line renderer draws mode
  # 3 without mosaic.
  talvex_ppu_testrom(Mosaic/Mode3/MosaicMode3 pixel 141 800)
endif()

# This project's own scenes (tests/guest/ppu) against golden pictures kept in
# tests/data/ppu, exactly. NAME.png for the whole-line renderer, and
# NAME_pixel.png / NAME_m64.png where the per-pixel renderer or a 64-pixel
# margin is exercised. The test is ppu.scene.GOLDEN unless a fifth argument
# names it (a second renderer that must draw the same golden picture).
function(talvex_ppu_scene program golden renderer margin)
  set(name ${golden})
  if(ARGC GREATER 4)
    set(name ${ARGV4})
  endif()
  set(test ppu.scene.${name})
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:rom-runner> -DCOMPARE=$<TARGET_FILE:ppm-compare>
            -DROM=${GUEST_OUT}/${program}.sfc -DFRAMES=3 -DOUT=${CMAKE_BINARY_DIR}/ppu_scenes/${name}
            -DREFERENCE=${CMAKE_CURRENT_SOURCE_DIR}/data/ppu/${golden}.png -DRENDERER=${renderer}
            -DMARGIN=${margin} -DTOLERANCE=0 -DBUDGET=0
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_ppu_picture.cmake)
  set_tests_properties(${test} PROPERTIES TIMEOUT 60)
endfunction()

foreach(scene mode0 mode1 mode3 mode7 sprites windows math_add math_sub math_clip_half)
  talvex_ppu_scene(ppu_scene_${scene} ${scene} line 0)
endforeach()
talvex_ppu_scene(ppu_scene_math_clip_half math_clip_half_pixel pixel 0)
# The per-pixel renderer differs by design where it draws what the whole-line
# renderer leaves out (direct colour) or counts mosaic rows from the start line.
talvex_ppu_scene(ppu_scene_mode0 mode0_pixel pixel 0)
talvex_ppu_scene(ppu_scene_mode3 mode3_pixel pixel 0)
# A 64-pixel widescreen margin on each side.
talvex_ppu_scene(ppu_scene_mode1 mode1_m64 line 64)
talvex_ppu_scene(ppu_scene_windows windows_m64 line 64)
talvex_ppu_scene(ppu_scene_mode7 mode7_m64 line 64)
# Rectangular sprites (size selects 6 and 7): the sprite line is the same for
# both renderers, so both must draw the same picture.
foreach(size 6 7)
  talvex_ppu_scene(ppu_scene_sprites_rect${size} sprites_rect${size} line 0)
  talvex_ppu_scene(ppu_scene_sprites_rect${size} sprites_rect${size} pixel 0 sprites_rect${size}_pixel)
endforeach()
