; Stays in emulation mode with NMI on: each NMI pushes three bytes and RTI
; pulls three, so the stack pointer the main loop records stays put.
;   $10 NMI count, $12 S as the main loop sees it.
.p816
.smart

.segment "CODE"
Reset:
    sei
    ldx #$FF
    txs
    stz $10
    lda #$80
    sta $4200
    cli
Loop:
    tsx
    stx $12
    bra Loop

Nmi:
    pha
    inc $10
    lda $4210
    pla
    rti

.include "header.inc"
