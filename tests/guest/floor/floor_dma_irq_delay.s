; An IRQ or NMI that falls due during a general DMA, one case per way of
; starting the DMA and per instruction sequence after it. Each case starts a
; 1 KiB DMA (about six lines) that spans the interrupt's point: the V-IRQ at
; line 3, or the NMI at line 225. A is 0 at the $420B write; the sequence
; after it counts in A (INC A, or LDA #1, #2, ...). The handlers store A.
; The 65816 sequences per case are spelled out below; a byte write is STX
; with 8-bit index registers, a word write STX with 16-bit ones.
; WRAM: $0100 + 2 x case = A in the handler ($FFFF: not taken), $01FF = 1
; when all cases ran.
.p816
.smart
.include "boot.inc"

RESULTS = $0100
HELD_A = $00        ; the handler's A
TAKEN = $02         ; the handler ran
CASE = $06          ; offset of the current case's result
LINE = $04
WORD = $08          ; the cases write $420B as a word

; Starts a case: the DMA and interrupt set up, A = 0 in the width asked for,
; X = 1 as a byte or a word as WORD says, I as asked; then the write.
.macro begin_case nmi, i_set, a16
    .a8
    .i16
    .if nmi
        jsr ArmNmi
    .else
        jsr ArmIrq
    .endif
    jsr IndexWidth
    .if a16
        rep #$20
    .endif
    lda #0
    .if i_set
        sei
    .else
        cli
    .endif
    stx $420B
.endmacro

.segment "CODE"
Reset:
    boot_native
    sep #$20
    .a8
    .i16
    lda #$80
    sta $2100
    stz $4200
    stz $4300               ; channel 0: A to B, mode 0, incrementing
    lda #$80
    sta $4301               ; to the WRAM data port
    stz $4304
    ldx #0
    stx CASE
    stz WORD
    jsr RunCases            ; byte writes
    lda #1
    sta WORD
    jsr RunCases            ; word writes
    lda #1
    sta $01FF
Done:
    bra Done

.macro inc_run
    inc a
    inc a
    inc a
    inc a
    inc a
    inc a
.endmacro
.macro lda_run
    lda #1
    lda #2
    lda #3
    lda #4
    lda #5
    lda #6
.endmacro

RunCases:
    jsr IrqInc8
    jsr IrqLda8
    jsr IrqIncLda16
    jsr IrqLda16Inc
    jsr IrqCliInc
    jsr IrqSeiCliInc
    jsr IrqSei
    jsr NmiInc
    jsr NmiLda16
    jsr NmiCliInc
    rts

IrqInc8:     begin_case 0, 0, 0
    inc_run
    jmp Finish
IrqLda8:     begin_case 0, 0, 0
    lda_run
    jmp Finish
IrqIncLda16: begin_case 0, 0, 1
    inc a
    lda #2
    lda #3
    lda #4
    lda #5
    jmp Finish
IrqLda16Inc: begin_case 0, 0, 1
    lda #1
    inc_run
    jmp Finish
IrqCliInc:   begin_case 0, 1, 0
    cli
    inc_run
    jmp Finish
IrqSeiCliInc: begin_case 0, 0, 0
    sei
    cli
    inc_run
    jmp Finish
IrqSei:      begin_case 0, 0, 0
    sei
    inc_run
    jmp Finish
NmiInc:      begin_case 1, 1, 0
    inc_run
    jmp Finish
NmiLda16:    begin_case 1, 1, 1
    lda_run
    jmp Finish
NmiCliInc:   begin_case 1, 1, 0
    cli
    inc_run
    jmp Finish

; X = 1 for the write: a word, or a byte with 8-bit index registers. a8.
    .a8
    .i16
IndexWidth:
    ldx #$0001
    lda WORD
    bne @word
    sep #$10
@word:
    rts
    .i16

; Waits for the beam to reach line A (below 256). a8, i16.
WaitLine:
    sta LINE
@poll:
    lda $2137
    lda $213D
    xba
    lda $213D
    and #$01
    bne @poll
    xba
    cmp LINE
    bne @poll
    rts

; Source and size of the DMA, the WRAM port, the handler's slots. a8, i16.
ArmDma:
    stz $2181
    stz $2182
    lda #$01
    sta $2183
    ldy #$8000
    sty $4302
    ldy #$0400
    sty $4305
    stz HELD_A
    stz HELD_A + 1
    stz TAKEN
    rts

; The V-IRQ at line 3, armed at line 0: the DMA starts before line 2.
ArmIrq:
    lda #0
    jsr WaitLine
    lda #3
    sta $4209
    stz $420A
    jsr ArmDma
    lda #$20
    sta $4200
    rts

; NMI on, armed at line 223: the DMA spans the start of line 225.
ArmNmi:
    lda #223
    jsr WaitLine
    jsr ArmDma
    lda #$80
    sta $4200
    rts

; Records the case: A from the handler, or $FFFF when it was not taken by
; the middle of the next frame.
Finish:
    sei
    sep #$20
    rep #$10
    lda #100
    jsr WaitLine
    lda #50
    jsr WaitLine
    stz $4200
    lda $4211
    lda TAKEN
    bne @taken
    lda #$FF
    sta HELD_A
    sta HELD_A + 1
@taken:
    ldx CASE
    rep #$20
    lda HELD_A
    sta RESULTS,x
    sep #$20
    inx
    inx
    stx CASE
    rts

; Both handlers run in the width of the interrupted code.
Irq:
    sta HELD_A
    sep #$20
    lda $4211
    stz $4200
    lda #1
    sta TAKEN
    rti

Nmi:
    sta HELD_A
    sep #$20
    lda $4210
    stz $4200
    lda #1
    sta TAKEN
    rti

.include "header.inc"
