# The CX4 data ROM beside the executable: a copy of rom-runner in OUT runs
# the guest GUEST with no cx4.rom, with one of the wrong size and with a
# whole one, and the chip's first data-ROM word lands in WRAM.
# Arguments: RUNNER GUEST OUT.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${RUNNER} DESTINATION ${OUT})
get_filename_component(runner_name ${RUNNER} NAME)
set(runner ${OUT}/${runner_name})

# expect_output: a regular expression the output must match, or "none" for
# an output without any "[cx4]" line.
function(run_case name expect_output expect_wram)
  execute_process(COMMAND ${runner} --frames 3 --dump ${OUT}/${name} ${GUEST}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: rom-runner failed (${status})\n${out}${err}")
  endif()
  if(expect_output STREQUAL "none")
    if("${out}${err}" MATCHES "\\[cx4\\]")
      message(FATAL_ERROR "${name}: unexpected CX4 message:\n${out}${err}")
    endif()
  elseif(NOT "${out}${err}" MATCHES "${expect_output}")
    message(FATAL_ERROR "${name}: output does not match '${expect_output}':\n${out}${err}")
  endif()
  file(READ ${OUT}/${name}/wram.bin head LIMIT 3 HEX)
  if(NOT head STREQUAL expect_wram)
    message(FATAL_ERROR "${name}: WRAM starts ${head}, expected ${expect_wram}")
  endif()
endfunction()

# No file: the chip runs and its first RDROM says it reads zeros.
run_case(missing "RDROM executed before the HG51B S169 data ROM was initialized" "000000")
# The wrong size is reported at start-up and not used.
file(WRITE ${OUT}/cx4.rom "too short")
run_case(short "the data ROM .*cx4.rom is 9 bytes; it must be 3072 bytes" "000000")
# A whole image: word 1 is bytes 3-5, least significant first.
string(REPEAT "A" 3066 rest)
file(WRITE ${OUT}/cx4.rom "ABCDEF${rest}")
run_case(loaded none "444546")
