/* General DMA and HDMA: the eight channel records behind $4300-$437F, the
 * $420B/$420C starts, byte transfers between the A bus and the B bus, the
 * per-line HDMA table walk and the DMA section of a state image. Charging the
 * time of a general DMA and calling the HDMA points belong to the timing code. */
#ifndef TALVEX_CORE_DMA_H
#define TALVEX_CORE_DMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct StateStream StateStream;

/* One channel. The state image copies the eight records byte for byte, so
 * the layout (26 bytes, little-endian words) is fixed; see the asserts. */
typedef struct DmaChannel {
    uint8_t b_address;      /* $43x1 */
    uint8_t spare0;
    uint16_t a_address;     /* $43x2/$43x3 */
    uint8_t a_bank;         /* $43x4 */
    uint8_t spare1;
    uint16_t count;         /* $43x5/$43x6: byte count, or the HDMA indirect address */
    uint8_t indirect_bank;  /* $43x7 */
    uint8_t spare2;
    uint16_t table_address; /* $43x8/$43x9 */
    uint8_t line_counter;   /* $43xA */
    uint8_t spare_register; /* $43xB and $43xF */
    uint8_t gdma_enabled;   /* from $420B */
    uint8_t hdma_enabled;   /* from $420C */
    uint8_t mode;           /* $43x0 bits 0-2 */
    uint8_t fixed;          /* $43x0 bit 3 */
    uint8_t decrement;      /* $43x0 bit 4 */
    uint8_t indirect;       /* $43x0 bit 6 */
    uint8_t from_b;         /* $43x0 bit 7: direction B bus to A bus */
    uint8_t bit5;           /* $43x0 bit 5, kept only for reads */
    uint8_t do_transfer;    /* HDMA transfers on this line */
    uint8_t terminated;     /* HDMA read a line counter of 0 */
    uint8_t position;       /* general DMA: position 0-3 in the B-bus pattern */
    uint8_t spare3;
} DmaChannel;

typedef struct Dma {
    Snes *snes;
    uint8_t hdma_pending; /* channels enabled by $420C this frame, not yet initialised */
    uint8_t spare;
    DmaChannel channel[8];
    uint32_t dma_wait; /* orders the general-DMA steps; the time is charged up front */
    uint8_t dma_active;
} Dma;

#ifdef __cplusplus
#define TALVEX_DMA_ASSERT static_assert
#else
#define TALVEX_DMA_ASSERT _Static_assert
#endif
TALVEX_DMA_ASSERT(sizeof(DmaChannel) == 26, "a DMA channel record is 26 bytes");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, count) == 6, "DMA channel layout");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, table_address) == 10, "DMA channel layout");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, gdma_enabled) == 14, "DMA channel layout");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, mode) == 16, "DMA channel layout");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, do_transfer) == 22, "DMA channel layout");
TALVEX_DMA_ASSERT(offsetof(DmaChannel, position) == 24, "DMA channel layout");
#undef TALVEX_DMA_ASSERT

#define DMA_NO_HDMA_POINT UINT64_MAX

enum {
    DMA_SECTION_BYTES = 222,        /* the DMA section of a state image */
    DMA_SECTION_LEGACY_BYTES = 216, /* older images */
};

Dma *dma_create(Snes *snes);
void dma_destroy(Dma *dma);
void dma_reset(Dma *dma);

/* $4300-$437F: channel = address bits 4-6, register = bits 0-3. */
uint8_t dma_reg_read(Dma *dma, uint16_t address);
void dma_reg_write(Dma *dma, uint16_t address, uint8_t value);

/* The $420B (hdma = 0) or $420C (hdma = 1) write. */
void dma_run(Dma *dma, uint8_t value, int hdma);
/* Master clocks of the general DMA that a $420B write of value starts, when
 * the first HDMA point (a frame's HDMA start or a line's HDMA transfer) lies
 * to_hdma_point clocks ahead (DMA_NO_HDMA_POINT: none within reach). HDMA
 * takes priority: at that point every channel that is also HDMA-enabled
 * stops its general DMA, mid-way or before its turn, and moves no further
 * bytes. The next general DMA (dma_run and dma_step) keeps to that limit. */
uint64_t dma_general_cost(Dma *dma, uint8_t value, uint64_t to_hdma_point);
/* One general-DMA step; true while work or wait is left, false when idle. */
int dma_step(Dma *dma);
/* One byte between A bus (bank:address) and B bus ($21xx); from_b selects B to A. */
void dma_transfer_unit(Dma *dma, uint16_t address, uint8_t bank, uint8_t b_address, int from_b,
                       int channel);

void hdma_init_frame(Dma *dma);
void hdma_run_line(Dma *dma);
uint8_t dma_get_hdma_pending(const Dma *dma);
void dma_set_hdma_pending(Dma *dma, uint8_t mask);

/* Byte count of channel 0-7 as the $43x5/$43x6 registers hold it. */
uint16_t dma_channel_count(const Dma *dma, int channel);

/* The 222-byte DMA section; loads also accept the older 216-byte form. */
void dma_save_load(Dma *dma, StateStream *stream);

/* TALVEX_DMA_DEBUG set (any value), read once. */
int dma_debug_enabled(void);
/* Forgets the cached switch and the one-time and capped diagnostic counts. */
void dma_diagnostics_reset(void);

#ifdef __cplusplus
}
#endif

#endif
