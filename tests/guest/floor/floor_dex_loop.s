; DEX/BNE counting X down from 100, then a one-instruction idle loop: the
; floor's transfer ring holds the taken branch once, with 99 repeats. A DEC
; turns $0010 from 0 to $FF once the loop has run out.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    ldx #100
Loop:
    dex
    bne Loop
    dec $0010
Idle:
    bra Idle

.include "header.inc"
