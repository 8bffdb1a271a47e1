; SA-1 cartridge: the S-CPU points CRV at the SA-1 program and releases it
; through CCNT. The SA-1 multiplies 1234 by -567, stores the product in
; I-RAM, posts message 5 through SCNT and stops. The S-CPU waits for the
; message, then copies $2300 and the product to WRAM $0000-$0004.
.p816
.smart
HEADER_SA1 = 1
.include "boot.inc"
.include "sa1.inc"

.segment "CODE"
Reset:
    boot_native
    sep #$20
    sa1_release Sa1Main
    sa1_wait_message 5
    lda $2300
    sta $00
    ldx #$0000
CopyProduct:
    lda $3000,x
    sta $01,x
    inx
    cpx #$0004
    bne CopyProduct
Done:
    wai                  ; nothing wakes it: the frames pass idle
    bra Done

; Runs on the SA-1 from its reset, in emulation mode.
Sa1Main:
    clc
    xce
    sep #$30
    lda #$FF
    sta $222A            ; CIWP: the SA-1 may write all of I-RAM
    stz $2250            ; MCNT: multiply
    lda #<1234
    sta $2251
    lda #>1234
    sta $2252
    lda #<(-567)
    sta $2253
    lda #>(-567)
    sta $2254            ; MB high byte starts the multiply
    rep #$20
    lda $2306
    sta $3000
    lda $2308
    sta $3002
    sep #$20
    lda #$05
    sta $2209            ; SCNT: message 5 to the S-CPU
    stp

.include "header.inc"
