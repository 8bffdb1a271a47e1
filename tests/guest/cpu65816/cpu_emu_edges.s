; Emulation-mode edges of the 65816 on the console. The instructions the
; 65816 added push and pull through the full 16-bit S (a push at S = $0100
; goes on at $00FF, a pull at S = $01FF reads $0200) and put S back in page 1
; when they end; the 6502-era pushes and the interrupt frame wrap inside
; page 1; (dp,X) with DL != 0 takes its pointer's high byte from inside the
; low byte's page. Results land in WRAM from $0300 on, as listed at each step;
; $03FF = $A5 once every step ran. Between the steps S goes back to $01FF,
; where PEA/PLD and PHA/PLB pair up again.
.p816
.smart

RES = $0300
MARK = $C1              ; left at $00FF where only a wide push may overwrite it

.macro stack_at low
    ldx #low
    txs
.endmacro

.segment "CODE"
Reset:
    sei
    stz RES+$17
    lda #MARK
    sta a:$00FF

    ; $0300-$0302: PEA $1234 at S = $0100 -> S low byte $FE, $00FF = $34, $0100 = $12
    stack_at $00
    pea $1234
    tsx
    stx RES+$00
    lda a:$00FF
    sta RES+$01
    lda a:$0100
    sta RES+$02

    ; $0303-$0305: PHD with D = $5678 at S = $0100 -> $FE, $78, $56
    pea $5678
    pld
    stack_at $00
    phd
    tsx
    stx RES+$03
    lda a:$00FF
    sta RES+$04
    lda a:$0100
    sta RES+$05
    stack_at $FF
    pea $0000
    pld

    ; $0306-$0308: PLD at S = $01FF reads $0200/$0201 -> D low $EF, D high $BE, S low $01
    lda #$EF
    sta a:$0200
    lda #$BE
    sta a:$0201
    lda #$11            ; what a page-1 pull would read
    sta a:$0100
    sta a:$0101
    stack_at $FF
    pld
    tsx
    stx RES+$08
    tdc
    sta RES+$06
    xba
    sta RES+$07
    stack_at $FF
    pea $0000
    pld

    ; $0309-$030A: PLB at S = $01FF reads $0200 -> DB $7E, S low $00
    lda #$7E
    sta a:$0200
    stack_at $FF
    plb
    tsx
    stx RES+$0A
    stack_at $FF
    phb
    pla
    sta RES+$09
    lda #$00
    pha
    plb

    ; $030B-$030D: JSL at S = $0100 pushes PB at $0100 and its return address
    ; at $00FF/$00FE, leaving S = $01FD; the routine moves the three bytes to
    ; $0200-$0202 and returns with RTL from S = $01FF, which pulls them there
    ; and leaves S = $0102 -> $FD, $02, $A1 (the RTL came back)
    stack_at $00
    jsl JslTarget
    tsx
    stx RES+$0C
    lda #$A1
    sta RES+$0D

    ; $030E-$0310: JSR (abs,X) at S = $0100 pushes its return address at
    ; $0100/$00FF, leaving S = $01FE; the routine copies $00FF to $01FF so that
    ; RTS, a page-1 pull, finds the address at $01FF/$0100 -> $FE, $00, $A2
    stack_at $00
    jsr (JsrTable,x)
    tsx
    stx RES+$0F
    lda #$A2
    sta RES+$10

    ; $0311-$0313: JSR abs at S = $0100 wraps inside page 1 and leaves $00FF
    ; alone -> $FE, MARK, $A3
    lda #MARK
    sta a:$00FF
    stack_at $00
    jsr JsrAbsTarget
    lda #$A3
    sta RES+$13

    ; $0314-$0316: (dp,X) with D = $011A, dp = $F7, X = $EE: the pointer is
    ; read from $02FF and $0200 ($0420; $0300 would give $FE20). A load of
    ; $47, a decimal ADC $58 + $47 -> $05 with carry, then the carry alone
    ; -> $47, $05, $01; a store leaves $0420 = $6B.
    lda #$20
    sta a:$02FF
    lda #$04
    sta a:$0200
    lda #$47
    sta a:$0420
    stack_at $FF
    pea $011A
    pld
    ldx #$EE
    lda ($F7,x)
    sta RES+$14
    sed
    clc
    lda #$58
    adc ($F7,x)
    sta RES+$15
    lda #$00
    adc #$00
    sta RES+$16
    cld
    lda #$6B
    sta ($F7,x)
    stack_at $FF
    pea $0000
    pld

    ; $0317-$0319: an NMI taken at S = $0100 pushes its frame inside page 1
    ; (S = $01FD in the handler, $00FF untouched) and RTI pulls it back
    ; -> $01, $FD, MARK
    lda #MARK
    sta a:$00FF
    stack_at $00
    lda #$80
    sta $4200
WaitNmi:
    lda RES+$17
    beq WaitNmi
    stz $4200
    lda #$A5
    sta $03FF
Done:
    bra Done

Nmi:
    tsx
    stx RES+$18
    lda a:$00FF
    sta RES+$19
    lda #$01
    sta RES+$17
    lda $4210
    rti

JslTarget:
    tsx
    stx RES+$0B
    lda a:$00FE
    sta a:$0200
    lda a:$00FF
    sta a:$0201
    lda a:$0100
    sta a:$0202
    stack_at $FF
    rtl

JsrTarget:
    tsx
    stx RES+$0E
    lda a:$00FF
    sta a:$01FF
    rts

JsrAbsTarget:
    tsx
    stx RES+$11
    lda a:$00FF
    sta RES+$12
    rts

JsrTable:
    .word JsrTarget

.include "header.inc"
