; A loop that waits for the NMI handler's flag at $7E:2000 (LDA long / BEQ):
; work RAM above low RAM is not volatile, so while it spins the loop reads
; nothing that could change. Each wake-up clears the flag and is counted at
; $11.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$00
    sta $7E2000
    stz $11
    lda #$80                ; NMI
    sta $4200
Wait:
    lda $7E2000
    beq Wait
    lda #$00
    sta $7E2000
    inc $11
    bra Wait

Nmi:
    sep #$20
    pha
    lda $4210
    lda #$01
    sta $7E2000
    pla
    rti

.include "header.inc"
