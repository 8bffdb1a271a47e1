; CX4 cartridge: the S-CPU points the chip at a program in ROM bank $01
; (program base $018000, page 0) and starts it at word 0 through $7F4F. The
; chip loads A with $12, copies it to R0 and halts, raising its IRQ. The
; S-CPU waits until the chip is halted and idle, then keeps R0's low byte
; ($7F80) and the status ($7F5E) in WRAM $0000/$0001, clears the status IRQ
; bit by writing $7F5E and keeps the status again in $0002.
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
    stz $7F4D            ; program page 0
    stz $7F4E
    stz $7F4F            ; start at word 0
WaitHalt:
    lda $7F5E
    and #$C0             ; running or busy
    bne WaitHalt
    lda $7F80
    sta $00
    lda $7F5E
    sta $01
    sta $7F5E            ; clears the status IRQ bit; the line stays
    lda $7F5E
    sta $02
Done:
    wai                  ; interrupts stay off: the frames pass idle
    bra Done

.include "header.inc"

.segment "CX4CODE"
    .word $6412          ; A = $12
    .word $E060          ; R0 = A
    .word $FC00          ; halt with IRQ
