; Smallest bootable program: sets up native mode and waits for NMIs, counting
; them at $7E:0010 so a frame driver can be checked against it.
.p816
.smart
.include "boot.inc"

.segment "CODE"
Reset:
    boot_native
    stz $10
    sep #$20
    lda #$80
    sta $4200        ; NMI on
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

.include "header.inc"
