; Register widths and modes of the 65816 core: REP/SEP/PLP/XCE in both modes,
; transfers, the stack instructions, JSR/JSL, and the block moves (which also
; copy an RTL routine into bank $7E for the JSL check).
.p816
.smart

.segment "CODE"
Reset:
    php                 ; the first push after reset lands at $000100
    wdm 1
    sep #$00
    rep #$30            ; emulation mode keeps M and X set
    .a8
    .i8
    wdm 2
    lda #$00
    pha
    plp
    wdm 3
    lda #$12
    xba
    lda #$34
    tcs                 ; S stays in page 1
    wdm 4
    ldx #$FF
    txs
    wdm 5
    clc
    xce                 ; native mode; C takes the old E
    wdm 6
    rep #$30
    ldx #$1234
    ldy #$5678
    sep #$10            ; 8-bit index registers lose their high bytes
    wdm 7
    rep #$10
    wdm 8
    lda #$ABCD
    ldx #$1234
    tcs
    sec
    xce                 ; back to emulation: X $34, S $01CD
    wdm 9
    clc
    xce
    rep #$30
    lda #$1FFF
    tcs
    ; transfers
    lda #$8081
    sep #$10
    tax
    wdm 10
    rep #$10
    sep #$20
    ldx #$ABCD
    txa                 ; 8-bit A: only the low byte changes
    wdm 11
    rep #$20
    tay
    tsc
    wdm 12
    lda #$0000
    tcd
    tdc
    wdm 13
    ; stack
    lda #$BEEF
    wdm 0
    pha
    wdm 14
    lda #$0000
    wdm 0
    pla
    wdm 15
    ldy #$1111
    pea $C2AE
    wdm 16
    pla
    lda #$CAFE
    sta z:$50
    pei ($50)
    pla
    wdm 17
    per per_target
per_target:
    pla
    sec
    sbc #.loword(per_target)
    wdm 18
    lda #$4321
    tcd
    phd
    lda #$0000
    tcd
    pld
    tdc
    wdm 19
    lda #$0000
    tcd
    sep #$20
    lda #$7F
    pha
    plb
    phb
    phk
    pla
    wdm 20
    pla
    wdm 21
    rep #$20
    ; JSR pushes the address of its last operand byte
    jsr check_jsr
jsr_last = * - 1
    wdm 22
    ; MVN copies the three-byte routine to $7E:1000, one byte per step
    lda #(rtl_code_end - rtl_code - 1)
    ldx #.loword(rtl_code)
    ldy #$1000
    wdm 0
    mvn #$00,#$7E
    wdm 23
    jsl $7E1000
    wdm 25
    ; MVP copies downwards
    lda #$0001
    ldx #$1001
    ldy #$2001
    mvp #$7E,#$7F
    wdm 26
    stp

check_jsr:
    lda 1,s
    sec
    sbc #.loword(jsr_last)
    rts

rtl_code:
    wdm 24
    rtl
rtl_code_end:

.include "header.inc"
