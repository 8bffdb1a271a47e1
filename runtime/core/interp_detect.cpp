// Wait-loop detectors of the interpreter floor. Generic ones (state
// recurrence, short backward polls) stop or shorten any spinning run; the
// title's known wait loops are matched by their exact bytes and stay inert
// when the bytes differ.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/dma.h"
#include "runtime/core/interp_floor_run.h"
#include "runtime/core/interp_frame.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace interp {
namespace {

// Environment settings read once by resolve, plus the result of the byte check in detect_d9_wait.
// Changes made later are not seen until detectors_reset_switches runs.
struct DetectorSwitches {
    bool resolved = false;
    bool d9_off = false, vblank_off = false, vff_log = false, pollgate_off = false;
    int d9_bytes_match = -1;  // -1 not checked yet
} g_det;

// True for a set variable unless its value starts with 0, so "1" and "yes" both turn a detector
// off.
bool switch_off(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] != '0';
}

void resolve() {
    if (g_det.resolved) return;
    g_det.resolved = true;
    g_det.d9_off = switch_off("TALVEX_NO_D9FF");
    g_det.vblank_off = switch_off("TALVEX_NO_VBLANK_FF");
    const char *log = std::getenv("TALVEX_VFF_LOG");
    g_det.vff_log = log && *log && log[0] != '0';
    g_det.pollgate_off = switch_off("TALVEX_NO_POLLGATE");
}

// Charges time for instructions that are not interpreted, at 6 master clocks per CPU cycle, so 3
// cycles are 18 clocks. The console and coprocessors are brought along, so what they change is
// visible to the next check.
void advance_without_steps(Run &run, uint32_t cycles) {
    CpuState *cpu = run.cpu;
    cpu->cpu_cycles += cycles;
    cpu->master_cycles += 6ull * cycles;
    if (g_snes) snes_run_to_clock(g_snes, cpu->master_cycles);
    if (g_snes && g_snes->cart) cart_run_coprocessors(g_snes->cart, cpu->master_cycles);
    cpu->floor_master_cycles = cpu->master_cycles;
}

// A result of 0 or more ends the run and -1 goes on. The program counter is set first, so an
// interrupt resumes at the instruction that has not run yet.
int d9_checks(Run &run, uint16_t resume_pc) {
    Cpu65816 &k = run.core;
    k.pc = resume_pc;
    if (!k.flag_i && g_snes->irq_flag) return stop_with_reason(run, INTERP_YIELD_D9_IRQ);
    return -1;
}

// Whether the frame's HDMA could change what a replayed poll loop reads.
bool hdma_writes_wram_port() {
    if (!g_snes || !g_snes->dma) return false;
    // An HDMA channel can write up to four registers in a row, so one that starts at $217D still
    // reaches $2180, the first of the WRAM port registers $2180 to $2183.
    for (const DmaChannel &ch : g_snes->dma->channel)
        if (ch.hdma_enabled && !ch.terminated && ch.b_address >= 0x7D && ch.b_address <= 0x83) return true;
    return false;
}

bool irq_compare_on() { return g_snes->hirq_enabled || g_snes->virq_enabled; }

}  // namespace

void detectors_reset_switches() { g_det = DetectorSwitches{}; }

// A recognised poll loop of L steps is replayed from its recorded step costs
// up to the clock target instead of being interpreted.
int replay_poll_loop(Run &run, int candidate_slot, uint32_t poll_repeats) {
    // The candidate is the earlier record of the same state; the steps since then form one pass. A
    // record from step 1036 seen again at step 1040 gives a length of 4.
    const StateRecord &cand = run.states[candidate_slot];
    uint32_t length = run.steps - cand.step;
    if (poll_repeats < 2 || !run_has_clock_target() || length < 1 || length > 32 || !g_snes) return -1;
    // The replay does not test for interrupts, so it is refused when an H or V compare could raise
    // one in the middle of the loop.
    if (!run.core.flag_i && irq_compare_on()) return -1;
    Cart *cart = g_snes->cart;
    if (cart_has_program_chip(cart)) return -1;
    if (hdma_writes_wram_port()) return -1;
    // One listed poll address in the pass is enough to accept it, and one step with interrupts
    // enabled is enough to refuse it while a compare is on.
    bool has_poll_pc = false, some_i_clear = false;
    for (uint32_t k = 0; k < length; k++) {
        const StateRecord &r = run.states[(candidate_slot + k) % kStateSlots];
        has_poll_pc |= poll_pc_listed(r.regs.pc24());
        some_i_clear |= !r.regs.flag_i();
    }
    if (!has_poll_pc || (some_i_clear && irq_compare_on())) return -1;
    CpuState *cpu = run.cpu;
    const uint64_t cap = step_cap();
    bool sa1_present = cart_has_sa1(cart);
    uint32_t replayed = 0;
    uint32_t k = 0;
    for (;;) {
        // Tested before each step, so the replay can end in the middle of a pass but always
        // between two instructions.
        if (run_clock_target_reached(run)) break;
        if (run.steps + replayed >= cap) break;
        // Costs are found by step number, while states are found by slot.
        const StepCost &cost = run.costs[(cand.step + k) % kStateSlots];
        cpu->cpu_cycles += cost.cycles;
        cpu->master_cycles += cost.master_clocks;
        cpu->open_bus = cost.open_bus;
        dram_refresh_update();
        // The APU is fed here except on an SA-1 cartridge in port-queue mode without the
        // clock-driven setting.
        if (!(!apu_clock_driven() && apu_port_queue_mode() && sa1_present)) {
            add_pending_apu(cost.master_clocks);
            flush_apu_at_threshold(cpu);
        }
        replayed++;
        k = (k + 1) % length;
    }
    // Takes the registers recorded for the next step to run. After 7 steps of a 3-step loop k is
    // 1, so the core resumes at the second instruction.
    const StateRecord &at = run.states[(candidate_slot + k) % kStateSlots];
    unpack_registers(at.regs, run.core);
    snes_run_to_clock(g_snes, cpu->master_cycles);
    if (cart) cart_run_coprocessors(cart, cpu->master_cycles);
    // Tested before the deadline is reported, so a replay that meets both limits stops with the
    // step cap.
    if (run.steps + replayed >= cap) {
        run.steps += replayed;
        return stop_at_step_cap(run);
    }
    return stop_with_reason(run, INTERP_YIELD_DEADLINE);
}

// The title's wait loop LDA $D9 / BEQ at $C0:84B2, run without guest steps.
int detect_d9_wait(Run &run) {
    resolve();
    Cpu65816 &k = run.core;
    // The replay models an 8-bit load from $00D9 in WRAM. A 16-bit accumulator or another direct
    // page would change the address read, the flags or the cycle count.
    if (g_det.d9_off || !g_snes || k.flag_i || !k.flag_m || k.flag_e || k.d != 0 || k.pb != 0xC0) return -1;
    if (k.pc != 0x84B2 && k.pc != 0x84B4) return -1;
    if (!g_snes->virq_enabled || g_snes->vtime != 216) return -1;
    // Compared once and then remembered. The bytes are LDA $D9 and BEQ with offset $FC, which is
    // -4: from $84B6 back to $84B2.
    if (g_det.d9_bytes_match < 0) {
        g_det.d9_bytes_match = peek_byte(run, 0xC084B2) == 0xA5 && peek_byte(run, 0xC084B3) == 0xD9 &&
                               peek_byte(run, 0xC084B4) == 0xF0 && peek_byte(run, 0xC084B5) == 0xFC;
    }
    if (!g_det.d9_bytes_match) return -1;
    for (;;) {
        if (k.pc == 0x84B2) {
            // Interrupt and deadline are tested before both the load and the branch, as either can
            // fall between two instructions.
            if (int r = d9_checks(run, 0x84B2); r >= 0) return r;
            if (run_clock_target_reached(run)) return stop_with_reason(run, INTERP_YIELD_D9_DEADLINE);
            // Time moves before the read, so a change to $D9 during these three cycles is already
            // seen.
            advance_without_steps(run, 3);
            uint8_t v = run.cpu->wram[0xD9];
            // An 8-bit load keeps the high byte of A: $1234 with a loaded $56 becomes $1256.
            k.a = static_cast<uint16_t>((k.a & 0xFF00) | v);
            k.flag_z = v == 0;
            k.flag_n = v >> 7;
            k.pc = 0x84B4;
        }
        if (int r = d9_checks(run, 0x84B4); r >= 0) return r;
        if (run_clock_target_reached(run)) return stop_with_reason(run, INTERP_YIELD_D9_DEADLINE);
        // A taken branch costs 3 cycles and goes round again; the one not taken costs 2 and leaves
        // at $84B6, where the interpreter carries on.
        if (k.flag_z) {
            advance_without_steps(run, 3);
            k.pc = 0x84B2;
            continue;
        }
        advance_without_steps(run, 2);
        k.pc = 0x84B6;
        run.steps++;
        return -1;
    }
}

// Finds a loop that reads $4212, whose bit 7 is the vertical blank flag, and branches back on it.
// The master clock skips a whole number of passes and stops short of the change, so the last
// passes are interpreted normally.
void detect_vblank_fast_forward(Run &run) {
    static const uint32_t kSites[] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                      0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                      0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
    Cpu65816 &k = run.core;
    // Every listed site lies in an even bank from $C0 to $CC.
    if (k.pb < 0xC0 || k.pb > 0xCC || (k.pb & 1)) return;
    resolve();
    if (k.flag_i || run_has_clock_target() || !g_snes) return;
    uint32_t pc = pc24(k);
    bool listed = false;
    for (uint32_t site : kSites) listed |= site == pc;
    if (!listed) return;
    CpuState *cpu = run.cpu;
    const uint64_t frame = SNES_CLOCKS_PER_FRAME;
    if (g_det.vff_log)
        std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                     static_cast<int>(frame_counter_now()), pc, static_cast<unsigned long long>(cpu->master_cycles),
                     static_cast<unsigned long long>(cpu->master_cycles % frame), g_snes->vpos, g_snes->hpos,
                     static_cast<unsigned long long>(g_snes->clock),
                     static_cast<unsigned long long>(interp_pending_apu_clocks()));
    if (g_det.vblank_off || frame_counter_now() <= 10 || g_snes->hirq_enabled) return;
    uint32_t bank = pc & 0xFF0000;
    auto at = [&](int i) { return peek_byte(run, bank | ((pc + i) & 0xFFFF)); };
    uint64_t period, limit;
    uint8_t branch;
    if (at(0) == 0xAD && at(1) == 0x12 && at(2) == 0x42) {
        // LDA absolute takes 4 cycles and the taken branch 3, so one pass is 7 * 6 = 42 clocks.
        // The long form below takes one cycle more, 48 clocks, and has its branch one byte later.
        period = 42, limit = 306941, branch = at(3);
    } else if (at(0) == 0xAF && at(1) == 0x12 && at(2) == 0x42) {
        period = 48, limit = 306947, branch = at(4);
    } else {
        return;
    }
    uint64_t pos = cpu->master_cycles % frame;
    unsigned line = g_snes->vpos;
    uint64_t target = 0;
    // $10 is BPL, which loops while the flag is clear on the visible lines. $30 below is BMI,
    // which loops while it is set during blanking.
    if (branch == 0x10 && line >= 1 && line <= 224) {
        unsigned vtime = g_snes->vtime;
        if (g_snes->virq_enabled && line < vtime && vtime <= 224) {
            uint64_t edge = static_cast<uint64_t>(vtime) * SNES_CLOCKS_PER_LINE;
            // Stops before the line of a pending V interrupt. With 100 clocks to the edge and a
            // period of 42, 99 / 42 gives 2 passes, so 84 clocks are skipped and 16 remain.
            if (pos < edge && edge - pos - 1 >= period) target = pos + ((edge - pos - 1) / period) * period;
        } else if (pos < 306900 && 306900 - pos >= period && limit > pos) {
            target = pos + (limit - pos) - ((limit - pos) % period);
        }
    } else if (branch == 0x30 && line >= 225 && line <= 261 &&
               !(g_snes->virq_enabled && line <= g_snes->vtime && g_snes->vtime <= 261)) {
        // Rounded down to whole passes, so the skip may reach the end of the frame but not go past
        // it.
        if (frame - pos >= period) target = pos + (frame - pos) - ((frame - pos) % period);
    }
    if (!target) return;
    // The target is a position within the frame; this turns it back into an absolute clock.
    uint64_t absolute = cpu->master_cycles - pos + target;
    if (absolute <= cpu->master_cycles) return;
    uint64_t skip = absolute - cpu->master_cycles;
    if (g_det.vff_log)
        std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                     static_cast<int>(frame_counter_now()), pc, static_cast<unsigned long long>(cpu->master_cycles), line,
                     g_snes->hpos, static_cast<unsigned long long>(skip), static_cast<unsigned long long>(target),
                     static_cast<unsigned long long>(skip));
    // Feed the APU the skipped time in bounded pieces; a remainder stays pending.
    uint64_t left = skip;
    for (int piece = 0; piece < 64 && left > 0; piece++) {
        uint64_t n = left < 188220 ? left : 188220;
        add_pending_apu(n);
        interp_flush_apu(cpu);
        left -= n;
    }
    add_pending_apu(left);
    cpu->master_cycles = absolute;
    snes_run_to_clock(g_snes, absolute);
}

// Ends the run when a short backward jump arrives at the same address with the same registers, and
// no write or side-effect read has happened since the last visit.
int detect_stable_poll(Run &run) {
    resolve();
    if (g_det.pollgate_off) return -1;
    Cpu65816 &k = run.core;
    uint32_t pc = pc24(k);
    uint32_t prev = run.prev_pc;
    // Accepts jumps of 1 to 64 bytes back within one bank; a jump to the same address is not one
    // of them.
    if ((pc & 0xFF0000) != (prev & 0xFF0000) || pc >= prev || prev - pc > 64) return -1;
    InterpCounters c = interp_counters();
    const PackedRegs now = pack_registers(k);
    PollRecord *match = nullptr;
    for (PollRecord &r : run.polls)
        if (r.step && r.regs.pc24() == pc) match = &r;
    if (match) {
        if (run.steps - match->step <= 256 && match->regs == now && match->writes == c.writes) {
            // If side-effect reads happened in between, the record is brought up to date and the
            // loop runs on, since such a read may change what comes next.
            if (match->side_effect_reads == c.side_effect_reads)
                return interp_yield_at(run.cpu, &k, pc, run.yield_pc, INTERP_YIELD_STABLE_POLL);
            match->regs = now;
            match->writes = c.writes;
            match->side_effect_reads = c.side_effect_reads;
            match->step = run.steps ? run.steps : 1;
        }
        return -1;
    }
    PollRecord &r = run.polls[run.poll_ring];
    r.regs = now;
    r.writes = c.writes;
    r.side_effect_reads = c.side_effect_reads;
    // Step 0 marks an empty record, so a visit at step 0 is stored as 1.
    r.step = run.steps ? run.steps : 1;
    run.poll_ring = (run.poll_ring + 1) % 4;
    return -1;
}

// Works at the closing BEQ of a loop that reads joypad 1 through $4218 and $4219 until either byte
// is nonzero. Z must be set, meaning that the branch is about to be taken.
int detect_joypad_wait(Run &run) {
    resolve();
    if (g_det.pollgate_off) return -1;
    Cpu65816 &k = run.core;
    uint32_t pc = pc24(k);
    uint32_t bank = pc & 0xFF0000;
    auto at = [&](int i) { return peek_byte(run, bank | ((pc + static_cast<uint32_t>(i)) & 0xFFFF)); };
    if (!k.flag_z || at(0) != 0xF0) return -1;
    static const uint8_t kLoop[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    // Compares the eight bytes before the BEQ. The BNE in them has offset 5, which jumps over the
    // second 3-byte load and the 2-byte BEQ.
    for (int i = 0; i < 8; i++)
        if (at(i - 8) != kLoop[i]) return -1;
    int8_t offset = static_cast<int8_t>(at(1));
    if (offset >= 0) return -1;
    // An offset of $F6 is -10, so the target is 8 bytes before the BEQ, at the first load.
    // Resuming there reads the pad again.
    uint32_t target = bank | ((pc + 2 + offset) & 0xFFFF);
    return interp_yield_at(run.cpu, &k, target, run.yield_pc, INTERP_YIELD_JOYPAD_WAIT);
}

}  // namespace interp
