; A joypad wait at $00:8100: LDA $4218 / BNE pressed / LDA $4219 / BEQ back;
; the test enters it with 8-bit A as a run waiting for another PC. A press
; stores 1 at $40.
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
Pad:                        ; $00:8100
    lda $4218
    bne Pressed
    lda $4219
    beq Pad
Pressed:
    lda #$01
    sta $40
    rts

.include "header.inc"
