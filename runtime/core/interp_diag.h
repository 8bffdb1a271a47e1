/* Interpreter-floor diagnostics: the always-on history rings (recent steps,
 * control transfers, resume-PC changes), their dumps, the copies of routines
 * run from work RAM for the coverage capture, and the developer switches
 * that trace single aspects of a run to standard error. None of it changes
 * what the guest does, except TALVEX_TRAP_BADPB, which ends the process. */
#ifndef TALVEX_CORE_INTERP_DIAG_H
#define TALVEX_CORE_INTERP_DIAG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "runtime/core/cpu65816.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INTERP_RECENT_STEPS = 8192,
    INTERP_EDGE_RECORDS = 16384,
    INTERP_RESUME_RECORDS = 1024,
    INTERP_RAM_ROUTINES = 64,
    INTERP_RAM_ROUTINE_BYTES = 512,
    INTERP_TRACE_PATH = 8,
    INTERP_TRACE_RING = 256,
};

/* Edge kinds of the control-transfer ring. */
enum {
    INTERP_EDGE_BRANCH = 1,
    INTERP_EDGE_JUMP = 2,
    INTERP_EDGE_CALL = 3,
    INTERP_EDGE_RETURN = 4,
    INTERP_EDGE_VECTOR = 5,
    INTERP_EDGE_EXTERNAL = 6,
    INTERP_EDGE_AOT_CALL = 7,
    INTERP_EDGE_ENTRY = 8,
};

typedef struct InterpStepRecord {
    uint32_t pc; /* PB:PC */
    uint32_t frame;
    uint16_t s;
    uint8_t opcode, zero;
} InterpStepRecord;

typedef struct InterpEdgeRecord {
    uint32_t from, to;
    uint32_t first_frame, last_frame;
    uint32_t count;
    uint16_t s;
    uint8_t kind, opcode;
} InterpEdgeRecord;

typedef struct RamRoutineRecord {
    uint32_t entry_pc;
    uint32_t first_caller;  /* the PC of the transfer that reached it */
    uint8_t mode;           /* bit 0 X, bit 1 M, bit 2 E at the transfer */
    uint8_t nondeterministic;
    uint16_t length;        /* always 0: exported as 512 bytes, not terminated */
    uint32_t hash;          /* FNV-1a 32 of the 512 bytes */
    uint64_t hits;
    int32_t first_frame;
    uint8_t bytes[INTERP_RAM_ROUTINE_BYTES];
} RamRoutineRecord;

/* What every step touches, kept apart from the rest so that the step below
 * stays a few stores and compares inside the run loop. */
typedef struct InterpDiagHot {
    uint64_t step_total;    /* steps ever recorded: step n is recent[n % INTERP_RECENT_STEPS] */
    uint64_t prev;          /* the step being executed: PC | S << 32 | opcode << 48 */
    uint32_t frame;         /* frame counter at the current run's start */
    uint32_t expected_next; /* fall-through of the previous step (INTERP_RUN_START at a run's start) */
    uint32_t steps;         /* steps of the current run, counted while a per-step switch is on */
    uint8_t slow;           /* a per-step switch is on */
    InterpStepRecord recent[INTERP_RECENT_STEPS]; /* the recent-step ring */
} InterpDiagHot;
/* expected_next before a run's first step: that step is recorded, and is a
 * transfer only when it is not the run's entry PC. */
#define INTERP_RUN_START 0xFFFFFFFFu
extern InterpDiagHot g_interp_diag_hot;
/* Instruction length by opcode | M << 8 | X << 9 (immediates sized by M/X). */
extern const uint8_t interp_step_length[1024];
/* The step just recorded (the last one in the ring) that control did not
 * reach by falling through, or any step while a per-step switch is on. */
void interp_diag_transfer_step(const Cpu65816 *core, uint32_t pc, uint8_t opcode);

/* One step, before it runs: it goes into the recent ring; a step that control
 * did not reach by falling through (a branch, jump, call, return, interrupt
 * or run entry) also records its transfer, and every step is kept as the
 * current one. Once the step has run, its owner gives
 * interp_diag_fall_through where control falls through from it. */
static inline void interp_diag_step(const Cpu65816 *core, uint32_t pc, uint8_t opcode) {
    InterpDiagHot *h = &g_interp_diag_hot;
    /* S, the opcode and the zero byte as the record's last word, one store. */
    const uint32_t s_opcode = (uint32_t)core->s | (uint32_t)opcode << 16;
    InterpStepRecord *rec = &h->recent[h->step_total++ & (INTERP_RECENT_STEPS - 1)];
    rec->pc = pc;
    rec->frame = h->frame;
    memcpy(&rec->s, &s_opcode, sizeof s_opcode);
    if (pc != h->expected_next || h->slow) interp_diag_transfer_step(core, pc, opcode);
    h->prev = (uint64_t)pc | (uint64_t)s_opcode << 32;
}
/* The PC past opcode at pc and its operands, sized by the M and X flags it
 * runs with (the PC stays in its bank). */
static inline uint32_t interp_fall_through(uint32_t pc, uint8_t opcode, unsigned flag_m, unsigned flag_x) {
    unsigned len = interp_step_length[opcode | (flag_m & 1u) << 8 | (flag_x & 1u) << 9];
    return (pc & 0xFF0000u) | ((pc + len) & 0xFFFFu);
}
static inline void interp_diag_fall_through(uint32_t next_pc) { g_interp_diag_hot.expected_next = next_pc; }
/* Non-zero when a switch wants interp_diag_post_step after every step. */
int interp_diag_post_wanted(void);
void interp_diag_post_step(const Cpu65816 *core, uint32_t pc, uint8_t opcode, int cycles, uint32_t bus_transfers,
                           uint64_t bus_master, uint64_t master_delta);
/* A run starts at entry_pc (the entry transfer is recorded) and ends; the
 * outer run's step state waits in *saved meanwhile, so nested runs leave it
 * as it was. */
typedef struct InterpDiagRunSave {
    uint64_t bytes[12];
} InterpDiagRunSave;
void interp_diag_run_begin(uint32_t entry_pc, uint16_t s_exit, uint16_t s, InterpDiagRunSave *saved);
void interp_diag_run_end(const InterpDiagRunSave *saved);
/* The run stopped at the step cap: the trace dump under TALVEX_INTERP_TRACE. */
void interp_diag_step_cap(void);

void interp_record_edge(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s);
/* A resume-PC change or unwind event (kind INTERP_RECORD_*). */
void interp_record_resume(uint32_t old_pc, uint32_t new_pc, uint16_t s, int reason, int kind, int depth, int sched);

void interp_dump_recent(int n, FILE *stream);
void interp_dump_edges(int n, FILE *stream);
void interp_dump_resume(int n, FILE *stream);
void interp_dump_trace(uint32_t entry_pc, const uint32_t *path_pc, const uint8_t *path_op, int path_length,
                       const uint32_t *ring_pc, const uint8_t *ring_op, long total_steps);
/* The last edge records, oldest first (the step-cap report). */
int interp_edge_records(InterpEdgeRecord *out, int capacity);
uint64_t interp_steps_recorded(void);

/* Work-RAM routines reached without a compiled body. */
void interp_capture_ram_routine(uint32_t pc, uint32_t first_caller, uint8_t mode);
const RamRoutineRecord *interp_ram_routines(int *count, uint64_t *overflow);

/* The sorted list of TALVEX_LLE_INTERP_TARGET_FILE (read once); null and 0
 * without one. */
const uint32_t *interp_load_target_file(size_t *count);
int interp_compare_pc(const void *a, const void *b);

/* TALVEX_IBRWATCH: non-zero while the current run is watched (its entry PC
 * lies in the range, in the frame TALVEX_IBRWATCH_FRAME names, if any). */
int interp_diag_ibr_watched(void);
/* TALVEX_YIELD_DIAG: a yield run waits at its yield PC past its 16th step. */
int interp_diag_yield_diag(void);
void interp_diag_yield_wait(const Cpu65816 *core, uint32_t pc, uint8_t flag, uint8_t wanted);
/* TALVEX_YIELD_STACK_DIAG (looked up each time): an unwind is consumed. */
void interp_diag_unwind_consumed(uint32_t bounce, uint16_t s_before, uint16_t s_unwind, uint32_t resume);

/* Switch lines that the run loop and the bus callbacks ask for. */
int interp_diag_wlog_state(void);     /* TALVEX_WLOG_STATE, looked up per run */
int interp_diag_regwrite(void);       /* TALVEX_REGWRITE_DIAG */
int interp_diag_apu_port(void);       /* TALVEX_APU_PORT_DIAG */
void interp_diag_apu_word_read(uint16_t value, uint64_t master, uint64_t pending);
void interp_diag_apu_write(uint16_t address, uint16_t value, int word, uint64_t master);

/* Everything back to empty and the switches read again (tests). */
void interp_diag_reset(void);

#ifdef __cplusplus
}
#endif

#endif
