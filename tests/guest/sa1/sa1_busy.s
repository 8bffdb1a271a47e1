; SA-1 cartridge with both CPUs busy all the time: the SA-1 multiplies and
; stores products in I-RAM without pause; the S-CPU counts at $7E:0010 and
; reads the SA-1's latest product from I-RAM, never waiting.
.p816
.smart
HEADER_SA1 = 1
.include "boot.inc"
.include "sa1.inc"

.segment "CODE"
Reset:
    boot_native
    stz $10
    sep #$20
    sa1_release Sa1Busy
    rep #$20
Busy:
    inc $10
    lda $3000
    sta $12
    bra Busy

Sa1Busy:
    sa1_entry
    stz $2250            ; MCNT: multiply
    rep #$30
    ldx #$0000
Sa1Loop:
    stx $2251
    txa
    eor #$5A5A
    sta $2253            ; starts the multiply
    lda $2306
    sta $3000
    inx
    bra Sa1Loop

.include "header.inc"
