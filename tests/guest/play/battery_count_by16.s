; Battery-save counter of another step: at reset it reads battery RAM byte
; 0, adds sixteen and fills the whole 8 KiB of battery RAM with that value,
; then idles. Beside battery_count (which adds one) it stands for a second
; copy of the game that plays on from the same save: the two copies' saves
; hold values of their own, so each can be followed.
.p816
.smart
HEADER_SRAM = 3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda f:$700000
    clc
    adc #$10
    ldx #$0000
Fill:
    sta f:$700000,x
    inx
    cpx #$2000
    bne Fill
Idle:
    bra Idle

.include "header.inc"
