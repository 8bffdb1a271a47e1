; Mod hook program: writes $5A to APU port 0 ($2140) once at start, then
; waits for vertical blanks so the host runs whole frames.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$5A
    sta $2140
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    wai
    bra MainLoop

Nmi:
    sep #$20
    lda $4210            ; acknowledge NMI
    rti

.include "header.inc"
