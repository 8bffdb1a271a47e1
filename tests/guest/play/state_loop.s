; Save-state program: a main loop that spans about two frames (a checksum
; walk over WRAM that also stores into battery RAM and reads the pads through
; $4218 and $4016), an NMI handler that counts frames, and HDMA writing the
; brightness every few lines. It never touches the APU ports. Battery RAM
; byte 0 is $5A from the start.
.p816
.smart
HEADER_SRAM = 3
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$5A
    sta f:$700000
    lda #$00
    sta $4300            ; HDMA channel 0: one byte per entry
    sta $4301            ; to $2100 INIDISP
    ldx #.loword(BrightnessTable)
    stx $4302
    lda #^BrightnessTable
    sta $4304
    lda #$01
    sta $420C
    lda #$81
    sta $4200            ; NMI and auto-joypad read on
    rep #$30
    lda #$ACE1
    sta $0100            ; walk seed
MainLoop:
    ldx #$0000
Walk:
    lda $0100
    asl a
    bcc :+
    eor #$1021
:   sta $0100
    sta $0200,x
    sep #$20
    sta f:$701000,x      ; battery RAM follows the walk
    lda $4218            ; auto-read pad 1
    eor $4016            ; serial pad 1
    sta $0104
    rep #$20
    inx
    inx
    cpx #$1000
    bne Walk
    inc $0102            ; completed walks
    bra MainLoop

Nmi:
    rep #$20
    pha
    inc $0010            ; frames seen
    sep #$20
    lda $4210            ; acknowledge NMI
    rep #$20
    pla
    rti

.segment "RODATA"
BrightnessTable:
    .byte 16, $0F, 16, $0C, 16, $09, 32, $0F, 0

.include "header.inc"
