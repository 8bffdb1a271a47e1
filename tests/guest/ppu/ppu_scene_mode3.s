; Mode 3: BG1 at 8 bits per pixel with direct colour on, BG2 at 4 bits
; per pixel behind it.
.p816
.smart
.include "ppu_scene.inc"

.segment "CODE"
    scene_program SceneRegs

.segment "RODATA"
SceneRegs:
    .byte $05, $03, $07, $4C, $08, $40, $0B, $02, $0C, $00, $2C, $03, $30, $01, $00, $0F
    .byte $FF, $FF

.include "header.inc"
