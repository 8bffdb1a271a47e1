; Colour math add with half where the colour window clips the main screen to
; black: BG1 on the main screen, BG2 on the sub screen, colour window 1 over
; x 64-191 clipping inside, CGADSUB adding with half for BG1 and the
; backdrop, fixed colour (16, 0, 8). Inside the window each pixel is its
; addend at full strength (the sub colour, or the fixed colour where the sub
; screen shows its backdrop); outside it is (main + sub) / 2.
.p816
.smart
.include "ppu_scene.inc"

.segment "CODE"
    scene_program SceneRegs

.segment "RODATA"
SceneRegs:
    .byte $05, $01, $07, $40, $08, $44, $0B, $00, $26, $40, $27, $BF, $25, $20, $2C, $01
    .byte $2D, $02, $30, $82, $31, $61, $32, $30, $32, $88, $00, $0F, $FF, $FF

.include "header.inc"
