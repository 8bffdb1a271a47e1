# The small reproductions beside the public test programs: assembled from
# their folder with the guest include files, run for a few frames, and
# checked by the bytes they leave in WRAM or sound RAM.
if(EXISTS ${TALVEX_TESTROMS_DIR}/repro)
  set(repro_out ${CMAKE_BINARY_DIR}/conformance/repro)
  file(MAKE_DIRECTORY ${repro_out})
  set(repro_images "")
  foreach(name gpdma_hdma_conflict irq_after_dma env_output)
    set(src ${TALVEX_TESTROMS_DIR}/repro/${name}.s)
    add_custom_command(
      OUTPUT ${repro_out}/${name}.sfc
      COMMAND ${CA65} --cpu 65816 -I ${CMAKE_CURRENT_SOURCE_DIR}/guest/include -o ${repro_out}/${name}.o ${src}
      COMMAND ${LD65} -C ${CMAKE_CURRENT_SOURCE_DIR}/guest/include/lorom.cfg -o ${repro_out}/${name}.sfc
              ${repro_out}/${name}.o
      COMMAND snes_checksum ${repro_out}/${name}.sfc
      DEPENDS ${src} ${guest_includes} snes_checksum
      COMMENT "Assembling ${name}.sfc"
      VERBATIM)
    list(APPEND repro_images ${repro_out}/${name}.sfc)
  endforeach()
  add_custom_target(repro_programs ALL DEPENDS ${repro_images})

  # memory: the dump file the bytes are read from (wram or aram).
  function(talvex_repro_test name frames memory bytes)
    set(dump ${repro_out}/${name})
    string(REPLACE "@" "${dump}/${memory}.bin@" bytes "${bytes}")
    add_test(NAME conformance.repro.${name}
      COMMAND ${CMAKE_COMMAND}
              "-DCMD=$<TARGET_FILE:rom-runner>|--frames|${frames}|--dump|${dump}|${repro_out}/${name}.sfc"
              -DSTATUS=0 "-DBYTES=${bytes}"
              -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
  endfunction()
  # HDMA's frame start ends the general DMA of its channel before that
  # channel's turn: A1T1 $8081 and DAS1 $1000 as written, and the done flag.
  talvex_repro_test(gpdma_hdma_conflict 3 wram "@0=81800010|@0x10=01")
  # One INC A runs after a DMA begun by a word write before the IRQ.
  talvex_repro_test(irq_after_dma 3 wram "@0=0100|@0x0a=01")
  # The voice's echo input, copied once a sample: the key-on's first attack
  # step of rate 15 ($400) is heard one sample before the second ($7FE).
  talvex_repro_test(env_output 10 aram "@0x100=00000004fe07fe07")
endif()
