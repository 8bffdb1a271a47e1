; Battery-save counter of another step: it adds sixteen to battery RAM
; byte 0 where battery_count adds one. Beside battery_count it stands for a
; second copy of the game that plays on from the same save: the two copies'
; saves hold values of their own, so each can be followed.
BATTERY_STEP = 16
.include "battery_count.inc"
