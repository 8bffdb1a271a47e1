; Not a wait loop: the $D9 program with a store in its loop, which starts
; one instruction earlier at $C0:84B2 (INC $20 / LDA $D9 / BEQ). Every pass
; changes RAM, so nothing may take it for a wait.
.include "floor_wait_d9.inc"
Wait:                       ; $C0:84B2
    inc $20
    lda $D9
    beq Wait
    stz $D9
    inc $10
    bra Wait

.include "header.inc"
