; SA-1 cartridge whose SA-1 program spins on BRA * from its release on. The
; S-CPU counts NMIs at $7E:0010, so each frame's length shows in the count.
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
    sa1_release Sa1Spin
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
