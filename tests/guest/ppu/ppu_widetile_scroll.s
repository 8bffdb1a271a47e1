; Scrolling program for the wide-tilemap cache: BG1 (mode 1, 4 bpp, 8x8
; tiles, one 32-column map at VRAM $0000, characters at $1000) shows world
; column W as solid tile W mod 7 + 1 (colours 1-7). From the second vertical
; blank on, every NMI scrolls 8 pixels right (f at $0010, BG1HOFS = 8f) and
; rewrites map column (f + 31) & 31 with world column f + 31, the column
; entering on the right, so the VRAM map wraps over the columns passed.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$80
    sta $2100            ; forced blank
    stz $2121
    ldx #0
Pal:
    lda Palette,x
    sta $2122
    inx
    cpx #16
    bne Pal
    lda #$80
    sta $2115            ; step after the high byte
    rep #$20
    lda #$1000
    sta $2116
    sep #$20
    ldy #0               ; 4 plane bytes per tile
TileLoop:
    ldx #8
@planes01:
    lda Planes,y
    sta $2118
    lda Planes+1,y
    sta $2119
    dex
    bne @planes01
    ldx #8
@planes23:
    lda Planes+2,y
    sta $2118
    lda Planes+3,y
    sta $2119
    dex
    bne @planes23
    iny
    iny
    iny
    iny
    cpy #32
    bne TileLoop
    lda #$81
    sta $2115            ; step 32 words after the high byte: one column
    stz $12              ; world column mod 7
    ldx #0
ColumnLoop:
    stx $2116
    jsr WriteColumn
    inx
    cpx #32
    bne ColumnLoop
    lda #$01
    sta $2105            ; mode 1
    stz $2107            ; BG1 map at $0000, 32 x 32
    sta $210B            ; BG1 characters at $1000
    sta $212C            ; BG1 on the main screen
    stz $210D
    stz $210D
    stz $210E
    stz $210E
    stz $14              ; no NMI seen yet
    rep #$20
    stz $10
    sep #$20
    lda #$0F
    sta $2100
    lda #$80
    sta $4200            ; NMI on
Main:
    wai
    bra Main

; 32 words of tile ($12 + 1), then $12 = ($12 + 1) mod 7.
WriteColumn:
    lda $12
    inc a
    ldy #32
@word:
    sta $2118
    stz $2119
    dey
    bne @word
    lda $12
    inc a
    cmp #7
    bne @keep
    lda #0
@keep:
    sta $12
    rts

Nmi:
    rep #$30
    pha
    phx
    phy
    sep #$20
    lda $4210
    lda $14
    bne @scroll
    inc $14              ; the first NMI only marks that set-up is over
    bra @done
@scroll:
    rep #$20
    inc $10
    lda $10
    asl a
    asl a
    asl a
    sep #$20
    sta $210D
    xba
    sta $210D
    rep #$20
    lda $10
    clc
    adc #31
    and #31
    tax
    sep #$20
    stx $2116
    jsr WriteColumn
@done:
    rep #$30
    ply
    plx
    pla
    rti

Palette:
    .word $0000, $001F, $03E0, $7C00, $03FF, $7C1F, $7FE0, $7FFF
Planes:                  ; planes 0-3 of a solid tile of colour n, n = 0-7
    .byte $00, $00, $00, $00
    .byte $FF, $00, $00, $00
    .byte $00, $FF, $00, $00
    .byte $FF, $FF, $00, $00
    .byte $00, $00, $FF, $00
    .byte $FF, $00, $FF, $00
    .byte $00, $FF, $FF, $00
    .byte $FF, $FF, $FF, $00

.include "header.inc"
