; PEA $C2AE clears Y before its push, on both CPUs of an SA-1 cartridge and in
; every mode; PEA of another value leaves Y alone. Each CPU leaves six bytes:
; Y after PEA $C2AE with 16-bit index registers (2 bytes), with 8-bit ones,
; in emulation mode, then Y after PEA $C2AF (2 bytes, $4444). The S-CPU's go
; to WRAM $0000-$0005, the SA-1's to I-RAM $3000-$3005, which the S-CPU copies
; to WRAM $0006-$000B once the SA-1 posts message 5; then $0010 = $A5.
.p816
.smart
HEADER_SA1 = 1
.include "boot.inc"
.include "sa1.inc"

; Runs in native mode with 16-bit registers and S at stack_top; ends so.
.macro pea_cases results, stack_top
    .a16
    .i16
    ldy #$1111
    pea $C2AE
    sty a:results+0
    pla
    sep #$10
    .i8
    ldy #$22
    pea $C2AE
    sty a:results+2
    rep #$10
    .i16
    pla
    sec
    xce                  ; emulation: 8-bit registers, S in page 1
    .a8
    .i8
    ldy #$33
    pea $C2AE
    sty a:results+3
    pla
    pla
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #stack_top
    txs
    ldy #$4444
    pea $C2AF
    sty a:results+4
    pla
.endmacro

.segment "CODE"
Reset:
    boot_native
    pea_cases $0000, $1FFF
    sep #$20
    .a8
    sa1_release Sa1Main
    sa1_wait_message 5
    ldx #$0000
CopySa1Results:
    lda $3000,x
    sta $06,x
    inx
    cpx #$0006
    bne CopySa1Results
    lda #$A5
    sta $10
Done:
    wai                  ; nothing wakes it: the frames pass idle
    bra Done

; Runs on the SA-1 from its reset, in emulation mode.
Sa1Main:
    sa1_entry
    rep #$30
    .a16
    .i16
    ldx #$07FF
    txs
    pea_cases $3000, $07FF
    sep #$20
    .a8
    lda #$05
    sta $2209            ; SCNT: message 5 to the S-CPU
    stp

.include "header.inc"
