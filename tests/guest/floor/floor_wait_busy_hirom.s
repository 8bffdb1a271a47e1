; Not a wait loop: the $D9 program with a store in its loop, which starts
; one instruction earlier at $C0:84B2 (INC $20 / LDA $D9 / BEQ). Every pass
; changes RAM, so nothing may take it for a wait; the IRQ handler at line
; 216 sets $D9 and counts its IRQs at $11, each wake-up is counted at $10.
.p816
.smart
.include "boot.inc"
HEADER_HIROM = 1

.segment "CODE"
.org $8000
Reset:
    boot_native
    lda #$0000
    tcd
    sep #$20
    stz $10
    stz $11
    stz $D9
    lda #216
    sta $4209
    stz $420A
    lda #$20                ; V-IRQ only
    sta $4200
    cli
    jml $C00000 + Wait

Irq:
    sep #$20
    pha
    lda $4211
    lda #$01
    sta $D9
    inc $11
    pla
    rti

.res $84B2 - *
Wait:                       ; $C0:84B2
    inc $20
    lda $D9
    beq Wait
    stz $D9
    inc $10
    bra Wait

.include "header.inc"
