; The idle program as a 64 KiB HiROM image, for the cartridge-type choice.
HEADER_HIROM = 1
.include "spine_idle.s"
