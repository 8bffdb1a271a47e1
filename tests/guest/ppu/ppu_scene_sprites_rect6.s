; Sprite size select 6: 16x32 small, 32x64 large.
.p816
.smart
RECT_SIZE = 6
.include "ppu_sprites_rect.inc"
