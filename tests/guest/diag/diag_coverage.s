; Coverage program: copies a small routine to $7E:2000 once, then every frame
; calls a ROM subroutine with JSR and the RAM routine with JSL (neither has a
; compiled body, so both are fallback sites) and waits for the next vertical
; blank. The RAM routine stores $5A at $00:0031, the subroutine counts frames
; at $00:0030.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    ldx #0
Copy:
    lda a:RamRoutine,x
    sta f:$7E2000,x
    inx
    cpx #RamRoutineEnd - RamRoutine
    bne Copy
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    jsr CountFrame
    jsl $7E2000
    wai
    bra MainLoop

CountFrame:
    inc $30
    rts

; Runs from $7E:2000 (8-bit A): A9 5A 8D 31 00 6B.
RamRoutine:
    lda #$5A
    sta a:$0031
    rtl
RamRoutineEnd:

Nmi:
    sep #$20
    lda $4210            ; acknowledge NMI
    rti

.include "header.inc"
