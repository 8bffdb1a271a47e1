; Walks the CPU-side address map from interpreted code and leaves what it saw
; in low WRAM: SRAM through two LoROM banks, the WRAM data port wrapping at
; $1FFFF, a joypad strobe and serial read, a word read of the multiplier and
; the open bus of unmapped LoROM space. The test patches the header for SRAM.
.p816
.smart

.segment "CODE"
Reset:
    sei
    clc
    xce
    rep #$10
    ldx #$1FFF
    txs
    sep #$20

    lda #$A5
    sta $700010         ; SRAM offset $10
    lda $FF0010         ; the same byte through bank $FF
    sta $0100

    lda #$FF
    sta $2181
    sta $2182
    lda #$01
    sta $2183           ; port address $1FFFF
    lda #$11
    sta $2180           ; $7F:FFFF
    lda #$22
    sta $2180           ; wraps to $7E:0000

    lda #$01
    sta $4016
    stz $4016           ; latch pad 1
    ldx #$0000
ReadPad:
    lda $4016
    and #$01
    sta $0110,x
    inx
    cpx #$0010
    bne ReadPad

    lda #$0C
    sta $4202
    lda #$0B
    sta $4203
    rep #$20
    lda $4216           ; one word read of the product
    sta $0120
    sep #$20

    lda $6000           ; unmapped: the last byte on the bus, the operand's $60
    sta $0122

    lda #$01
    sta $0130           ; done
    lda #$80
    sta $4200
    cli
Idle:
    wai
    bra Idle

Nmi:
    lda $4210
    rti

.include "header.inc"
