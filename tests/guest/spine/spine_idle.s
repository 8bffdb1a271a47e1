; Smallest bootable program: sets up native mode and waits for NMIs, counting
; them at $7E:0010 so a frame driver can be checked against it.
.p816
.smart

.segment "CODE"
Reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    stz $10
    sep #$20
    lda #$80
    sta $4200        ; NMI on
    cli
Idle:
    wai
    bra Idle

Nmi:
    rep #$20
    inc $10
    sep #$20
    lda $4210
    rti

.include "header.inc"
