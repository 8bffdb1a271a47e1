; Arithmetic and logic on the 65816 core: binary and decimal ADC/SBC (with
; invalid BCD digits), compares, BIT, TSB/TRB, shifts, INC, XBA.
; "wdm n" marks a checkpoint where the test reads the registers.
.p816
.smart

.segment "CODE"
Reset:
    clc
    xce                 ; native mode, M and X still 8-bit, I set
    sep #$30
    lda #$7F
    clc
    adc #$01
    wdm 1               ; $80, N V
    lda #$FF
    sec
    adc #$00
    wdm 2               ; $00, Z C
    lda #$80
    sec
    sbc #$01
    wdm 3               ; $7F, V C
    rep #$20
    lda #$7FFF
    clc
    adc #$0001
    wdm 4               ; $8000, N V
    lda #$0000
    clc
    sbc #$0001
    wdm 5               ; $FFFE, N, borrow
    sed
    sep #$20
    lda #$99
    clc
    adc #$01
    wdm 6               ; $00 C
    lda #$0F
    clc
    adc #$01
    wdm 7               ; invalid digit: $16
    lda #$FF
    clc
    adc #$FF
    wdm 8               ; invalid digits: $54 C
    lda #$00
    sec
    sbc #$01
    wdm 9               ; $99, borrow
    lda #$1A
    sec
    sbc #$0B
    wdm 10              ; invalid digit: $09 C
    rep #$20
    lda #$9999
    clc
    adc #$0001
    wdm 11              ; $0000 Z C
    lda #$1000
    sec
    sbc #$0001
    wdm 12              ; $0999 C
    lda #$00FA
    clc
    adc #$0006
    wdm 13              ; invalid digits: $0166
    sep #$20
    lda #$79
    clc
    adc #$10
    wdm 14              ; $89 N V
    cld
    clv
    sep #$30
    lda #$40
    cmp #$41
    wdm 15              ; N, no carry
    rep #$10
    ldx #$8000
    cpx #$7FFF
    wdm 16              ; C
    sep #$30
    lda #$0F
    bit #$F0
    wdm 17              ; only Z changes
    lda #$C0
    sta $10
    lda #$01
    bit $10
    wdm 18              ; N V Z from memory
    lda #$0F
    sta $11
    lda #$F1
    tsb $11
    wdm 19              ; $11 = $FF
    lda #$0F
    trb $11
    wdm 20              ; $11 = $F0
    lda #$81
    asl a
    ror a
    wdm 21              ; $81 N
    rep #$20
    lda #$8001
    sta $20
    asl $20
    rol $20
    wdm 22              ; $20 = $0005, 16-bit read-modify-write cycles
    lda #$FFFF
    inc a
    wdm 23              ; $0000 Z
    lda #$12F0
    sep #$20
    xba
    wdm 24              ; $F012, N Z from $12
    stp

.include "header.inc"
