; Colour math add with half: BG1 on the main screen, BG2 on the sub
; screen, math prevented inside the colour window (x 0-99), brightness 12.
.p816
.smart
.include "ppu_scene.inc"

.segment "CODE"
    scene_program SceneRegs

.segment "RODATA"
SceneRegs:
    .byte $05, $01, $07, $40, $08, $44, $0B, $00, $26, $00, $27, $63, $25, $20, $2C, $01
    .byte $2D, $02, $30, $22, $31, $61, $32, $84, $00, $0C, $FF, $FF

.include "header.inc"
