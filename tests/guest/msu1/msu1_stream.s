; MSU-1 streaming program: seeks the data stream to 0, then its NMI handler
; reads one byte from $2001 per frame into a log at $0200 + frame (up to 256
; frames) and counts frames at $0010. A busy main loop keeps the CPU running
; between frames, so run-ahead has mid-frame states to roll back.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$30
    stz $2000
    stz $2001
    stz $2002
    stz $2003            ; seek to 0
    stz $0010
    lda #$80
    sta $4200            ; NMI on
Spin:
    inc $0011
    bra Spin

Nmi:
    sep #$30
    pha
    phx
    ldx $0010
    lda $2001
    sta $0200,x
    inc $0010
    lda $4210            ; acknowledge NMI
    plx
    pla
    rti

.include "header.inc"
