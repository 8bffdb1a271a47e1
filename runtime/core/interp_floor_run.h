/* What one interpreter-floor run keeps while it steps, shared by the run
 * loop and the wait-loop detectors. Internal to the floor. */
#ifndef TALVEX_CORE_INTERP_FLOOR_RUN_H
#define TALVEX_CORE_INTERP_FLOOR_RUN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/interp_floor.h"
#include "runtime/core/force_inline.h"

namespace interp {

constexpr int kStateSlots = 64;
// Four buckets a slot keep the stale records of earlier stretches out of
// most lookups.
constexpr int kBucketBits = 8;
constexpr int kBuckets = 1 << kBucketBits;
// A slot that sits in no bucket points at a spare bucket that no lookup reads,
// so that moving a slot needs no test.
constexpr uint16_t kNoBucket = kBuckets;

// The registers a detector compares, copied straight from the core's
// register block so that taking and comparing a state is a few loads,
// stores and compares: w[0] = A X Y S, w[1] = PC D PB DB C Z, w[2] = the
// flag bytes V N I D X M E (the core keeps each flag byte 0 or 1), each
// little-endian in the core's field order.
struct PackedRegs {
    uint64_t w[3];
    bool operator==(const PackedRegs &o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2]; }
    uint32_t pc24() const { return static_cast<uint32_t>((w[1] >> 32 & 0xFF) << 16 | (w[1] & 0xFFFF)); }
    bool flag_i() const { return (w[2] >> 16) & 1; }
};

struct StateRecord {
    PackedRegs regs;
    uint64_t writes, volatile_reads, volatile_outside_poll, side_effect_reads;
    uint32_t step;
    uint32_t quiescent_repeats, poll_repeats;
};

// The floor's process-wide counters the detectors compare.
struct InterpCounters {
    uint64_t writes, volatile_reads, volatile_outside_poll, side_effect_reads;
};

struct StepCost {
    uint32_t master_clocks;
    uint16_t cycles;
    uint8_t open_bus;
};

struct PollRecord {
    PackedRegs regs;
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
    uint64_t buckets[kBuckets + 1];  // the last is the spare of kNoBucket
    uint16_t slot_bucket[kStateSlots];
    StepCost costs[kStateSlots];
    PollRecord polls[4];
    int poll_ring;
    // The stretch of steps with the current write and volatile-read counts,
    // while no poll PC is listed: the PCs it has stepped on (one bit each, PC
    // modulo 64; all bits once it needed a lookup), its slots not yet put in
    // a bucket, and the slots that are in one.
    uint64_t stretch_writes, stretch_volatile_reads, stretch_volatile_outside;
    uint64_t stretch_pcs;
    uint64_t pending_slots, bucketed_slots;
};

inline uint32_t pc24(const Cpu65816 &c) { return static_cast<uint32_t>(c.pb) << 16 | c.pc; }

// The register block A X Y S PC D (16 bits each), PB DB and the flag bytes
// C Z V N I D X M E lie back to back: 23 bytes.
constexpr size_t kRegisterBytes = 23;
static_assert(offsetof(Cpu65816, pb) == offsetof(Cpu65816, a) + 12 &&
                  offsetof(Cpu65816, flag_c) == offsetof(Cpu65816, a) + 14 &&
                  offsetof(Cpu65816, flag_i) == offsetof(Cpu65816, a) + 18 &&
                  offsetof(Cpu65816, flag_e) == offsetof(Cpu65816, a) + kRegisterBytes - 1,
              "the registers and flag bytes form one block");

inline PackedRegs pack_registers(const Cpu65816 &k) {
    PackedRegs r;
    std::memcpy(r.w, &k.a, sizeof r.w);  // the byte after E is cleared below
    r.w[2] &= 0x00FFFFFFFFFFFFFFull;
    return r;
}

inline void unpack_registers(const PackedRegs &r, Cpu65816 &k) { std::memcpy(&k.a, r.w, kRegisterBytes); }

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
int detect_stable_poll(Run &run);
int detect_joypad_wait(Run &run);
void detectors_reset_switches();

// Bucket of a state: any function of the compared fields will do, since
// candidates are compared exactly afterwards. The fields are folded into one
// word and spread by one multiply, whose top bits depend on every bit of the
// word: the lookup runs before every step.
inline uint32_t mix_state(const PackedRegs &r, uint64_t writes, uint64_t volatile_outside) {
    const uint64_t K = 0x9E3779B97F4A7C15ull;
    const uint64_t x = r.w[0] ^ r.w[1] << 7 ^ r.w[2] ^ writes << 24 ^ volatile_outside << 40;
    return static_cast<uint32_t>((x * K) >> (64 - kBucketBits));
}

// Looks the current state up among the recorded ones and records it: a run
// that repeats one state with no volatile read in between stops, and with
// poll PCs listed a poll loop may be replayed. Returns -1 to go on, else the
// run's result.
TALVEX_FORCE_INLINE inline int state_recurrence_lookup(Run &run, const InterpCounters &c, const PackedRegs &now) {
    const uint32_t bucket = mix_state(now, c.writes, c.volatile_outside_poll);
    uint32_t quiescent = 0, poll = 0;
    uint64_t slots = run.buckets[bucket];
    while (slots) {
        int slot = __builtin_ctzll(slots);
        slots &= slots - 1;
        StateRecord &r = run.states[slot];
        if (r.step == 0 || run.steps - r.step > 256 || r.step > run.steps) continue;
        if (!(r.regs == now) || r.writes != c.writes) continue;
        if (poll_pc_count() && r.volatile_outside_poll == c.volatile_outside_poll &&
            r.side_effect_reads == c.side_effect_reads) {
            poll = r.poll_repeats + 1;
            int replayed = replay_poll_loop(run, slot, poll);
            if (replayed >= 0) return replayed;
        }
        if (r.volatile_reads == c.volatile_reads) {
            quiescent = r.quiescent_repeats + 1;
            if (quiescent >= 2) return stop_with_reason(run, INTERP_YIELD_QUIESCENT);
            break;
        }
    }
    int slot = static_cast<int>(run.steps % kStateSlots);
    run.buckets[run.slot_bucket[slot]] &= ~(1ull << slot);
    StateRecord &r = run.states[slot];
    r.regs = now;
    r.writes = c.writes;
    r.volatile_reads = c.volatile_reads;
    r.volatile_outside_poll = c.volatile_outside_poll;
    r.side_effect_reads = c.side_effect_reads;
    r.step = run.steps;
    r.quiescent_repeats = quiescent;
    r.poll_repeats = poll;
    run.buckets[bucket] |= 1ull << slot;
    run.slot_bucket[slot] = static_cast<uint16_t>(bucket);
    run.bucketed_slots |= 1ull << slot;
    return -1;
}

// Runs before every step of a frame-entry run that may have listed poll
// PCs, so it is inline in the step loop: one mix, one bucket read and the
// few exact compares. c: the floor's counters, read in place.
TALVEX_FORCE_INLINE inline int detect_state_recurrence(Run &run, const InterpCounters &c) {
    // A state recorded at step 0 can never be a candidate, and at step 0 no
    // earlier record is within reach: nothing to look up or keep.
    if (run.steps == 0) return -1;
    return state_recurrence_lookup(run, c, pack_registers(run.core));
}

// Puts the stretch's records that wait outside the buckets into them, with
// the counts they were recorded under and no repeats: the buckets and fields
// the lookup would have given them at their own step.
inline void flush_pending_states(Run &run) {
    for (uint64_t left = run.pending_slots; left; left &= left - 1) {
        const int slot = __builtin_ctzll(left);
        StateRecord &r = run.states[slot];
        r.regs.w[2] &= 0x00FFFFFFFFFFFFFFull;
        r.writes = run.stretch_writes;
        r.volatile_reads = run.stretch_volatile_reads;
        r.volatile_outside_poll = run.stretch_volatile_outside;
        r.quiescent_repeats = 0;
        r.poll_repeats = 0;
        const uint32_t bucket = mix_state(r.regs, r.writes, r.volatile_outside_poll);
        run.buckets[bucket] |= 1ull << slot;
        run.slot_bucket[slot] = static_cast<uint16_t>(bucket);
    }
    run.bucketed_slots |= run.pending_slots;
    run.pending_slots = 0;
}

// Takes the slots in buckets out of them.
__attribute__((noinline)) inline void empty_buckets(Run &run) {
    for (uint64_t left = run.bucketed_slots; left; left &= left - 1) {
        const int slot = __builtin_ctzll(left);
        run.buckets[run.slot_bucket[slot]] &= ~(1ull << slot);
        run.slot_bucket[slot] = kNoBucket;
    }
    run.bucketed_slots = 0;
}

// A new stretch: the records of earlier ones can never match again, so
// those in buckets leave them and those outside stay out.
TALVEX_FORCE_INLINE inline void start_stretch(Run &run, const InterpCounters &c) {
    run.stretch_writes = c.writes;
    run.stretch_volatile_reads = c.volatile_reads;
    run.stretch_volatile_outside = c.volatile_outside_poll;
    run.stretch_pcs = 0;
    run.pending_slots = 0;
    if (run.bucketed_slots) empty_buckets(run);
}

// detect_state_recurrence with the same results for a run without listed
// poll PCs, at a fraction of the cost. Without poll PCs a record can only
// count when it was made with the same write and volatile-read counts as
// the current state (a stretch: the counts only grow), and with the same PC.
// Until the stretch comes back to a PC it has stepped on, every state finds
// nothing and is recorded with no repeats, kept in its slot outside the
// buckets; from then on to the stretch's end every state is looked up, with
// the stretch's earlier records put in their buckets first.
TALVEX_FORCE_INLINE inline int detect_state_recurrence_unpolled(Run &run, const InterpCounters &c) {
    const uint32_t steps = run.steps;
    if (steps == 0) return -1;
    if (c.writes != run.stretch_writes || c.volatile_reads != run.stretch_volatile_reads) start_stretch(run, c);
    const unsigned pc_bit = run.core.pc & 63;
    if ((run.stretch_pcs >> pc_bit) & 1) {
        flush_pending_states(run);
        run.stretch_pcs = ~0ull;
        return state_recurrence_lookup(run, c, pack_registers(run.core));
    }
    run.stretch_pcs |= 1ull << pc_bit;
    const uint32_t slot = steps % kStateSlots;
    StateRecord &r = run.states[slot];
    std::memcpy(r.regs.w, &run.core.a, sizeof r.regs.w);  // the byte after E is cleared when it enters a bucket
    r.side_effect_reads = c.side_effect_reads;
    r.step = steps;
    run.pending_slots |= 1ull << slot;
    return -1;
}

}  // namespace interp

#endif
