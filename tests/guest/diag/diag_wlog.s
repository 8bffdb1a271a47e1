; Write-log program: every frame stores $07 at $7E:0008, $12 at $7E:0010, $05
; at $00:0011 (the bank-0 mirror of WRAM) and the word $3412 at $7E:0020,
; then waits for the next vertical blank.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    lda #$81
    sta $4200            ; NMI and auto-joypad on
MainLoop:
    sep #$20
    lda #$07
    sta f:$7E0008
    lda #$12
    sta f:$7E0010
    lda #$05
    sta a:$0011
    rep #$20
    lda #$3412
    sta f:$7E0020
    wai
    bra MainLoop

Nmi:
    sep #$20
    lda $4210            ; acknowledge NMI
    rti

.include "header.inc"
