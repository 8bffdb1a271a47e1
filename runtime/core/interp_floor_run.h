/* What one interpreter-floor run keeps while it steps, shared by the run
 * loop and the wait-loop detectors. Internal to the floor. */
#ifndef TALVEX_CORE_INTERP_FLOOR_RUN_H
#define TALVEX_CORE_INTERP_FLOOR_RUN_H

#include <cstdint>

#include "runtime/core/interp_floor.h"

namespace interp {

constexpr int kStateSlots = 64;
constexpr uint8_t kNoBucket = 255;

struct StateRecord {
    uint32_t pc;
    uint16_t a, x, y, s, d;
    uint8_t db, pb;
    uint8_t flags[9];  // C Z V N I D M X E
    uint64_t writes, volatile_reads, volatile_outside_poll, side_effect_reads;
    uint32_t step;
    uint32_t quiescent_repeats, poll_repeats;
};

struct StepCost {
    uint32_t master_clocks;
    uint16_t cycles;
    uint8_t open_bus;
};

struct PollRecord {
    uint32_t pc;
    uint16_t a, x, y, s, d;
    uint8_t db, pb;
    uint8_t flags[9];
    uint64_t writes, side_effect_reads;
    uint32_t step;  // 0 = empty
};

struct Run {
    CpuState *cpu;
    Cpu65816 core;
    uint32_t entry_pc;
    uint16_t s_exit;
    uint32_t *last_pc;
    uint32_t *return_pc;
    int32_t yield_pc;
    uint16_t watch_address;
    uint8_t wanted;
    int32_t reset_steps_on_return;
    const uint32_t *exit_pcs;
    int32_t exit_count;
    bool interrupt;
    bool frame_entry;
    bool has_yield;
    bool left_interrupt_frame;
    bool force_db_m;  // a recognised wait loop runs with DB = PB and M = 1
    uint32_t steps;
    uint32_t prev_pc;
    uint64_t baseline_writes, baseline_changes;
    // First steps of the run for the step-cap report.
    uint32_t head_pc[8];
    uint8_t head_op[8];
    int head_count;
    // Detector state.
    StateRecord states[kStateSlots];
    uint64_t buckets[kStateSlots];
    uint8_t slot_bucket[kStateSlots];
    StepCost costs[kStateSlots];
    PollRecord polls[4];
    int poll_ring;
};

inline uint32_t pc24(const Cpu65816 &c) { return static_cast<uint32_t>(c.pb) << 16 | c.pc; }

// The floor's process-wide counters the detectors compare.
struct InterpCounters {
    uint64_t writes, volatile_reads, volatile_outside_poll, side_effect_reads;
};
InterpCounters interp_counters();
bool run_has_clock_target();
bool run_clock_target_reached(const Run &run);
// Replays a recognised poll loop up to the clock target; -1 when it does not.
int replay_poll_loop(Run &run, int candidate_slot, uint32_t poll_repeats);
void flush_apu_at_threshold(CpuState *cpu);

// Shared pieces of the run loop the detectors call.
void registers_out(Run &run);
void registers_in(Run &run);
int stop_with_reason(Run &run, int reason);
int stop_at_step_cap(Run &run);
uint64_t step_cap();
void add_pending_apu(uint64_t master_clocks);
void record_resume_change(uint32_t old_pc, uint32_t new_pc, uint16_t s, int reason, int kind);
bool poll_pc_listed(uint32_t pc);
int poll_pc_count();
uint32_t frame_counter_now();
// Side-effect-free read for pattern matching (the side-effect read count is kept).
uint8_t peek_byte(Run &run, uint32_t address);

// Detectors; each returns -1 to go on with the step, else the run's result.
int detect_d9_wait(Run &run);
void detect_vblank_fast_forward(Run &run);
int detect_state_recurrence(Run &run);
int detect_stable_poll(Run &run);
int detect_joypad_wait(Run &run);
void detectors_reset_switches();

}  // namespace interp

#endif
