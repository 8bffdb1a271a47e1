# The interpreter floor's bad-bank trap through the headless runner: a
# program that jumps into bank $C0 ends with status 43 after the trap line,
# the trace dump and the recent-step dump.
add_test(NAME floor_diag.trap_badpb
  COMMAND ${CMAKE_COMMAND} "-DCMD=$<TARGET_FILE:rom-runner>|--frames|2|${GUEST_OUT}/floor_badpb.sfc" -DSTATUS=43
          "-DMATCH=\\[trap-badpb\\] interp entered PB=\\$C0 at pc=\\$C08000 op=\\$[0-9A-F][0-9A-F] frame=[0-9]+ sp=\\$[0-9A-F]+ .* corrupted control transfer\n\\[interp_trace\\] BAIL entry=\\$[0-9A-F]+ total_steps=[0-9]+\n.*\\[interp_recent\\] last 512 interp steps \\(of [0-9]+ total\\):\n"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/expect_exit.cmake)
set_tests_properties(floor_diag.trap_badpb PROPERTIES ENVIRONMENT "TALVEX_TRAP_BADPB=1")
