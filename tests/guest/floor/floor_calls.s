; Calls routines that the test links compiled bodies for. Each routine here
; is the interpreted fallback and leaves its own marker, so the test can tell
; which one ran. Markers: $30 JSR body, $31 JSR fallback, $32 inline bytes
; body, $33 inline fallback, $34 JSL body, $35 JSL fallback, $36 reached the
; end of the calls, $37 value seen after the inline call.
.p816
.smart

.segment "CODE"
Reset:
    jmp Main
    .res $0100 - 3
; $8100
RoutineJsr:
    lda #$55
    sta $31
    rts
    .res $0100 - 5
; $8200
RoutineInline:
    lda #$55
    sta $33
    rts
    .res $0100 - 5
; $8300
RoutineJsl:
    lda #$55
    sta $35
    rtl
    .res $0100 - 5
Main:
    sei
    clc
    xce
    rep #$10
    ldx #$1FFF
    txs
    sep #$20
    jsr RoutineJsr
    jsr RoutineInline
    .byte $EA, $EA   ; consumed by the compiled body
    lda #$77
    sta $37
    jsl RoutineJsl
    lda #$01
    sta $36
Done:
    wai
    bra Done

.include "header.inc"
