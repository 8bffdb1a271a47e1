; A DEX/BNE routine copied to work RAM at $7E:2000 and called with JSL, X
; counting down from 5: the floor reads each of its opcodes through the bus.
; The transfer ring holds the call, the taken branch once with its repeats,
; and the return; $A5 in $0010 shows that the call came back.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    ldx #$0000
Copy:
    lda Routine,x
    sta f:$7E2000,x
    inx
    cpx #RoutineEnd - Routine
    bne Copy
    rep #$20
    ldx #5
    jsl $7E2000
    lda #$A5
    sta $0010
Idle:
    bra Idle

Routine:
    dex
    bne Routine
    rtl
RoutineEnd:

.include "header.inc"
