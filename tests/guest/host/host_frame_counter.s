; Host frame-loop program: enables NMI and counts vertical blanks in $0010
; (16-bit) while the main loop waits, so every frame leaves WRAM changed.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $0010
    sep #$20
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    wai
    bra MainLoop

Nmi:
    rep #$20
    inc $0010
    sep #$20
    lda $4210            ; acknowledge NMI
    rti

.include "header.inc"
