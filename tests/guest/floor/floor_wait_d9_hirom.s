; The $D9 wait loop at $C0:84B2 (LDA $D9 / BEQ) with its V-IRQ at line 216,
; as the floor's fast path knows it.
.include "floor_wait_d9.inc"
Wait:                       ; $C0:84B2
    lda $D9
    beq Wait
    stz $D9
    inc $10
    bra Wait

.include "header.inc"
