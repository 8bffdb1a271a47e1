; Host picture program: the backdrop alternates between black and white on
; every frame (set during vertical blank), so two consecutive frames blended
; give mid grey.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    stz $0010            ; frame parity
    stz $212C            ; no layers: the backdrop fills the screen
    lda #$0F
    sta $2100            ; screen on, full brightness
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    wai
    bra MainLoop

Nmi:
    sep #$20
    stz $2121            ; CGRAM address 0: the backdrop
    lda $0010
    eor #$FF
    sta $0010
    sta $2122            ; $00 or $FF low byte
    and #$7F
    sta $2122            ; $00 or $7F high byte
    lda $4210            ; acknowledge NMI
    rti

.include "header.inc"
