/* SPC700 sound CPU: register record and an interpreter that runs one whole
 * instruction per call and returns its clock count. Memory goes through the
 * bus callbacks (the APU bridge's I/O page and boot ROM, or a flat test bus);
 * counting the clocks down belongs to the APU stepper. */
#ifndef TALVEX_APU_SPC700_H
#define TALVEX_APU_SPC700_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

typedef uint8_t (*SpcBusRead)(void *bus, uint16_t address);
typedef void (*SpcBusWrite)(void *bus, uint16_t address, uint8_t value);

typedef struct Spc700 {
    /* The bus the core runs on: the APU bridge passes itself and its
     * spc_bus_read / spc_bus_write; tests pass a flat 64 KiB memory. */
    void *bus;
    SpcBusRead read;
    SpcBusWrite write;
    uint8_t a, x, y, sp;
    uint16_t pc;
    uint8_t c, z, v, n, i, h, p, b; /* one byte per flag, 0 or 1 */
    uint8_t stopped;                 /* SLEEP or STOP ran; only a reset clears it */
    uint8_t cycles;                  /* clock count of the instruction now executing */
    /* Optional direct path for plain memory (spc_attach_ram; null after
     * spc_attach_bus): accesses outside the I/O page $F0-$FF go straight to
     * ram, except reads at $FFC0-$FFFF while *rom_enabled, which see the
     * 64-byte rom. Same results as the bus, without a call per access. */
    uint8_t *ram;
    const uint8_t *rom;
    const uint8_t *rom_enabled;
} Spc700;

/* Attaches the bus; call once before spc_reset. */
void spc_attach_bus(Spc700 *spc, void *bus, SpcBusRead read, SpcBusWrite write);
/* Lets the core reach sound RAM and the boot ROM overlay directly (above);
 * the bus must treat every address outside $F0-$FF the same way. */
void spc_attach_ram(Spc700 *spc, uint8_t *ram, const uint8_t *rom, const uint8_t *rom_enabled);
/* Clears the registers and flags and loads pc from the vector at $FFFE. */
void spc_reset(Spc700 *spc);
/* Runs one instruction and returns its clocks (1 while stopped). */
int spc_run_opcode(Spc700 *spc);
/* The 15-byte register section, both directions. */
void spc_serialize(Spc700 *spc, StateStream *stream);

/* Packed status byte: N V P B H I Z C from bit 7 down. */
uint8_t spc_get_psw(const Spc700 *spc);
void spc_set_psw(Spc700 *spc, uint8_t psw);

/* Base clock count of an opcode (taken branches add 2 at run time). */
int spc_opcode_base_cycles(uint8_t opcode);

/* TALVEX_SPC_TRACE is read once per process; tests reset the cached switch
 * and the trace ring with this. */
void spc_trace_reset(void);

#ifdef __cplusplus
}
#endif

#endif
