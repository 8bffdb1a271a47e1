; A poll of RAM at $00:8100 (LDA $30 / CMP #1 / BNE) that nothing changes
; while it runs; the test enters it with 8-bit A as a run waiting for
; another PC.
.p816
.smart
.include "boot.inc"

.segment "CODE"
.org $8000
Reset:
    boot_native
Idle:
    bra Idle

.res $8100 - *
.a8                         ; entered with 8-bit A
Poll:                       ; $00:8100
    lda $30
    cmp #$01
    bne Poll
    rts

.include "header.inc"
