; A 600-step loop (300 x DEX/BNE), then a long jump into bank $C0: with
; TALVEX_TRAP_BADPB set the floor stops the process at the first step there.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    ldx #300
Loop:
    dex
    bne Loop
    jml $C08000

.include "header.inc"
