; Byte stores into work RAM through the interpreter floor: both edges of the
; title's WRAM window (low RAM $1E72, bank $7E $1E79), stores just outside it
; (low RAM $1E71, bank $7F $1E72) and a bank $7F store, then $A5 at $00FF.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$11
    sta $1E71
    sta $1E72
    lda #$22
    sta f:$7E1E79
    sta f:$7F1E72
    lda #$33
    sta f:$7F0010
    lda #$A5
    sta $00FF
Done:
    bra Done

.include "header.inc"
