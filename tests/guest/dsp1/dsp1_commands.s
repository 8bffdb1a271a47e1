; DSP-1 on a LoROM board: runs a table of commands through the data register
; ($00:6000) with status polling ($00:7000, bit 7 RQM before every byte) and
; stores every result byte in WRAM from $0000 on:
;   $00 status after reset
;   $01 $00 ($4000, $2000)        $03 $20 ($4000, $4001)
;   $05 $10 (0, 0)                $09 $28 (0, 0, $4000)
;   $0B $0C (0, $1000, $2000)     $0F $04 ($2000, $4000)
;   $80 (no results), then $13 the status once ready again
;   $14 $02 projection set-up (4 words)
;   $1C $0A raster from line 0: three lines of four words, with two frame
;       starts passing after a line and a half; then a byte is written during
;       the fourth line, whose remaining 7 bytes follow at $34
;   $3B the status once ready, $3C $00 ($4000, $4000), $3E the marker $A5.
.p816
.smart
HEADER_CHIP = $03
.include "boot.inc"

DSP_DR = $6000
DSP_SR = $7000
PARAMS = $1000            ; parameter words left of the current command
RESULTS = $1001           ; result words left
COUNT = $1002

; Table rows: command, parameter words, result words, the parameter words.
; $FE stores the status once RQM is set; $FF ends the table.
.macro command code, params, results
    .byte code, params, results
.endmacro

.segment "CODE"
Reset:
    boot_native
    sep #$20
    ldy #$0000
    lda DSP_SR
    sta $0000,y
    iny
    ldx #.loword(Table)
NextRow:
    lda a:$0000,x
    cmp #$FF
    beq Raster
    cmp #$FE
    bne SendCommand
    inx
    jsr StoreStatus
    bra NextRow
SendCommand:
    jsr SendByte
    lda a:$0001,x
    sta PARAMS
    lda a:$0002,x
    sta RESULTS
    inx
    inx
    inx
ParamLoop:
    lda PARAMS
    beq ResultLoop
    lda a:$0000,x
    jsr SendByte
    lda a:$0001,x
    jsr SendByte
    inx
    inx
    dec PARAMS
    bra ParamLoop
ResultLoop:
    lda RESULTS
    beq NextRow
    jsr ReceiveByte
    jsr ReceiveByte
    dec RESULTS
    bra ResultLoop

Raster:
    lda #$0A
    jsr SendByte
    lda #$00
    jsr SendByte
    jsr SendByte           ; line 0
    jsr ReceiveLines       ; a line and a half
    lda $4210              ; then two frame starts pass in the middle of the
@frame1:                   ; raster (the line waits for the program)
    lda $4210
    bpl @frame1
@frame2:
    lda $4210
    bpl @frame2
    jsr ReceiveLines       ; the rest of three lines
    lda #$00
    jsr SendByte           ; a write during the result phase ends the raster
    lda #7
    sta COUNT
LastLine:
    jsr ReceiveByte
    dec COUNT
    bne LastLine
    jsr StoreStatus
    lda #$00               ; $4000 x $4000
    jsr SendByte
    lda #$00
    jsr SendByte
    lda #$40
    jsr SendByte
    lda #$00
    jsr SendByte
    lda #$40
    jsr SendByte
    jsr ReceiveByte
    jsr ReceiveByte
    lda #$A5
    sta $0000,y
Done:
    bra Done

ReceiveLines:
    lda #12
    sta COUNT
@next:
    jsr ReceiveByte
    dec COUNT
    bne @next
    rts

; Waits for RQM, then writes A to the data register.
SendByte:
    pha
@wait:
    lda DSP_SR
    bpl @wait
    pla
    sta DSP_DR
    rts

; Waits for RQM, then stores the next data-register byte.
ReceiveByte:
    lda DSP_SR
    bpl ReceiveByte
    lda DSP_DR
    sta $0000,y
    iny
    rts

StoreStatus:
    lda DSP_SR
    bpl StoreStatus
    sta $0000,y
    iny
    rts

Table:
    command $00, 2, 1
    .word $4000, $2000
    command $20, 2, 1
    .word $4000, $4001
    command $10, 2, 2
    .word $0000, $0000
    command $28, 3, 1
    .word $0000, $0000, $4000
    command $0C, 3, 2
    .word $0000, $1000, $2000
    command $04, 2, 2
    .word $2000, $4000
    command $80, 0, 0
    .byte $FE
    command $02, 7, 4
    .word $0800, $0800, $0100, $0100, $0200, $1000, $2000
    .byte $FF

.include "header.inc"
