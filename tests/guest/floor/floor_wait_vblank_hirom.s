; The vertical-blank wait at $C0:849E as the floor's fast-forward knows it:
; LDA $4212 / BPL until the blank, LDA $4212 / BMI until it ends ($C0:84A3),
; then one more blank counted at $10. When $10 reaches the limit at $12
; (0 after reset, set by the test) the program idles. No interrupts.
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
    stz $12
    stz $4200
    cli
    jml $C00000 + Blank

.res $849E - *
Blank:                      ; $C0:849E
    lda $4212
    bpl Blank
BlankEnd:                   ; $C0:84A3
    lda $4212
    bmi BlankEnd
    inc $10
    lda $10
    cmp $12
    bne Blank
Idle:
    bra Idle

.include "header.inc"
