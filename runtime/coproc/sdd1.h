/* S-DD1: the memory controller that maps the ROM in 1 MB blocks through the
 * bank registers $4804-$4807, the decompression channels that DMA transfers
 * and S-CPU reads pull bytes from, the decompressor itself and the chip's
 * save-state section. The chip runs nothing on the master clock; the
 * cartridge bus and the DMA unit decide when to come here. */
#ifndef TALVEX_COPROC_SDD1_H
#define TALVEX_COPROC_SDD1_H

#include <stdbool.h>
#include <stdint.h>

#include "base/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SDD1_STATE_BYTES = 118, SDD1_MAX_TRANSFER_BYTES = 65536 };

/* One DMA channel's decompression: armed by the DMA unit at the start of a
 * transfer, decompressed at its first byte. */
typedef struct Sdd1DmaChannel {
    uint8_t armed;
    uint32_t source_address;  /* 24 bits used */
    uint32_t current_address; /* where the next decompression starts */
    uint32_t remaining;       /* bytes the transfer still takes */
    uint8_t decompressed;
    uint8_t *buffer; /* owned */
    uint32_t buffer_size;
    uint32_t read_position;
} Sdd1DmaChannel;

/* One channel's S-CPU read window: the A-bus address and length the CPU
 * wrote to $43x2-$43x6, so reads of that address are served decompressed. */
typedef struct Sdd1CpuRead {
    uint32_t address; /* shadow of $43x2-$43x4 */
    uint16_t length;  /* shadow of $43x5/$43x6; 0 means 65536 */
    uint8_t active;
    uint8_t *buffer; /* owned */
    uint32_t buffer_size;
    uint32_t read_position;
} Sdd1CpuRead;

typedef struct Sdd1State {
    uint8_t r4800;   /* channels whose transfers are decompressed */
    uint8_t r4801;   /* decompression enabled for the channel's next transfer */
    uint8_t bank[4]; /* $4804-$4807: bits 0-3 the 1 MB block, bit 7 the fold bit */
    const uint8_t *rom; /* not owned */
    uint32_t rom_size;
    Sdd1DmaChannel dma[8];
    Sdd1CpuRead cpu_read[8];
} Sdd1State;

/* Reads the compressed byte at a 24-bit address. */
typedef uint8_t (*Sdd1ByteSource)(void *context, uint32_t address);

/* State of one decompression; lives only while it runs. */
typedef struct Sdd1Decompressor {
    Sdd1ByteSource read;
    void *context;
    uint32_t address;     /* 24-bit: the byte the next codeword starts in */
    uint8_t bit_position; /* 0-7 within that byte */
    uint8_t mps_count[8];     /* per bit generator */
    uint8_t lps_indicator[8]; /* per bit generator */
    uint8_t context_status[32];
    uint8_t context_mps[32];
    uint8_t bitplane_type; /* header bits 6-7, as $00/$40/$80/$C0 */
    uint8_t context_type;  /* header bits 4-5, as $00/$10/$20/$30 */
    uint8_t bitplane;      /* 0-7 */
    uint16_t previous_bits[8];
    uint16_t bit_number;
    uint16_t output_length;
    bool debug; /* TALVEX_SDD1_DEBUG, taken once at the start */
} Sdd1Decompressor;

/* Record over a ROM image it does not own; null when out of memory. */
Sdd1State *sdd1_create(const uint8_t *rom, uint32_t rom_size);
void sdd1_destroy(Sdd1State *s);
void sdd1_reset(Sdd1State *s);
/* The 118-byte section; buffers and the CPU read windows are not saved. */
void sdd1_serialize(Sdd1State *s, StateStream *stream);

/* $4800-$4807 by the low 4 bits; offsets with bit 3 set read 0 and ignore writes. */
uint8_t sdd1_read_register(const Sdd1State *s, uint16_t address);
void sdd1_write_register(Sdd1State *s, uint16_t address, uint8_t value);

/* ROM offset for $8000-$FFFF of banks with bit 6 clear (fold bits of $4805
 * and $4807 applied), or -1. */
int32_t sdd1_rom_offset(const Sdd1State *s, uint8_t bank, uint16_t address);
/* Offset of a 24-bit address through the bank register of its 1 MB block. */
uint32_t sdd1_mmc_map(const Sdd1State *s, uint32_t address);
/* That offset, or -1 when it lies past the image; TALVEX_MMC_MAP traces it. */
int32_t sdd1_mmc_map_logged(const Sdd1State *s, uint32_t address);
/* ROM byte through the bank registers; 0 past the image. */
uint8_t sdd1_bus_read(const Sdd1State *s, uint32_t address);

/* Shadow of an S-CPU write to $4300-$437F. */
void sdd1_channel_write(Sdd1State *s, uint16_t address, uint8_t value);
/* The DMA unit starts a transfer of count bytes (0 means 65536) on a channel. */
void sdd1_arm_channel(Sdd1State *s, int channel, uint32_t source, uint16_t count);
bool sdd1_channel_armed(const Sdd1State *s, int channel);
/* Next byte of an armed channel's transfer (0 when there is none). */
uint8_t sdd1_dma_decompress(Sdd1State *s, int channel);
/* Serves an S-CPU read at a channel's shadowed address; false leaves the
 * read to the ROM. */
bool sdd1_cpu_read(Sdd1State *s, uint32_t address, uint8_t *out);

/* The decompressor, over any byte source. sdd1_decompress writes exactly
 * length bytes (0 means 65536). */
void sdd1_decompress_init(Sdd1Decompressor *d, Sdd1ByteSource read, void *context, uint32_t address);
void sdd1_decompress(Sdd1Decompressor *d, uint8_t *out, uint32_t length);

/* Forgets the cached debug switches and the capped message counts. */
void sdd1_diagnostics_reset(void);

#ifdef __cplusplus
}
#endif

#endif
