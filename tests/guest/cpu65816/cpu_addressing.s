; Addressing modes of the 65816 core and their wrap rules: direct page with
; DL = 0 and DL != 0, indirect and long pointers, stack relative, indexing
; across banks, and the 6502 direct-page wrap of emulation mode.
.p816
.smart

.segment "CODE"
Reset:
    clc
    xce
    rep #$30
    lda #$1FFF
    tcs
    ; direct page with DL != 0 costs one cycle
    lda #$0123
    tcd
    sep #$20
    lda #$AB
    sta z:$10           ; $000133
    lda #$00
    wdm 0
    lda z:$10
    wdm 1
    ; a 16-bit direct-page read wraps at $FFFF inside bank 0, an absolute
    ; one carries into the next bank
    lda #$CD
    sta f:$00FFFF
    lda #$AB
    sta f:$000000
    lda #$EF
    sta f:$010000
    rep #$20
    lda #$FFFF
    tcd
    wdm 0
    lda z:$00
    wdm 2
    lda #$0000
    tcd
    wdm 0
    lda a:$FFFF
    wdm 3
    ; dp,X wraps inside bank 0
    lda #$FFF0
    tcd
    ldx #$0020
    sep #$20
    lda #$5A
    sta f:$000010
    wdm 0
    lda z:$00,x
    wdm 4
    ; (dp,X) with the data bank
    rep #$20
    lda #$0000
    tcd
    lda #$2000
    sta z:$14
    sep #$20
    lda #$7E
    pha
    plb
    lda #$61
    sta f:$7E2000
    ldx #$0004
    lda #$00
    wdm 0
    lda ($10,x)
    wdm 5
    ; (dp),Y carrying into the next bank, 16-bit Y
    rep #$20
    lda #$FFF0
    sta z:$30
    sep #$20
    lda #$77
    sta f:$7F0010
    ldy #$0020
    wdm 0
    lda ($30),y
    wdm 6
    ; (dp),Y with 8-bit Y: a page crossing costs one cycle, a store never
    sep #$10
    rep #$20
    lda #$20F0
    sta z:$32
    sep #$20
    lda #$66
    sta f:$7E2110
    ldy #$20
    wdm 0
    lda ($32),y
    wdm 7
    ldy #$05
    lda #$55
    sta f:$7E20F5
    wdm 0
    lda ($32),y
    wdm 8
    wdm 0
    sta ($32),y
    wdm 9
    ; [dp] and [dp],Y with a 24-bit carry
    rep #$20
    lda #$3456
    sta z:$40
    lda #$FFF8
    sta z:$43
    sep #$20
    lda #$12
    sta z:$42
    sta z:$45
    lda #$44
    sta f:$123456
    lda #$45
    sta f:$130008
    ldy #$10
    wdm 0
    lda [$40]
    wdm 10
    lda [$43],y
    wdm 11
    ; abs,X across a bank and long,X wrapping at 24 bits
    ldx #$01
    lda #$88
    sta f:$7F0000
    wdm 0
    lda a:$FFFF,x
    wdm 12
    lda #$99
    sta f:$000001
    ldx #$02
    wdm 0
    lda f:$FFFFFF,x
    wdm 13
    wdm 0
    sta a:$FFFF,x       ; $7F:0001
    wdm 14
    ; stack relative and (sr,S),Y
    rep #$30
    lda #$1234
    pha
    lda #$2000
    pha
    lda #$0000
    wdm 0
    lda 3,s
    wdm 15
    ldy #$0010
    lda #$4321
    sta f:$7E2010
    lda #$0000
    wdm 0
    lda (1,s),y
    wdm 16
    pla
    pla
    ; jumps through pointers: (abs) in bank 0, (abs,X) in the program bank,
    ; [abs] long
    lda #.loword(jmp_abs_target)
    sta z:$50
    jmp ($0050)
    stp
jmp_abs_target:
    wdm 17
    ldx #$0002
    jmp (jump_table,x)
    stp
jump_table:
    .word 0, .loword(jmp_x_target)
jmp_x_target:
    wdm 18
    lda #.loword(jml_target)
    sta z:$60
    sep #$20
    lda #^jml_target
    sta z:$62
    jml [$0060]
    stp
jml_target:
    wdm 19
    ; emulation mode: with DL = 0 direct-page indexing wraps inside the page
    rep #$30
    lda #$0000
    tcd
    sep #$30
    pha
    plb                 ; DB = 0
    sec
    xce
    lda #$A1
    sta z:$10
    ldx #$20
    wdm 0
    lda z:$F0,x         ; $0010, not $0110
    wdm 20
    pea $0200
    pld
    lda #$B2
    sta f:$000210
    wdm 0
    lda z:$F0,x         ; $0210, not $0310
    wdm 21
    pea $0201
    pld
    lda #$C3
    sta f:$000311
    wdm 0
    lda z:$F0,x         ; DL != 0: $0201 + $F0 + $20, no wrap
    wdm 22
    ; (dp) and (dp,X) pointers wrap inside the page too
    pea $0200
    pld
    lda #$34
    sta f:$0002FF
    lda #$21
    sta f:$000200
    lda #$D4
    sta f:$002134
    wdm 0
    lda ($FF)           ; pointer from $02FF and $0200
    wdm 23
    lda #$36
    sta f:$000210
    lda #$21
    sta f:$000211
    lda #$E5
    sta f:$002136
    ldx #$20
    wdm 0
    lda ($F0,x)         ; pointer from $0210
    wdm 24
    ; [dp] never wraps
    lda #$22
    sta f:$000300
    lda #$00
    sta f:$000301
    lda #$F6
    sta f:$002234
    wdm 0
    lda [$FF]           ; pointer from $02FF, $0300, $0301
    wdm 25
    ; indexed page crossing costs a cycle in emulation mode as well
    ldx #$01
    wdm 0
    lda a:$20FF,x
    wdm 26
    stp

.include "header.inc"
