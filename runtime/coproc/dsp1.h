/* DSP-1 math coprocessor (cartridge types 5 and 6): the chip record, the
 * S-CPU's data and status registers, the built-in (HLE) command protocol with
 * its busy delays, the uPD77C25 clock, the host and timing traces and the
 * save-state section. The fixed-point arithmetic of the built-in commands is
 * in dsp1_math.cpp, the firmware interpreter (LLE) in dsp1_lle.cpp. The
 * cartridge bus is the only caller and runs the chip before every access. */
#ifndef TALVEX_COPROC_DSP1_H
#define TALVEX_COPROC_DSP1_H

#include <stddef.h>
#include <stdint.h>

#include "base/state_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DSP1_PROGRAM_WORDS = 2048, /* 24-bit instructions */
    DSP1_DATA_ROM_WORDS = 1024,
    DSP1_DATA_RAM_WORDS = 256,
    DSP1_STACK_DEPTH = 16,
    DSP1_TRACE_ENTRIES = 32,
    DSP1_STATE_BYTES = 716,
    DSP1_HLE_BLOCK_BYTES = 104,
    /* Firmware file: 2048 program words of 3 bytes, then 1024 data words of
     * 2 bytes, least significant byte first. */
    DSP1_FIRMWARE_BYTES = DSP1_PROGRAM_WORDS * 3 + DSP1_DATA_ROM_WORDS * 2,
};

/* DSP clock: 7.6 MHz against the 21.477272 MHz master clock. */
#define DSP1_CLOCK_NUMERATOR 7600000ull
#define DSP1_CLOCK_DENOMINATOR 21477272ull

/* The status flag bytes, in their saved order. */
enum Dsp1Flag {
    DSP1_P0 = 0,
    DSP1_P1,
    DSP1_EI,
    DSP1_SIC,
    DSP1_SOC,
    DSP1_DRC,  /* data register is 8-bit */
    DSP1_DMA,
    DSP1_DRS,  /* which byte of a 16-bit transfer comes next */
    DSP1_USF0,
    DSP1_USF1,
    DSP1_RQM,  /* request for master: the chip waits for the S-CPU */
    DSP1_SIACK,
    DSP1_SOACK,
    DSP1_FLAG_SPARE,
    DSP1_FLAG_COUNT
};

/* Accumulator flags, in their saved order. */
enum { DSP1_OV0 = 0, DSP1_OV1, DSP1_Z, DSP1_C, DSP1_S0, DSP1_S1, DSP1_ALU_FLAG_COUNT };

/* HLE phases. */
enum { DSP1_PHASE_IDLE = 0, DSP1_PHASE_INPUT = 1, DSP1_PHASE_OUTPUT = 2, DSP1_PHASE_STOPPED = 3 };

/* The projection state of the built-in arithmetic (38 bytes). Mantissas are
 * Q15; exponents are powers of two. */
typedef struct Dsp1Projection {
    int16_t sa, ca;           /* sine and cosine of the azimuth */
    int16_t sz, cz;           /* sine and cosine of the zenith angle */
    int16_t nx, ny, nz;       /* view normal */
    int16_t gx, gy, gz;       /* screen point */
    int16_t screen_mantissa, screen_exponent;
    int16_t screen_distance;  /* added as an unsigned value */
    int16_t plane_mantissa, plane_exponent;
    int16_t vertical_offset;
    int16_t secant_mantissa, secant_exponent;
    uint8_t valid;
    uint8_t padding;
} Dsp1Projection;

/* The built-in command machine, saved byte for byte as laid out here
 * (little-endian words). */
typedef struct Dsp1HleBlock {
    Dsp1Projection projection;  /* 0 */
    uint16_t params[7];         /* 38 */
    uint16_t results[4];        /* 52 */
    uint8_t phase;              /* 60: DSP1_PHASE_* */
    uint8_t command;            /* 61 */
    uint8_t param_count;        /* 62: words */
    uint8_t result_count;       /* 63: words */
    uint8_t param_index;        /* 64: bytes */
    uint8_t result_index;       /* 65: bytes */
    uint8_t written_in_output;  /* 66: the S-CPU wrote during the result phase */
    uint8_t stopped_command;    /* 67 */
    uint32_t busy_delay;        /* 68: DSP cycles until RQM is set */
    uint16_t last_setup[7];     /* 72: parameters of the last command $02 */
    uint8_t padding0[2];        /* 86 */
    uint64_t last_access_clock; /* 88 */
    uint8_t countdown_armed;    /* 96 */
    uint8_t padding1[7];        /* 97 */
} Dsp1HleBlock;

typedef struct Dsp1TraceEntry {
    uint64_t clock;
    uint8_t value;
    uint8_t write;
    uint8_t status;  /* RQM << 7 | DRS << 4 | DRC << 2 */
    uint8_t phase;
    uint8_t command;
    uint8_t param_index;
    uint8_t result_index;
} Dsp1TraceEntry;

/* Firmware timing trace: the command in flight and its host transfers. */
typedef struct Dsp1TimingTrace {
    uint64_t stage_start;  /* instruction count at the last transfer */
    uint8_t command;
    uint16_t stage;        /* transfers since the command byte */
    uint16_t words[7];
    uint8_t word_count;
} Dsp1TimingTrace;

typedef struct Dsp1State {
    uint32_t program_rom[DSP1_PROGRAM_WORDS];
    uint16_t data_rom[DSP1_DATA_ROM_WORDS];
    uint16_t data_ram[DSP1_DATA_RAM_WORDS];
    uint16_t stack[DSP1_STACK_DEPTH];
    uint16_t pc, rp, dp;  /* 11, 10 and 8 bits */
    uint8_t sp;           /* 4 bits */
    uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;
    uint8_t flags[DSP1_FLAG_COUNT];            /* Dsp1Flag */
    uint8_t flags_a[DSP1_ALU_FLAG_COUNT];      /* OV0 OV1 Z C S0 S1 */
    uint8_t flags_b[DSP1_ALU_FLAG_COUNT];
    uint32_t firmware_present;
    uint32_t hle_mode;
    uint32_t firmware_missing_count;
    uint32_t run_guard;
    uint64_t clock_position;  /* master clock reached */
    uint32_t clock_remainder; /* below DSP1_CLOCK_DENOMINATOR */
    int64_t cycle_budget;     /* DSP cycles granted, not yet run (LLE) */
    uint64_t instruction_count;
    Dsp1TimingTrace timing;
    Dsp1TraceEntry trace[DSP1_TRACE_ENTRIES];
    uint64_t trace_count;
    Dsp1HleBlock hle;
} Dsp1State;

/* Creates a reset record; hle non-zero selects the built-in commands, zero
 * the firmware interpreter (which needs dsp1_load_firmware). Null when out of
 * memory. The mode never changes afterwards. */
Dsp1State *dsp1_create(int hle);
void dsp1_destroy(Dsp1State *s);

/* Splits a firmware image of DSP1_FIRMWARE_BYTES into the program and data
 * ROMs and marks the firmware present. Returns 0 (nothing changed) for any
 * other size. The firmware stays across resets and is never saved. */
int dsp1_load_firmware(Dsp1State *s, const uint8_t *image, size_t size);
/* Finds and loads the firmware the user supplies: the file TALVEX_DSP1_ROM
 * names, else dsp1b.rom, then dsp1.rom beside the executable. A file that
 * exists but cannot be used gets a "[dsp1]" line naming it and the expected
 * size. Returns 1 when firmware was loaded. */
int dsp1_find_firmware(Dsp1State *s);

/* Every function below accepts a null record (a read then returns 0). */
void dsp1_reset(Dsp1State *s);
/* The 716-byte save-state section, either direction. */
void dsp1_serialize(Dsp1State *s, StateStream *stream);
/* Brings the chip to master clock t. */
void dsp1_run_to_clock(Dsp1State *s, uint64_t t);
/* The S-CPU's registers: select 0 data register, 1 status register (read
 * only; writes to it are ignored). */
uint8_t dsp1_read(Dsp1State *s, int select);
void dsp1_write(Dsp1State *s, int select, uint8_t value);

/* The status register as a 16-bit value; the S-CPU reads its high byte. */
uint16_t dsp1_pack_sr(const Dsp1State *s);

/* Internal pieces, exposed for the tests. */
/* Parameter and result words of a built-in command; 0 for unknown codes. */
int dsp1_hle_word_counts(uint8_t command, int *params, int *results);
/* Busy delay in DSP cycles after the last parameter byte of the current command. */
uint32_t dsp1_hle_command_delay(const Dsp1State *s);
void dsp1_hle_stop(Dsp1State *s, uint8_t command);
/* Switches read once per process start over (tests). */
void dsp1_switches_reset(void);
/* Firmware timing trace (TALVEX_DSP1_TIMING_TRACE = "1"): a host transfer
 * advances the stage; the interpreter reports when the chip raises RQM. */
int dsp1_timing_trace_enabled(void);
void dsp1_timing_trace_stage(Dsp1State *s);
void dsp1_timing_trace_report(const Dsp1State *s);
/* Prints the runaway-loop message the first time in the process; 1 when it did. */
int dsp1_sync_guard_report_once(void);

/* The built-in arithmetic. dsp1_hle_compute returns 1 and the result count,
 * or 0 on failure (unknown command, wrong parameter count, too little room,
 * a missing buffer, or a command-specific failure). */
int dsp1_hle_compute(Dsp1Projection *projection, uint8_t command, const uint16_t *params, int param_count,
                     uint16_t *results, int room, int *result_count);
void dsp1_hle_clear_projection(Dsp1Projection *projection);
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
int16_t dsp1_sin_coarse(int16_t angle);
void dsp1_inverse(int16_t mantissa, int16_t exponent, int16_t *out_mantissa, int16_t *out_exponent);
void dsp1_normalize(int16_t value, int16_t exponent, int16_t *out_mantissa, int16_t *out_exponent);
int16_t dsp1_sqrt_node(int node);

/* The firmware interpreter: runs while the cycle budget lasts. */
void dsp1_lle_run(Dsp1State *s);
/* Sets M and N from K and L (the multiplier; a loaded state gets them too). */
void dsp1_lle_multiply(Dsp1State *s);

#ifdef __cplusplus
}
#endif

#endif
