; SA-1 cartridge whose SA-1 program spins on BRA * from its release on. The
; S-CPU counts NMIs at $7E:0010, so each frame's length shows in the count.
.p816
.smart
HEADER_SA1 = 1
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $10
    sep #$20
    lda #<Sa1Spin
    sta $2203            ; CRV low
    lda #>Sa1Spin
    sta $2204            ; CRV high
    stz $2200            ; CCNT: release the SA-1
    lda #$80
    sta $4200            ; NMI on
    cli
Idle:
    wai
    bra Idle

Nmi:
    rep #$20
    inc $10
    sep #$20
    lda $4210
    rti

Sa1Spin:
    bra Sa1Spin

.include "header.inc"
