; Host input program: every frame ORs pad 1's auto-read word ($4218/$4219)
; into an accumulator and shows it in the backdrop: colour = word >> 4, so
; the twelve buttons become the low twelve bits of the 15-bit colour
; (red bits 0-4, green 5-9, blue 10-11).
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $0010            ; accumulated pad word
    sep #$20
    stz $212C
    lda #$0F
    sta $2100
    lda #$81
    sta $4200
MainLoop:
    wai
    bra MainLoop

Nmi:
    rep #$20
WaitAutoRead:
    lda $4212            ; HVBJOY: bit 0 set while the auto-read runs
    and #$0001
    bne WaitAutoRead
    lda $4218
    ora $0010
    sta $0010
    lsr a
    lsr a
    lsr a
    lsr a
    sep #$20
    stz $2121
    sta $2122
    xba
    sta $2122
    lda $4210
    rti

.include "header.inc"
