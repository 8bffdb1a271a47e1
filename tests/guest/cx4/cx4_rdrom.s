; CX4 cartridge whose chip reads word 1 of its data ROM into R0 and halts.
; The S-CPU waits until the chip is halted and idle, then keeps R0
; ($7F80-$7F82) in WRAM $0000-$0002.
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
WaitHalt:
    lda $7F5E
    and #$C0
    bne WaitHalt
    lda $7F80
    sta $00
    lda $7F81
    sta $01
    lda $7F82
    sta $02
Done:
    wai
    bra Done

.include "header.inc"

.segment "CX4CODE"
    .word $7401          ; ROM data = data ROM word 1
    .word $6008          ; A = ROM data
    .word $E060          ; R0 = A
    .word $FC00          ; halt
