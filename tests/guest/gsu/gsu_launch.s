; Runs a two-instruction GSU program from game RAM and records what the S-CPU
; sees: IBT R0,#$12 / STOP at $70:0000, launched through PBR ($3034) and R15
; ($301E/$301F). The first run stops with the IRQ unmasked, the second with
; CFGR ($3037) = $80. Results in low WRAM:
;   $00/$01 R0, $02 SFR low, $03 and $04 two reads of SFR high ($3031),
;   $05 R0 of the second run, $06 SFR high after it, $07 = 1 when done.
.p816
.smart
HEADER_CHIP = $13
HEADER_EXPANSION_RAM = $05

.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$A0
    sta $700000         ; IBT R0,#$12
    lda #$12
    sta $700001
    lda #$00
    sta $700002         ; STOP
    lda #$01
    sta $700003         ; NOP (fetched ahead)
    lda #$70
    sta $3034           ; PBR
    stz $3037           ; CFGR: IRQ not masked
    stz $301E
    stz $301F           ; R15 = $0000: launch
Wait1:
    lda $3030
    and #$20
    bne Wait1
    lda $3000
    sta $00
    lda $3001
    sta $01
    lda $3030
    sta $02
    lda $3031
    sta $03
    lda $3031
    sta $04

    lda #$80
    sta $3037           ; CFGR: IRQ masked
    stz $3000
    stz $3001
    stz $301E
    stz $301F
Wait2:
    lda $3030
    and #$20
    bne Wait2
    lda $3000
    sta $05
    lda $3031
    sta $06
    lda #$01
    sta $07
Idle:
    bra Idle

.include "header.inc"
