; State dump program: the NMI handler counts frames at $0010 (16-bit) and
; writes the count to BG1HOFS ($210D, low byte then high byte), so the
; register writes of each frame name it; BG1 stays off the screens.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $10
    sep #$20
    stz $212C
    lda #$0F
    sta $2100
    lda #$80
    sta $4200            ; NMI on
MainLoop:
    wai
    bra MainLoop

Nmi:
    rep #$20
    inc $10
    sep #$20
    lda $10
    sta $210D
    lda $11
    sta $210D
    lda $4210
    rti

.include "header.inc"
