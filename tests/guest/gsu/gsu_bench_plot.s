; Benchmark load: the GSU plots for the whole frame from its code cache at
; the fast clock (CLSR 1) while the S-CPU idles. Rows of 256 pixels in
; colour 7 at 4 bpp, row after row, without end.
.p816
.smart
HEADER_CHIP = $13
HEADER_EXPANSION_RAM = $06

.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$01
    sta $303A           ; SCMR: 4 bpp, 128 lines
    stz $3038           ; SCBR: screen at $70:0000
    lda #$01
    sta $3039           ; CLSR: fast clock
    lda #$80
    sta $3037           ; CFGR: no IRQ
    stz $3034           ; PBR: ROM bank 0, where this code is
    lda #<GsuPlot
    sta $301E
    lda #>GsuPlot
    sta $301F           ; launch
Idle:
    bra Idle

; GSU code (addresses as the GSU sees bank 0).
GsuPlot:
    .byte $02                   ; CACHE
    .byte $A2, $00              ; IBT R2,#0
    .byte $A0, $07, $4E         ; IBT R0,#7; COLOR
Row:
    .byte $A1, $00              ; IBT R1,#0
    .byte $FC, $00, $01         ; IWT R12,#256
    .byte $FD                   ; IWT R13,#Column
    .word Column
Column:
    .byte $4C                   ; PLOT
    .byte $3C                   ; LOOP
    .byte $01                   ; NOP
    .byte $D2                   ; INC R2
    .byte $05, <(Row - (* + 1)) ; BRA Row
    .byte $01                   ; NOP

.include "header.inc"
