; The GSU's STOP interrupts the S-CPU: with interrupts enabled the handler
; runs once, reads SFR high ($3031, which acknowledges) and counts. Results
; in low WRAM: $00 handler runs, $01 the SFR high byte it read, $02 = 1 once
; the main loop saw the chip stop.
.p816
.smart
HEADER_CHIP = $13
HEADER_EXPANSION_RAM = $05

.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    stz $00
    stz $01
    stz $02
    lda #$00
    sta $700000         ; STOP
    lda #$01
    sta $700001         ; NOP (fetched ahead)
    lda #$70
    sta $3034           ; PBR
    stz $3037           ; CFGR: IRQ not masked
    cli
    stz $301E
    stz $301F           ; launch at $70:0000
Wait:
    lda $3030
    and #$20
    bne Wait
    lda #$01
    sta $02
Idle:
    bra Idle

Irq:
    sep #$20
    pha
    lda $3031
    sta $01
    inc $00
    pla
    rti

.include "header.inc"
