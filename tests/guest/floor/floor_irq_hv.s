; H/V IRQ at line 100, H 50 (H point 200), taken through WAI in native mode.
; The handler latches the beam counters and counts IRQs:
;   $20/$21 V counter at the IRQ, $22/$23 H counter, $24 IRQ count.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    stz $24
    lda #50
    sta $4207
    stz $4208
    lda #100
    sta $4209
    stz $420A
    lda #$30         ; H and V IRQ on, NMI off
    sta $4200
    cli
Wait:
    wai
    bra Wait

Irq:
    sep #$20
    lda $4211
    lda $2137        ; latch the counters
    lda $213D
    sta $20
    lda $213D
    and #$01
    sta $21
    lda $213C
    sta $22
    lda $213C
    and #$01
    sta $23
    inc $24
    rti

.include "header.inc"
