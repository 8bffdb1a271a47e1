; Sprite size select 7: 16x32 small, 32x32 large.
.p816
.smart
RECT_SIZE = 7
.include "ppu_sprites_rect.inc"
