; CX4 cartridge whose chip halts at once and raises its IRQ, with the S-CPU's
; interrupts enabled. The handler counts at $7E:0020 and ends the IRQ through
; $7F51, the one write that lowers the chip's line.
.p816
.smart
HEADER_CHIP = $F3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    stz $20
    stz $7F49            ; program base $018000
    lda #$80
    sta $7F4A
    lda #$01
    sta $7F4B
    stz $7F4D
    stz $7F4E
    stz $7F4F            ; start at word 0
    cli
Idle:
    wai
    bra Idle

Irq:
    sep #$20
    inc $20
    lda #$01
    sta $7F51            ; IRQ disable: clears the flag and the line
    rti

.include "header.inc"

.segment "CX4CODE"
    .word $FC00          ; halt with IRQ
