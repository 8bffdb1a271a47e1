/* APU bridge: the Apu record (SPC700, S-DSP, 64 KiB sound RAM, ports,
 * timers), the SPC700's view of memory with the $F0-$FF I/O page and the boot
 * ROM, the clock stepper, and the queue of timestamped CPU-to-APU port writes.
 * When the APU runs relative to the S-CPU is decided by the frame runner. */
#ifndef TALVEX_APU_APU_H
#define TALVEX_APU_APU_H

#include <stdint.h>

#include "runtime/apu/dsp.h"
#include "runtime/apu/spc700.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StateStream StateStream;

enum {
    APU_QUEUE_SIZE = 1024,
    APU_IO_STATE_BYTES = 40,
    APU_SECTION_BYTES = 65536 + APU_IO_STATE_BYTES + DSP_SECTION_BYTES + 15,
    APU_QUEUE_SNAPSHOT_BYTES = 16440,
    APU_IDLE_MAX_READS = 32,
    APU_IDLE_MAX_STEPS = 16,
    APU_IDLE_REG_BYTES = 13
};

typedef struct ApuTimer {
    uint8_t prescale; /* clocks left until the next stage-2 tick */
    uint8_t stage2;   /* ticks since the last output step */
    uint8_t target;   /* $FA-$FC; 0 counts 256 ticks */
    uint8_t output;   /* 4-bit counter read (and cleared) at $FD-$FF */
    uint8_t enabled;  /* CONTROL bits 0-2 */
} ApuTimer;

/* A CPU-to-APU port write and the APU clock at which it takes effect. */
typedef struct ApuPortEvent {
    uint64_t due;
    uint8_t port;
    uint8_t value;
} ApuPortEvent;

typedef struct ApuPortQueue {
    ApuPortEvent events[APU_QUEUE_SIZE];
    uint32_t read_index, write_index; /* free-running; slot = index & 1023 */
    uint64_t apu_clock;               /* clocks since reset; due times compare against it */
    /* S-CPU time (in APU clocks) maps to APU time as
     * apu_time_base + cpu_time - cpu_time_base. */
    uint64_t cpu_time_base, apu_time_base;
    uint64_t last_cpu_time, last_due;
    uint8_t time_base_valid;
} ApuPortQueue;

/* The stepper's watch for port-wait loops: a short loop that only reads
 * (its code, the ports, RAM the S-DSP cannot write) and whose pass ends with
 * the registers it began with repeats that pass exactly until a port
 * changes, so its instructions can run in one step, from any of them to any
 * other. One pass is watched through a recording bus (probing); a pass that
 * comes back to its head unchanged is confirmed, with its length, its
 * instructions and every read it made. */
typedef struct ApuIdleLoop {
    uint8_t state;      /* APU_IDLE_SEARCHING, _PROBING or _CONFIRMED */
    uint8_t ready;      /* confirmed: try the step at the next instruction start */
    uint8_t reads;      /* entries of read_address/read_value: all reads while
                           probing, the RAM reads once confirmed */
    uint8_t rejected_next;
    /* Once confirmed: the input ports the pass reads (in the order of their
     * first read) with their value and reads per pass, and whether it reads
     * the boot ROM. */
    uint8_t ports;
    uint8_t port_list[4], port_value[4], pass_port_reads[4]; /* the last by port */
    uint8_t rom_read;
    uint16_t rejected[4]; /* heads whose pass writes or reads other I/O */
    /* The pass's instructions in order, the first at the head (the address
     * the loop jumps back to): address,
     * A, X, Y, SP, the eight flags and stopped before it, its start in
     * clocks from the pass start, and its reads of each input port. */
    uint8_t steps;
    uint16_t step_pc[APU_IDLE_MAX_STEPS];
    uint8_t step_regs[APU_IDLE_MAX_STEPS][APU_IDLE_REG_BYTES];
    uint16_t step_start[APU_IDLE_MAX_STEPS];
    uint8_t step_port_reads[APU_IDLE_MAX_STEPS][4];
    uint32_t pass_clocks;
    uint64_t pass_start; /* APU clock at which the probed pass began */
    uint16_t read_address[APU_IDLE_MAX_READS];
    uint8_t read_value[APU_IDLE_MAX_READS];
} ApuIdleLoop;
enum { APU_IDLE_SEARCHING = 0, APU_IDLE_PROBING = 1, APU_IDLE_CONFIRMED = 2 };

/* The APU record. The SPC700 and the S-DSP are created with it and never
 * null while it lives. Other modules read the ports and RAM (the frame
 * runner, the diagnostics, tests) but change the APU only through the
 * functions below: the port queue, apu_port_write_now and the steppers.
 * Everything from in_opcode on is the stepper's private bookkeeping. */
typedef struct Apu {
    Spc700 *spc;
    Dsp *dsp;
    uint8_t ram[65536];        /* sound RAM; the boot ROM overlays its top while ipl_enabled */
    uint8_t ipl_enabled;   /* boot ROM overlays $FFC0-$FFFF (CONTROL bit 7) */
    uint8_t dsp_address;   /* $F2 */
    uint32_t clock_counter; /* an S-DSP sample is due when the low five bits are 0 */
    uint8_t cpu_ports[4];  /* S-CPU -> SPC700, read at $F4-$F7 */
    uint8_t aux[2];        /* $F8, $F9 */
    uint8_t apu_ports[4];  /* SPC700 -> S-CPU, read at $2140-$2143 */
    ApuTimer timers[3];
    uint8_t opcode_clocks_left; /* clocks of the running SPC700 instruction still to come */
    ApuPortQueue queue;         /* timed CPU-to-APU writes; through apu_port_queue_* only */
    /* Not saved. The timers run ahead of clock_counter: between instructions
     * they stand at the end of the instruction now counting down. While an
     * instruction executes they are brought up to each timer register access
     * as it happens (timer_clocks_done of its clocks covered so far). Inside
     * a run they may lag by timer_clocks_owed clocks, paid before any timer
     * access and when the run returns (0 between calls). */
    uint8_t in_opcode;
    uint8_t timer_clocks_done;
    uint32_t timer_clocks_owed;
    ApuIdleLoop idle;
} Apu;

/* Lifecycle. apu_create returns a reset APU, or null when out of memory. */
Apu *apu_create(void);
void apu_destroy(Apu *apu);
void apu_reset(Apu *apu);
/* Save-state section: 65,576 bytes of RAM and I/O state, the S-DSP section,
 * the SPC700 section. The port queue is not part of it. */
void apu_serialize(Apu *apu, StateStream *stream);

/* The SPC700's memory accesses. */
uint8_t spc_bus_read(Apu *apu, uint16_t address);
void spc_bus_write(Apu *apu, uint16_t address, uint8_t value);

/* Clock stepping: one clock, or n clocks in batches with the same result. */
void apu_step(Apu *apu);
void apu_run_cycles(Apu *apu, uint32_t n);
/* Runs until the APU has reached the APU clock that matches cpu_target (an
 * S-CPU time in APU clocks, as apu_target_clock gives it) and no queued
 * write due by then is left; at most budget clocks. Returns 1 when reached. */
int apu_run_until(Apu *apu, uint64_t cpu_target, uint32_t budget);
uint64_t apu_clock(const Apu *apu);

/* CPU-to-APU ports. apu_port_queue_push takes the S-CPU time of the write
 * (in APU clocks) and returns 0 when the queue is full; the caller then
 * steps the APU one clock at a time and pushes again. */
int apu_port_queue_push(Apu *apu, int port, uint8_t value, uint64_t cpu_time);
void apu_port_write_now(Apu *apu, int port, uint8_t value);
void apu_port_queue_drain(Apu *apu);
/* What the S-CPU reads from $2140 + port. */
uint8_t apu_cpu_read_port(const Apu *apu, int port);

/* The queue and its time mapping as the run-ahead snapshot trailer carries
 * them, little-endian: 1024 events of 16 bytes (u64 due, port, value, six
 * zero bytes), u32 read_index, u32 write_index, u64 apu_clock,
 * cpu_time_base, apu_time_base, last_cpu_time, last_due, the byte
 * time_base_valid and 7 zero bytes. */
typedef struct ApuPortQueueSnapshot {
    uint8_t bytes[APU_QUEUE_SNAPSHOT_BYTES];
} ApuPortQueueSnapshot;

/* Copy the queue into or out of a snapshot; a null pointer does nothing. */
void apu_port_queue_save(const Apu *apu, ApuPortQueueSnapshot *snapshot);
void apu_port_queue_restore(Apu *apu, const ApuPortQueueSnapshot *snapshot);

/* After a state load: drops the writes still queued by the session that was
 * replaced and maps S-CPU time cpu_time to APU time apu_time. */
void apu_port_queue_reanchor(Apu *apu, uint64_t cpu_time, uint64_t apu_time);

/* The S-DSP sample ring's free-running counters and the output mute. */
uint32_t apu_ring_write_pos(const Apu *apu);
uint32_t apu_ring_read_pos(const Apu *apu);
void apu_ring_set_write_pos(Apu *apu, uint32_t counter);
void apu_set_output_mute(Apu *apu, int on);

/* The console's 64-byte boot ROM, mapped at $FFC0 while enabled. */
extern const uint8_t apu_ipl_rom[64];

#ifdef __cplusplus
}
#endif

#endif
