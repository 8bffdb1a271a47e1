; MSU-1 register program: copies the identity ($2002-$2007) to $0100, seeks
; the data stream to $000123 and copies four bytes from $2001 to $0106,
; selects the missing track 2 and stores the status at $010A, then selects
; track 1 at volume $FF, starts it repeating ($2007 = $03) and stores the
; status at $010B. $010C = $A5 marks the end.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$30
    ldx #0
Identity:
    lda $2002,x
    sta $0100,x
    inx
    cpx #6
    bne Identity
    lda #$23
    sta $2000
    lda #$01
    sta $2001
    stz $2002
    stz $2003            ; seek to $000123
    ldx #0
Data:
    lda $2001
    sta $0106,x
    inx
    cpx #4
    bne Data
    lda #2
    sta $2004
    stz $2005            ; track 2: missing
    lda $2000
    sta $010A
    lda #1
    sta $2004
    stz $2005            ; track 1
    lda #$FF
    sta $2006
    lda #$03
    sta $2007            ; play, repeat
    lda $2000
    sta $010B
    lda #$A5
    sta $010C
Done:
    bra Done

.include "header.inc"
