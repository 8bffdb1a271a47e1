; Emulation mode with separate native and emulation NMI vectors: only the
; emulation-mode handler may run. $20 counts emulation NMIs, $21 native ones,
; $23 collects the pushed status bytes' bit 4 (the break flag, clear for NMI).
.p816
.smart

.segment "CODE"
Reset:
    sei
    ldx #$FF
    txs
    stz $20
    stz $21
    stz $23
    lda #$80
    sta $4200
    cli
Loop:
    inc $22
    bra Loop

EmuNmi:
    inc $20
    pla              ; the pushed P
    pha
    and #$10
    ora $23
    sta $23
    lda $4210
    rti

NativeNmi:
    inc $21
    lda $4210
    rti

.segment "HEADER"
    .res 16, 0
    .byte "TALVEX EMU VECTORS   "
    .byte $20, $00, $05, $00, $01, $00, $00
    .word $FFFF, $0000
.segment "VECTORS"
    .word 0, 0
    .word .loword(NativeNmi), .loword(NativeNmi), .loword(NativeNmi), .loword(NativeNmi)
    .word 0, .loword(NativeNmi)
    .word 0, 0
    .word .loword(EmuNmi), 0, .loword(EmuNmi), .loword(EmuNmi)
    .word .loword(Reset), .loword(EmuNmi)
