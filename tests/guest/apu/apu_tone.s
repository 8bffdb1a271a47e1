; Sound program: uploads an SPC700 program through the boot ROM's handshake
; that plays one steady tone on voice 0 and then idles. The sample is one
; looping BRR block of a square wave (8 samples at +14,336, 8 at -14,336);
; pitch $0400 steps a quarter sample per S-DSP sample, so the period is 64
; S-DSP samples: 500 Hz at 32,000 Hz. Voice and main volumes are $7F, the
; envelope is a direct GAIN of $7F, echo writes are off.
.include "spc700.inc"
.p816

.macro dsp reg, value
    spc_mov_dp_imm $F2, reg
    spc_mov_dp_imm $F3, value
.endmacro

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
    lda ToneProgram,y
    sta $2141
    tya
    sta $2140
@ack:
    cmp $2140
    bne @ack
    iny
    cpy #ToneProgramSize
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
@idle:
    bra @idle

.segment "RODATA"
; SPC700 side, assembled for $0200, with the sample directory at $0300
; and the sample at $0310.
ToneProgram:
.org $0200
    dsp $6C, $20                ; FLG: echo writes off, not muted
    dsp $5D, $03                ; DIR: directory page $03
    dsp $0C, $7F                ; MVOL left
    dsp $1C, $7F                ; MVOL right
    dsp $2C, $00                ; EVOL left
    dsp $3C, $00                ; EVOL right
    dsp $2D, $00                ; PMON
    dsp $3D, $00                ; NON
    dsp $4D, $00                ; EON
    dsp $00, $7F                ; V0 VOL left
    dsp $01, $7F                ; V0 VOL right
    dsp $02, $00                ; V0 pitch low
    dsp $03, $04                ; V0 pitch high: $0400
    dsp $04, $00                ; V0 SRCN: sample 0
    dsp $05, $00                ; V0 ADSR1: GAIN mode
    dsp $07, $7F                ; V0 GAIN: direct $7F
    dsp $5C, $00                ; KOF
    dsp $4C, $01                ; KON voice 0
tone_idle:
    spc_bra tone_idle
    .res $0300 - *
    .word $0310, $0310          ; sample 0: start and loop
    .res $0310 - *
    .byte $C3                   ; range 12, filter 0, loop, end
    .byte $77, $77, $77, $77, $99, $99, $99, $99
.reloc
ToneProgramEnd:
ToneProgramSize = ToneProgramEnd - ToneProgram

.include "header.inc"
