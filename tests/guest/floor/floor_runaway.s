; A loop that changes X forever without writing anything: only the step cap
; stops it.
.p816
.smart

.segment "CODE"
Reset:
    sei
    clc
    xce
    rep #$10
Spin:
    inx
    bra Spin

.include "header.inc"
