; CX4 cartridge whose chip is busy every cycle of every frame: a loop of
; arithmetic, a multiply, data-RAM stores and loads, a shift and a compare.
; The S-CPU starts it and waits for NMIs.
.p816
.smart
HEADER_CHIP = $F3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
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
    lda $4210
    rti

.include "header.inc"

.segment "CX4CODE"
Loop:
    .word $8401          ; A = A + 1
    .word $E060          ; R0 = A
    .word $9C03          ; product = A x 3
    .word $E800          ; data RAM[A] = RAM data byte 0
    .word $6800          ; RAM data byte 0 = data RAM[A]
    .word $CC01          ; A = A >> 1, arithmetic
    .word $6060          ; A = R0
    .word $4C05          ; compare 5 with A
    .word $0800          ; jump to word 0
