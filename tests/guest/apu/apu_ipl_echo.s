; Uploads an SPC700 echo program through the boot ROM's handshake on
; $2140-$2143, starts it at $0200, then sends four values on port 1 with a
; sequence number on port 0. The SPC700 answers each with the value inverted
; on port 1 and the sequence number on port 0. Result in WRAM: $0010-$0013
; hold $ED, $FF, $00, $A5 and $0000 holds $A5 when the run is complete.
.include "spc700.inc"
.p816

.segment "CODE"
Reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    .a8
    .i16
    ldx #$1FFF
    txs
    stz $0000
@wait_ready:                    ; the boot ROM signals $BBAA when it is ready
    lda $2140
    cmp #$AA
    bne @wait_ready
    lda $2141
    cmp #$BB
    bne @wait_ready
    ldx #$0200                  ; destination address
    stx $2142
    lda #$01                    ; non-zero: a block follows
    sta $2141
    lda #$CC
    sta $2140
@wait_cc:
    cmp $2140
    bne @wait_cc
    ldy #$0000
@send:                          ; data on port 1, then its index on port 0
    lda EchoProgram,y
    sta $2141
    tya
    sta $2140
@ack:
    cmp $2140
    bne @ack
    iny
    cpy #EchoProgramSize
    bne @send
    ldx #$0200                  ; start address
    stx $2142
    stz $2141                   ; zero: jump instead of another block
    tya
    inc a                       ; last index + 2
    sta $2140
@ack_start:
    cmp $2140
    bne @ack_start
    ldx #$0000
@exchange:
    lda Values,x
    sta $2141
    txa
    clc
    adc #$40
    sta $2140
@ack_value:
    cmp $2140
    bne @ack_value
    lda $2141
    sta $0010,x
    inx
    cpx #4
    bne @exchange
    lda #$A5
    sta $0000
@done:
    bra @done

.segment "RODATA"
Values:
    .byte $12, $00, $FF, $5A

; SPC700 side, assembled for $0200: read the sequence number first so that
; the value written before it is already in port 1.
EchoProgram:
.org $0200
echo_loop:
    spc_mov_a_dp $F4
    spc_mov_dp_a $10
    spc_mov_a_dp $F5
    spc_eor_a_imm $FF
    spc_mov_dp_a $F5
    spc_mov_a_dp $10
    spc_mov_dp_a $F4
    spc_bra echo_loop
.reloc
EchoProgramEnd:
EchoProgramSize = EchoProgramEnd - EchoProgram

.include "header.inc"
