/* The interpreter floor: runs guest code that has no compiled body with the
 * 65816 core on the shared CpuState and the compiled-code bus, and hands
 * control to compiled bodies through the dispatcher when the interpreted
 * code calls one. One entry (interp_scheduler_enter) starts every run. */
#ifndef TALVEX_CORE_INTERP_FLOOR_H
#define TALVEX_CORE_INTERP_FLOOR_H

#include <stdbool.h>
#include <stdint.h>

#include "runtime/core/cpu65816.h"
#include "runtime/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the resume PC changed (printed by the resume dump). */
typedef enum InterpYieldReason {
    INTERP_YIELD_IRQ_PENDING = 0,
    INTERP_YIELD_DEADLINE = 1,
    INTERP_YIELD_D9_IRQ = 2,
    INTERP_YIELD_D9_DEADLINE = 3,
    INTERP_YIELD_QUIESCENT = 4,
    INTERP_YIELD_STABLE_POLL = 5,
    INTERP_YIELD_JOYPAD_WAIT = 6,
    INTERP_YIELD_NESTED_HANDOFF = 7,
    INTERP_YIELD_FLAG = 8,
    INTERP_YIELD_WAI = 9,
    INTERP_YIELD_DEADLINE_UNWIND = 10,
    INTERP_YIELD_UNWIND = 11,
    INTERP_YIELD_PRIMITIVE = 12,
    INTERP_YIELD_STEP_CAP = 13,
    INTERP_YIELD_EXTERNAL = 14,
    INTERP_YIELD_ROLLBACK = 15,
} InterpYieldReason;

enum { INTERP_RECORD_SET = 0, INTERP_RECORD_UNWIND_ARM = 1, INTERP_RECORD_UNWIND_CONSUME = 2,
       INTERP_RECORD_RESTORE = 3 };

/* The one entry into the floor. yield_pc: 0 plain run, -2 frame-entry run,
 * else the 24-bit PC of a wait loop watched through watch_address/wanted.
 * Returns 1 when the run stopped with the registers written back, 0 at the
 * step cap or for a contained non-local compiled result, 3 or more when a
 * nested plain run passes a non-local result outward. */
int interp_scheduler_enter(CpuState *cpu, uint32_t pc, uint16_t s_exit, uint32_t *last_pc, uint32_t *return_pc,
                           int32_t yield_pc, uint16_t watch_address, uint8_t wanted, int32_t reset_steps_on_return,
                           const uint32_t *exit_pcs, int32_t exit_count, int32_t interrupt);
int interp_enter_from_frame(CpuState *cpu, uint32_t pc);
int interp_enter_from_interrupt(CpuState *cpu, uint32_t pc);

void interp_set_clock_target(uint64_t clock);
uint32_t interp_resume_pc(void);
uint32_t interp_take_yield_flag(void);
void interp_copy_registers_out(const Cpu65816 *core, CpuState *cpu);
/* While a floor run steps, the CpuState's registers are those of its last
 * hand-off (the run's start, a hook, a call into a compiled body or a stop);
 * the running core is written back only where something reads it. This
 * brings them up to the running instruction, for readers outside the step
 * loop (crash reports, diagnostics); it does nothing when no run steps. */
void interp_publish_registers(void);

/* The floor's state block carried by run-ahead snapshots. */
enum { SRBI_BLOCK_SIZE = 584 };
void interp_state_capture(uint8_t *block);
void interp_state_restore(const uint8_t *block);

/* Bus callbacks of the floor's core (ctx is the CpuState). */
uint8_t interp_bus_read_byte(void *ctx, uint32_t address);
void interp_bus_write_byte(void *ctx, uint32_t address, uint8_t value);
bool interp_bus_read_word(void *ctx, uint32_t low, uint32_t high, uint16_t *value);
bool interp_bus_write_word(void *ctx, uint32_t low, uint32_t high, uint16_t value, bool high_first);
bool interp_volatile_address(uint32_t address);
void interp_flush_apu(CpuState *cpu);
uint64_t interp_apu_flush_threshold(void);

/* Stops the run for a detector: a run with a yield PC records the reason and
 * resumes at pc; a plain run arms the unwind instead. Returns 1. */
int interp_yield_at(CpuState *cpu, Cpu65816 *core, uint32_t pc, int32_t yield_pc, int reason);

/* Process-wide floor state that others read. */
uint32_t interp_current_pc(void);
uint64_t interp_pending_apu_clocks(void);

/* Title-facing tables; all start empty and nothing in the runtime fills them. */
typedef void (*InterpPcHookFn)(CpuState *cpu, uint32_t pc);
typedef void (*InterpPreStepHook)(uint32_t pc, uint8_t m, uint8_t x);
typedef void (*InterpPreBounceHook)(uint32_t target, uint8_t m, uint8_t x);
enum { INTERP_PC_HOOKS_MAX = 256, INTERP_FORCE_INTERPRET_MAX = 16, INTERP_POLL_PCS_MAX = 8 };
int interp_add_pc_hook(uint32_t pc24, InterpPcHookFn hook);     /* 0 when the table is full */
void interp_request_redirect(uint8_t bank, uint16_t pc);        /* from inside a PC hook */
int interp_add_force_interpret(uint32_t pc24);
int interp_add_poll_pc(uint32_t pc24);
void interp_set_pre_step_hook(InterpPreStepHook hook);
void interp_set_pre_bounce_hook(InterpPreBounceHook hook);

/* A resume-PC change or unwind event as the resume dump prints it (the
 * floor diagnostics keep the last 1024). */
typedef struct InterpResumeRecord {
    uint32_t old_pc, new_pc;
    uint32_t frame;
    uint16_t s;
    uint8_t reason, kind; /* InterpYieldReason, INTERP_RECORD_* */
    uint8_t depth, sched; /* floor nesting depth and scheduler count */
} InterpResumeRecord;
/* Copies up to capacity records, oldest first; returns how many. */
int interp_resume_records(InterpResumeRecord *out, int capacity);
/* Records a resume change of kind "set" and makes pc the resume PC. */
void interp_set_resume_pc(uint32_t pc, int reason, uint16_t s);

/* Empties the floor state, its tables and cached switches (tests). */
void interp_floor_reset_for_test(void);

#ifdef __cplusplus
}
#endif

#endif
