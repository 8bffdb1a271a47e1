; S-DD1 cartridge: DMA transfers from banks $C0-$FF into WRAM through the
; data port $2180. The test places compressed blocks in the image: 512 bytes
; at $C0:8000 (ROM $8000) and 65,536 bytes at $C1:0000 (ROM $10000).
;   1. $4800 = $4801 = $01, 512 bytes to $7E:2000; $4801 is then stored at $0010.
;   2. $4801 = $01 again, count 0 (65,536 bytes) to $7F:0000; $4801 at $0011.
;   3. $4801 = $00, 16 bytes from $C0:8000 to $7E:0100: the raw ROM bytes.
; $0000 = $01 marks the end.
.p816
.smart
HEADER_CHIP = $43
.include "boot.inc"

.macro wram_port bank, address
    lda #<(address)
    sta $2181
    lda #>(address)
    sta $2182
    lda #bank
    sta $2183
.endmacro

; Channel 0, A bus to $2180, incrementing, one register.
.macro dma_from bank, address, count
    stz $4300
    lda #$80
    sta $4301
    lda #<(address)
    sta $4302
    lda #>(address)
    sta $4303
    lda #bank
    sta $4304
    lda #<(count)
    sta $4305
    lda #>(count)
    sta $4306
    lda #$01
    sta $420B
.endmacro

.segment "CODE"
Reset:
    boot_native
    sep #$20
    stz $00
    lda #$01
    sta $4800
    sta $4801
    wram_port 0, $2000
    dma_from $C0, $8000, 512
    lda $4801
    sta $10

    lda #$01
    sta $4801
    wram_port 1, $0000
    dma_from $C1, $0000, 0
    lda $4801
    sta $11

    stz $4801
    wram_port 0, $0100
    dma_from $C0, $8000, 16

    lda #$01
    sta $00
Done:
    wai                  ; nothing wakes it: the frames pass idle
    bra Done

.include "header.inc"
