; A representative instruction mix for the core benchmark: 8- and 16-bit
; loads, stores and arithmetic on direct page, absolute and long indexed
; operands, a read-modify-write, a subroutine call and branches, forever.
.p816
.smart

.segment "CODE"
Reset:
    clc
    xce
    rep #$30
    lda #$1FFF
    tcs
    lda #$0000
    tcd
    sep #$20
Loop:
    ldx #$0000
Inner:
    lda f:table,x
    clc
    adc z:$10
    sta z:$10
    lda a:$0200,x
    eor #$5A
    sta a:$0200,x
    rep #$20
    lda z:$20
    asl a
    adc z:$22
    sta z:$22
    inc z:$24
    sep #$20
    jsr sub
    inx
    cpx #$0100
    bne Inner
    bra Loop

sub:
    lda z:$30
    beq @skip
    dec a
@skip:
    sta z:$30
    rts

table:
    .repeat 256, i
    .byte <(i * 7)
    .endrepeat

.include "header.inc"
