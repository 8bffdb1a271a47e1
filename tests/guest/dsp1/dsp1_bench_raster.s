; DSP-1 benchmark load: after one projection set-up, every frame runs a
; 224-line raster ($0A from line 0), reading each line's four words into WRAM
; $0200 on, then ends it with a write and waits for the next frame start.
.p816
.smart
HEADER_CHIP = $03
.include "boot.inc"

DSP_DR = $6000
DSP_SR = $7000
LINES = $1000

.segment "CODE"
Reset:
    boot_native
    sep #$20
    ldx #$0000
SetUp:
    lda SetUpBytes,x
    jsr SendByte
    inx
    cpx #15
    bne SetUp
    ldy #$0200
    ldx #8
@results:
    jsr ReceiveByte
    dex
    bne @results
Frame:
    ldy #$0200
    lda #$0A
    jsr SendByte
    lda #$00
    jsr SendByte
    jsr SendByte
    rep #$20
    lda #223 * 8           ; the bytes of lines 0-222
    sta LINES
    sep #$20
@line:
    jsr ReceiveByte
    rep #$20
    dec LINES
    sep #$20
    bne @line
    lda #$00
    jsr SendByte           ; line 223: the write ends the raster
    ldx #7
@last:
    jsr ReceiveByte
    dex
    bne @last
    lda $4210
@vblank:
    lda $4210
    bpl @vblank
    bra Frame

SendByte:
    pha
@wait:
    lda DSP_SR
    bpl @wait
    pla
    sta DSP_DR
    rts

ReceiveByte:
    lda DSP_SR
    bpl ReceiveByte
    lda DSP_DR
    sta $0000,y
    iny
    rts

SetUpBytes:
    .byte $02
    .word $0800, $0800, $0100, $0100, $0200, $1000, $2000

.include "header.inc"
