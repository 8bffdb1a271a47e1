; Pad-log program: after every vertical blank it waits for the automatic
; joypad read, stores the pad-1 word ($4218-$4219) at $00:1000 + 2 x frame
; (4096 frames at most) and writes the low byte of the index to APU port 0,
; so that a state dump has port events to show.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $0010            ; byte index of the next pad word
    sep #$20
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    wai
    sep #$20
WaitPad:
    lda $4212
    and #$01
    bne WaitPad          ; the automatic read is still running
    rep #$20
    ldx $0010
    cpx #$1000
    bcs Full
    lda $4218
    sta a:$1000,x
    inx
    inx
    stx $0010
Full:
    sep #$20
    txa
    sta $2140
    bra MainLoop

.include "header.inc"
