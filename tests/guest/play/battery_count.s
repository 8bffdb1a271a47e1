; Battery-save counter: at reset it reads battery RAM byte 0, adds one and
; fills the whole 8 KiB of battery RAM with that value, then idles. A save
; is one value, so every save's line of descent can be followed across
; runs: the value a run writes is the value it loaded plus one.
.p816
.smart
HEADER_SRAM = 3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda f:$700000
    inc a
    ldx #$0000
Fill:
    sta f:$700000,x
    inx
    cpx #$2000
    bne Fill
Idle:
    bra Idle

.include "header.inc"
