; CPU-bound work with no wait loop: a checksum over a WRAM buffer, rewritten
; every pass, so the interpreter never finds the program idle.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
Pass:
    ldx #$0000
    lda #$1234
Fill:
    sta $0200,x
    adc #$0101
    eor $0100
    inx
    inx
    cpx #$0400
    bne Fill
    ldy #$0000
    ldx #$0000
Sum:
    lda $0200,x
    clc
    adc $00
    sta $00
    asl a
    ror $02
    inx
    inx
    cpx #$0400
    bne Sum
    inc $04
    bra Pass

.include "header.inc"
