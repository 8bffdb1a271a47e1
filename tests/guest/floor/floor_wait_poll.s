; A poll of the NMI handler's flag in low RAM at $00:8100 (LDA $10 / BEQ),
; for the poll replay: low RAM reads count as volatile, so only a listed
; poll PC lets the floor take the loop for a wait. Each wake-up clears the
; flag and is counted at $11.
.p816
.smart
.include "boot.inc"

.segment "CODE"
.org $8000
Reset:
    boot_native
    sep #$20
    stz $10
    stz $11
    lda #$80                ; NMI
    sta $4200
    jmp Poll

Nmi:
    sep #$20
    pha
    lda $4210
    lda #$01
    sta $10
    pla
    rti

.res $8100 - *
Poll:                       ; $00:8100
    lda $10
    beq Poll
    stz $10
    inc $11
    bra Poll

.include "header.inc"
