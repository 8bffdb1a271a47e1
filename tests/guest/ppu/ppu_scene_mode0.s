; Mode 0: four 2-bpp layers with their own palettes and scrolls, a 64x32
; map on BG1 and a size-4 mosaic on BG2.
.p816
.smart
.include "ppu_scene.inc"

.segment "CODE"
    scene_program SceneRegs

.segment "RODATA"
SceneRegs:
    .byte $05, $00, $06, $32, $07, $41, $08, $44, $09, $48, $0A, $4C, $0B, $11, $0C, $11
    .byte $0D, $C8, $0D, $00, $0F, $03, $0F, $00, $10, $05, $10, $00, $11, $09, $11, $00
    .byte $13, $11, $13, $00, $14, $02, $14, $00, $2C, $0F, $00, $0F, $FF, $FF

.include "header.inc"
