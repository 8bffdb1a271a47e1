; CX4 cartridge whose CX4 program jumps to itself from its start on. The
; S-CPU counts NMIs at $7E:0010, so each frame's length shows in the count.
.p816
.smart
HEADER_CHIP = $F3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $10
    sep #$20
    stz $7F49            ; program base $018000
    lda #$80
    sta $7F4A
    lda #$01
    sta $7F4B
    stz $7F4D
    stz $7F4E
    stz $7F4F            ; start at word 0
    lda #$80
    sta $4200            ; NMI on
Idle:
    wai
    bra Idle

Nmi:
    rep #$20
    inc $10
    sep #$20
    lda $4210
    rti

.include "header.inc"

.segment "CX4CODE"
    .word $0800          ; jump to word 0 of this page
