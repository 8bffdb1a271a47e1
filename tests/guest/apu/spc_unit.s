; SPC700 unit programs for the flat-bus core tests. The 65816 side only idles;
; the ROM carries a directory at $8000 of (ROM address, length) words, one per
; program, and each program is assembled to run at SPC700 address $0200 and
; ends in STOP. The expected registers, memory and clocks live in the tests.
; Labels are plain (not @cheap): the branch macros define labels of their own.
.include "spc700.inc"

.segment "CODE"
Directory:
    .word arith, arith_end - arith
    .word words, words_end - words
    .word modes, modes_end - modes
    .word branches, branches_end - branches
    .word bits, bits_end - bits
    .word calls, calls_end - calls
    .word timers, timers_end - timers

Reset:
    sei
idle:
    bra idle

; ---- 0: arithmetic, decimal adjust, MUL and DIV; results at $10-$20 ----
arith:
.org $0200
    spc_clrp
    spc_clrc
    spc_mov_a_imm $7F
    spc_adc_a_imm $01          ; $80: N V H set
    spc_mov_dp_a $10
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $11
    spc_setc
    spc_mov_a_imm $00
    spc_sbc_a_imm $01          ; $FF with a borrow: C clear, N set
    spc_mov_dp_a $12
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $13
    spc_clrc
    spc_mov_a_imm $15
    spc_adc_a_imm $27
    spc_daa_a                  ; 15 + 27 = 42 (BCD)
    spc_mov_dp_a $14
    spc_setc
    spc_sbc_a_imm $15
    spc_das_a                  ; 42 - 15 = 27 (BCD)
    spc_mov_dp_a $15
    spc_mov_y_imm $12
    spc_mov_a_imm $34
    spc_mul_ya                 ; $12 * $34 = $03A8
    spc_mov_dp_a $16
    spc_mov_dp_y $17
    spc_mov_y_imm $12
    spc_mov_a_imm $34
    spc_mov_x_imm $56
    spc_div_ya_x               ; $1234 / $56 = $36 remainder $10
    spc_mov_dp_a $18
    spc_mov_dp_y $19
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $1A
    spc_mov_y_imm $50
    spc_mov_a_imm $00
    spc_mov_x_imm $10
    spc_div_ya_x               ; $5000 / $10 overflows 8 bits: V set
    spc_mov_dp_a $1B
    spc_mov_dp_y $1C
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $1D
    spc_mov_y_imm $01
    spc_mov_a_imm $77
    spc_mov_x_imm $00
    spc_div_ya_x               ; divide by zero: A = $FF, Y = old A
    spc_mov_dp_a $1E
    spc_mov_dp_y $1F
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $20
    spc_mov_a_imm $A5
    spc_xcn_a
    spc_mov_dp_a $21
    spc_cmp_a_imm $5A          ; equal: Z and C set
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $22
    spc_stop
.reloc
arith_end:

; ---- 1: word operations; results at $30-$3F ----
words:
.org $0200
    spc_clrp
    spc_mov_dp_imm $30, $FF
    spc_mov_dp_imm $31, $0F
    spc_mov_a_imm $01
    spc_mov_y_imm $F0
    spc_addw_ya_dp $30         ; $F001 + $0FFF = $10000: Z C H set
    spc_movw_dp_ya $32
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $34
    spc_mov_a_imm $00
    spc_mov_y_imm $00
    spc_subw_ya_dp $30         ; 0 - $0FFF = $F001: borrow (C clear), N set
    spc_movw_dp_ya $35
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $37
    spc_incw_dp $30            ; $0FFF + 1 = $1000
    spc_decw_dp $32            ; $0000 - 1 = $FFFF
    spc_movw_ya_dp $32
    spc_cmpw_ya_dp $30         ; $FFFF >= $1000: C set
    spc_push_psw
    spc_pop_a
    spc_mov_dp_a $38
    spc_mov_dp_imm $FF, $34    ; a word at $FF takes its high byte from $00
    spc_mov_dp_imm $00, $12
    spc_movw_ya_dp $FF
    spc_mov_dp_a $39
    spc_mov_dp_y $3A
    spc_stop
.reloc
words_end:

; ---- 2: every addressing mode; results at $40-$5F and $0300-$0310 ----
modes:
.org $0200
    spc_clrp
    spc_mov_dp_imm $80, $11
    spc_mov_dp_imm $81, $22
    spc_mov_dp_imm $82, $33
    spc_mov_dp_imm $90, $10    ; pointer $0310 at $90
    spc_mov_dp_imm $91, $03
    spc_mov_a_imm $66
    spc_mov_abs_a $0310
    spc_mov_a_imm $77
    spc_mov_abs_a $0312
    spc_mov_x_imm $01
    spc_mov_y_imm $02
    spc_mov_a_dp $80
    spc_mov_dp_a $40           ; d: $11
    spc_mov_a_dpx $80
    spc_mov_dp_a $41           ; d+X: $22
    spc_mov_x_dpy $80
    spc_mov_dp_x $42           ; d+Y: $33 (X = $33)
    spc_mov_x_imm $01
    spc_mov_a_abs $0080
    spc_mov_dp_a $43           ; abs: $11
    spc_mov_a_absx $0080
    spc_mov_dp_a $44           ; abs+X: $22
    spc_mov_a_absy $0080
    spc_mov_dp_a $45           ; abs+Y: $33
    spc_mov_x_imm $10
    spc_mov_a_idx $80          ; [$80+$10] = [$90] -> $0310
    spc_mov_dp_a $46           ; $66
    spc_mov_a_idy $90          ; [$90]+Y = $0312
    spc_mov_dp_a $47           ; $77
    spc_mov_x_imm $81
    spc_mov_a_xind
    spc_mov_dp_a $48           ; (X): $22
    spc_mov_a_xinc
    spc_mov_dp_a $49           ; (X)+: $22, X = $82
    spc_mov_a_xinc
    spc_mov_dp_a $4A           ; $33, X = $83
    spc_mov_x_imm $FF
    spc_mov_a_imm $5A
    spc_mov_dpx_a $81          ; $81 + $FF wraps to $80 in the page
    spc_mov_a_dp $80
    spc_mov_dp_a $4B           ; $5A
    spc_mov_x_imm $50
    spc_mov_a_imm $C3
    spc_mov_xinc_a             ; ($50) = $C3, X = $51
    spc_mov_dp_x $4C           ; $51
    spc_mov_dp_dp $4D, $50     ; $C3
    spc_mov_dp_imm $4E, $0F
    spc_mov_x_imm $4E
    spc_mov_y_imm $4D
    spc_or_xind_yind           ; ($4E) = $0F | $C3 = $CF
    spc_mov_y_imm $00
    spc_mov_a_imm $99
    spc_mov_idy_a $90          ; [$90]+0 = $0310
    spc_mov_x_imm $02
    spc_mov_a_imm $AB
    spc_mov_absx_a $0310       ; $0312
    spc_mov_y_imm $04
    spc_mov_absy_a $0310       ; $0314
    spc_mov_x_imm $10
    spc_mov_a_imm $EE
    spc_mov_idx_a $80          ; [$90] = $0310 again
    spc_setp                   ; direct page 1
    spc_mov_a_imm $D1
    spc_mov_dp_a $05           ; $0105
    spc_clrp
    spc_mov_a_abs $0105
    spc_mov_dp_a $4F
    spc_and_dp_imm $4F, $F0    ; $D0
    spc_eor_dp_dp $4F, $80     ; $D0 ^ $5A = $8A
    spc_stop
.reloc
modes_end:

; ---- 3: branches; $60 counts the loop passes ----
branches:
.org $0200
    spc_mov_a_imm $01          ; 2
    spc_bne br_b1                ; 4 taken
    spc_stop
br_b1:
    spc_beq br_b1                ; 2 not taken
    spc_mov_y_imm $03          ; 2
br_loop:
    spc_inc_dp $60             ; 4 x 3
    spc_dbnz_y br_loop           ; 6, 6, 4
    spc_mov_dp_imm $61, $02    ; 5
br_d:
    spc_dbnz_dp $61, br_d        ; 7, 5
    spc_cbne_dp $61, br_c        ; 7 taken (A = 1, ($61) = 0)
    spc_stop
br_c:
    spc_mov_a_imm $00          ; 2
    spc_cbne_dp $61, br_c        ; 5 not taken
    spc_set1_dp $62, 3         ; 4
    spc_bbs_dp $62, 3, br_s      ; 7 taken
    spc_stop
br_s:
    spc_bbc_dp $62, 3, br_s      ; 5 not taken
    spc_bra br_end               ; 4
    spc_stop
br_end:
    spc_stop                   ; 3
.reloc
branches_end:

; ---- 4: bit operations; results at $70-$7F ----
bits:
.org $0200
    spc_clrp
    spc_mov_dp_imm $70, $81
    spc_set1_dp $70, 1         ; $83
    spc_clr1_dp $70, 7         ; $03
    spc_mov_a_imm $F0
    spc_mov_dp_imm $71, $0F
    spc_tset1_abs $0071        ; $FF; flags from A - $0F
    spc_push_psw
    spc_pop_x
    spc_mov_dp_x $72
    spc_mov_a_imm $3C
    spc_tclr1_abs $0071        ; $C3
    spc_clrc
    spc_or1_c_mb $0070, 0      ; bit 0 of $03 is 1: C = 1
    spc_and1_c_nmb $0070, 1    ; !1: C = 0
    spc_or1_c_nmb $0070, 2     ; !0: C = 1
    spc_eor1_c_mb $0070, 0     ; C ^ 1 = 0
    spc_mov1_mb_c $0070, 0     ; $02
    spc_not1_mb $0070, 7       ; $82
    spc_mov1_c_mb $0070, 7     ; C = 1
    spc_mov1_mb_c $0073, 4     ; $10
    spc_and1_c_mb $0073, 0     ; C = 0
    spc_mov1_mb_c $0073, 5     ; stays $10
    spc_stop
.reloc
bits_end:

; ---- 5: CALL, TCALL, PCALL, BRK and RETI, JMP [abs+X]; results at $20-$2F ----
calls:
.org $0200
    spc_clrp
    spc_mov_x_imm $EF
    spc_mov_sp_x
    spc_mov_a_imm <brk_handler
    spc_mov_abs_a $FFDE
    spc_mov_a_imm >brk_handler
    spc_mov_abs_a $FFDF
    spc_mov_a_imm <tcall3_handler
    spc_mov_abs_a $FFD8
    spc_mov_a_imm >tcall3_handler
    spc_mov_abs_a $FFD9
    spc_mov_a_imm $AB          ; $FF80: INC $22 / RET
    spc_mov_abs_a $FF80
    spc_mov_a_imm $22
    spc_mov_abs_a $FF81
    spc_mov_a_imm $6F
    spc_mov_abs_a $FF82
    spc_call_abs sub1
    spc_tcall 3
    spc_pcall $80
    spc_setc
    spc_ei
    spc_brk
    spc_push_psw               ; RETI gave back C and I
    spc_pop_a
    spc_mov_dp_a $24
    spc_mov_x_sp
    spc_mov_dp_x $25           ; the stack is balanced again: $EF
    spc_mov_x_imm $02
    spc_jmp_iabsx jump_table
    spc_stop
jump_table:
    .word jump_wrong, jump_right
jump_wrong:
    spc_stop
jump_right:
    spc_inc_dp $26
    spc_stop
sub1:
    spc_inc_dp $20
    spc_ret
tcall3_handler:
    spc_inc_dp $21
    spc_ret
brk_handler:
    spc_push_psw               ; B set, I clear inside the handler
    spc_pop_a
    spc_mov_dp_a $23
    spc_reti
.reloc
calls_end:

; ---- 6: timers on the real APU bus; timer 0 target 4, count to $10 ----
timers:
.org $0200
    spc_mov_dp_imm $FA, $04    ; timer 0 target: output steps every 4 x 128 clocks
    spc_mov_dp_imm $FC, $00    ; timer 2 target 0: 256 ticks per step
    spc_mov_dp_imm $F1, $05    ; enable timers 0 and 2 (boot ROM off)
    spc_mov_y_imm $00
tm_wait:
    spc_mov_a_dp $FD           ; reading clears the counter
    spc_beq tm_wait
    spc_mov_dp_a $10
    spc_inc_y
    spc_cmp_y_imm $03
    spc_bne tm_wait
    spc_mov_a_dp $FF
    spc_mov_dp_a $11
    spc_stop
.reloc
timers_end:

.include "header.inc"
