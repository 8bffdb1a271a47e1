; Battery-save counter: at reset it reads battery RAM byte 0, adds one and
; fills the whole 8 KiB of battery RAM with that value, then idles. A save
; is one value, so every save's line of descent can be followed across
; runs: the value a run writes is the value it loaded plus one.
BATTERY_STEP = 1
.include "battery_count.inc"
