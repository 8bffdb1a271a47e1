// APU bridge: sound RAM with the $F0-$FF I/O page and boot ROM overlay, the
// three timers, the clock stepper (one clock or batches, and one step for a
// loop that waits on the ports), the timestamped CPU-to-APU port queue, reset
// and the save-state section. The SPC700 and S-DSP arithmetic live in
// spc700.cpp and dsp.cpp.
#include "runtime/apu/apu.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/state_stream.h"
#include "diagnostics/diagnostics.h"

// The console's 64-byte SPC700 boot ROM (IPL), as printed in the public
// hardware documentation of the console. It clears the direct page, signals
// $AA/$BB on ports 0/1 and runs the port upload handshake; its reset vector
// at $FFFE points to $FFC0.
extern "C" const uint8_t apu_ipl_rom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

// Clocks between stage-2 ticks: 8 kHz for timers 0 and 1, 64 kHz for timer 2.
const uint8_t kTimerPeriod[3] = {128, 128, 16};

uint8_t bus_read_thunk(void *bus, uint16_t address) { return spc_bus_read(static_cast<Apu *>(bus), address); }
void bus_write_thunk(void *bus, uint16_t address, uint8_t value) {
    spc_bus_write(static_cast<Apu *>(bus), address, value);
}

inline void timer_tick(ApuTimer &t) {
    if (!t.enabled) return;
    t.stage2++;
    if (t.stage2 == t.target) {
        t.stage2 = 0;
        t.output = (t.output + 1) & 15;
    }
}

// Advances a timer by len clocks: a stage-2 tick on every clock at which the
// prescale countdown stands at 0, exactly as len single clocks would.
inline void timer_advance(ApuTimer &t, uint8_t period, uint32_t len) {
    if (len <= t.prescale) {
        t.prescale = static_cast<uint8_t>(t.prescale - len);
        return;
    }
    uint32_t rest = len - t.prescale - 1;  // clocks after the first tick
    uint32_t ticks = 1 + rest / period;
    t.prescale = static_cast<uint8_t>(period - 1 - rest % period);
    if (!t.enabled) return;
    for (uint32_t k = 0; k < ticks; k++) timer_tick(t);
}

inline void timers_advance(Apu *apu, uint32_t len) {
    for (int i = 0; i < 3; i++) timer_advance(apu->timers[i], kTimerPeriod[i], len);
}

// Pays the timers the clocks of earlier instructions that the stepper let
// them owe; the result is the same as advancing them instruction by
// instruction, since advancing by a then b equals advancing by a + b.
inline void timers_settle(Apu *apu) {
    if (apu->timer_clocks_owed) {
        timers_advance(apu, apu->timer_clocks_owed);
        apu->timer_clocks_owed = 0;
    }
}

// Brings the timers up to the clock of the bus access now happening. The
// instruction runs in one go at its first clock, but its accesses belong to
// successive clocks: the core counts them in `cycles`, so a counter read or a
// CONTROL write sees the ticks that fall before it within the instruction.
inline void timers_sync_to_access(Apu *apu) {
    timers_settle(apu);
    if (!apu->in_opcode) return;
    uint8_t at = apu->spc->cycles;
    if (at > apu->timer_clocks_done) {
        timers_advance(apu, at - apu->timer_clocks_done);
        apu->timer_clocks_done = at;
    }
}

// ---- Port-wait loops (ApuIdleLoop in apu.h) ----
// A jump back by at most this many bytes (or none: a branch to itself, a
// stopped core) marks the head of a loop worth watching.
constexpr uint16_t kIdleLoopBytes = 64;

uint8_t probe_read_thunk(void *bus, uint16_t address);
void probe_write_thunk(void *bus, uint16_t address, uint8_t value);

void idle_bus_direct(Apu *apu) {
    spc_attach_bus(apu->spc, apu, bus_read_thunk, bus_write_thunk);
    spc_attach_ram(apu->spc, apu->ram, apu_ipl_rom, &apu->ipl_enabled);
}

// Stops watching the loop; a rejected head is not probed again soon.
void idle_stop(Apu *apu, bool reject) {
    ApuIdleLoop &l = apu->idle;
    if (l.state == APU_IDLE_PROBING) idle_bus_direct(apu);
    if (reject) l.rejected[l.rejected_next++ & 3] = l.step_pc[0];
    l.state = APU_IDLE_SEARCHING;
    l.ready = 0;
}

// The core's registers as a pass step keeps them: A X Y SP, then the flag
// bytes C Z V N I H P B and the stopped byte, copied as the core holds them
// (no packing on the way in or out).
static_assert(offsetof(Spc700, sp) == offsetof(Spc700, a) + 3 && offsetof(Spc700, stopped) == offsetof(Spc700, c) + 8 &&
                  APU_IDLE_REG_BYTES == 13,
              "the registers and the flag bytes each lie back to back");

void idle_regs(const Spc700 *s, uint8_t *out) {
    std::memcpy(out, &s->a, 4);
    std::memcpy(out + 4, &s->c, 9);
}

void idle_set_regs(Spc700 *s, const uint8_t *r) {
    std::memcpy(&s->a, r, 4);
    std::memcpy(&s->c, r + 4, 9);
}

// The probing bus: the bridge's own accesses, with every read recorded. A
// write, a read of I/O other than the input ports (timers, S-DSP registers
// change by themselves) or too many reads end the watch.
uint8_t probe_read_thunk(void *bus, uint16_t address) {
    Apu *apu = static_cast<Apu *>(bus);
    uint8_t v = spc_bus_read(apu, address);
    ApuIdleLoop &l = apu->idle;
    if (l.state != APU_IDLE_PROBING) return v;
    // The first access of an instruction (none counted yet) is its opcode
    // fetch: after the head's, each starts the pass's next step.
    if (apu->spc->cycles == 0 && apu->queue.apu_clock != l.pass_start) {
        if (l.steps == APU_IDLE_MAX_STEPS) {
            idle_stop(apu, true);
            return v;
        }
        int i = l.steps++;
        l.step_pc[i] = address;
        idle_regs(apu->spc, l.step_regs[i]);
        l.step_start[i] = static_cast<uint16_t>(apu->queue.apu_clock - l.pass_start);
        std::memset(l.step_port_reads[i], 0, 4);
    }
    bool port = address >= 0xF4 && address <= 0xF7;
    bool other_io = (address & 0xFFF0) == 0x00F0 && !port;
    if (other_io || l.reads == APU_IDLE_MAX_READS) {
        idle_stop(apu, true);
    } else {
        l.read_address[l.reads] = address;
        l.read_value[l.reads] = v;
        l.reads++;
        if (port) l.step_port_reads[l.steps - 1][address - 0xF4]++;
    }
    return v;
}

void probe_write_thunk(void *bus, uint16_t address, uint8_t value) {
    Apu *apu = static_cast<Apu *>(bus);
    spc_bus_write(apu, address, value);
    if (apu->idle.state == APU_IDLE_PROBING) idle_stop(apu, true);
}

// The core has just jumped back to the head of a watched loop; its next
// pass begins at clock `start`. Whether the watch goes on: a confirmed loop
// may take its step at the next instruction, a probed pass that came back
// unchanged confirms.
bool idle_pass_closed(Apu *apu, uint64_t start) {
    ApuIdleLoop &l = apu->idle;
    if (l.state == APU_IDLE_CONFIRMED) {
        l.ready = 1;
        return true;
    }
    uint8_t regs[APU_IDLE_REG_BYTES];
    idle_regs(apu->spc, regs);
    if (std::memcmp(regs, l.step_regs[0], sizeof regs) != 0) return false;
    idle_bus_direct(apu);
    // Sort the reads for the check before each step: a port read twice gave
    // the same value (nothing is delivered during a pass), and the boot ROM's
    // bytes only need the ROM still mapped.
    uint8_t ram_reads = 0;
    l.ports = 0;
    l.rom_read = 0;
    for (int i = 0; i < l.reads; i++) {
        uint16_t a = l.read_address[i];
        if ((a & 0xFFF0) == 0x00F0) {
            int k = 0;
            while (k < l.ports && l.port_list[k] != a - 0xF4) k++;
            if (k == l.ports) {
                l.port_list[k] = static_cast<uint8_t>(a - 0xF4);
                l.port_value[k] = l.read_value[i];
                l.pass_port_reads[a - 0xF4] = 0;
                l.ports++;
            }
            l.pass_port_reads[a - 0xF4]++;
        } else if (a >= 0xFFC0 && apu->ipl_enabled) {
            l.rom_read = 1;
        } else {
            l.read_address[ram_reads] = a;
            l.read_value[ram_reads] = l.read_value[i];
            ram_reads++;
        }
    }
    l.reads = ram_reads;
    l.state = APU_IDLE_CONFIRMED;
    l.pass_clocks = static_cast<uint32_t>(start - l.pass_start);
    l.ready = 1;
    return true;
}

// The core has just jumped back to pc (see kIdleLoopBytes); its next
// instruction begins at clock `start`.
__attribute__((noinline)) void idle_arrive(Apu *apu, uint64_t start) {
    ApuIdleLoop &l = apu->idle;
    Spc700 *s = apu->spc;
    if (l.state != APU_IDLE_SEARCHING) {
        if (l.step_pc[0] == s->pc && idle_pass_closed(apu, start)) return;
        // A probed pass that came back to another head went round another loop.
        idle_stop(apu, l.state == APU_IDLE_PROBING && l.step_pc[0] != s->pc);
    }
    for (uint16_t r : l.rejected)
        if (r == s->pc) return;
    l.state = APU_IDLE_PROBING;
    l.steps = 1;
    l.step_pc[0] = s->pc;
    idle_regs(s, l.step_regs[0]);
    l.step_start[0] = 0;
    std::memset(l.step_port_reads[0], 0, 4);
    l.reads = 0;
    l.pass_start = start;
    spc_attach_bus(s, apu, probe_read_thunk, probe_write_thunk);
}

// Whether the loop's reads still give what the confirmed pass read: the
// ports, the boot ROM, and RAM outside the echo buffer the S-DSP may write.
bool idle_reads_repeat(const Apu *apu) {
    const ApuIdleLoop &l = apu->idle;
    if (l.rom_read && !apu->ipl_enabled) return false;
    for (int k = 0; k < l.ports; k++)
        if (apu->cpu_ports[l.port_list[k]] != l.port_value[k]) return false;
    if (l.reads == 0) return true;
    const Dsp *d = apu->dsp;
    uint32_t echo_bytes = 0;
    if (d->echo_writes) {
        // A pass under way keeps its length; the next ones take EDL's.
        uint32_t frames = d->echo_length;
        if (d->echo_offset && d->echo_offset + d->echo_remaining > frames) frames = d->echo_offset + d->echo_remaining;
        echo_bytes = 4 * frames;
    }
    for (int i = 0; i < l.reads; i++) {
        uint16_t a = l.read_address[i];
        if (static_cast<uint16_t>(a - d->echo_start) < echo_bytes) return false;
        uint8_t v = a >= 0xFFC0 && apu->ipl_enabled ? apu_ipl_rom[a - 0xFFC0] : apu->ram[a];
        if (v != l.read_value[i]) return false;
    }
    return true;
}

// At the start of an instruction of a confirmed loop: runs every instruction
// that starts within the next `limit` clocks (the end of the request or the
// next due port write) as one step, leaving the core after the last of them
// with its clocks counting down, as single steps would. The S-DSP samples of
// those clocks run in order; the loop neither reads what they change nor
// writes what they read. Returns the clocks it ran (0: the core is not in
// the loop as confirmed, and the watch ends).
__attribute__((noinline)) uint32_t idle_skip(Apu *apu, uint32_t limit) {
    ApuIdleLoop &l = apu->idle;
    Spc700 *s = apu->spc;
    l.ready = 0;
    uint8_t regs[APU_IDLE_REG_BYTES];
    idle_regs(s, regs);
    int m = l.steps, j = 0;
    while (j < m && (l.step_pc[j] != s->pc || std::memcmp(regs, l.step_regs[j], sizeof regs) != 0)) j++;
    if (j == m || !idle_reads_repeat(apu)) {
        idle_stop(apu, false);
        return 0;
    }
    uint32_t span = limit < 0x40000000u ? limit : 0x40000000u;  // keeps timer_clocks_owed from wrapping
    const uint32_t pass = l.pass_clocks;
    // Start of the c-th instruction from step j, in clocks from now (c < m).
    auto rel = [&](int c) {
        int i = j + c;
        return i < m ? uint32_t{l.step_start[i]} - l.step_start[j] : l.step_start[i - m] + pass - l.step_start[j];
    };
    uint32_t passes = span / pass, rest = span % pass;
    int partial = 0;
    while (partial < m && rel(partial) < rest) partial++;
    if (passes == 0 && partial == 0) return 0;
    int c_last = partial ? partial - 1 : m - 1;
    uint32_t t_last = (partial ? passes : passes - 1) * pass + rel(c_last);
    int last = (j + c_last) % m, next = (last + 1) % m;
    uint32_t last_clocks = (last + 1 < m ? l.step_start[last + 1] : pass) - l.step_start[last];
    uint32_t end = t_last + last_clocks;

    for (int k = 0; k < l.ports; k++) {
        int p = l.port_list[k];
        uint64_t reads = uint64_t{passes} * l.pass_port_reads[p];
        for (int c = 0; c < partial; c++) reads += l.step_port_reads[(j + c) % m][p];
        apu_log_spc_port_read_repeat(p, l.port_value[k], reads);
    }
    for (uint32_t at = (32 - (apu->clock_counter & 31)) & 31; at < span; at += 32) dsp_run_sample(apu->dsp);
    ApuPortQueue &q = apu->queue;
    apu->clock_counter += span;
    q.apu_clock += span;
    apu->timer_clocks_owed += end;
    if (apu->timer_clocks_owed >= 0x40000000u) timers_settle(apu);
    apu->opcode_clocks_left = static_cast<uint8_t>(end - span);

    s->pc = l.step_pc[next];
    idle_set_regs(s, l.step_regs[next]);
    s->cycles = static_cast<uint8_t>(s->stopped ? 0 : last_clocks);  // a stopped core counts none
    l.ready = next == 0;  // the loop's last instruction jumped back to the head
    return span;
}

// Starts the next instruction; afterwards the timers stand at its last clock,
// counting what they have not been advanced by yet as owed (paid at the next
// timer access and at the end of the run).
inline void start_instruction(Apu *apu) {
    apu->in_opcode = 1;
    apu->timer_clocks_done = 0;
    uint16_t from = apu->spc->pc;
    uint8_t n = static_cast<uint8_t>(spc_run_opcode(apu->spc));
    apu->in_opcode = 0;
    if (n > apu->timer_clocks_done) apu->timer_clocks_owed += n - apu->timer_clocks_done;
    if (apu->timer_clocks_owed >= 0x40000000u) timers_settle(apu);  // keeps the count far from wrapping
    apu->opcode_clocks_left = n;
    // The head rejected last is filtered here: a busy loop comes back to it every pass.
    const ApuIdleLoop &l = apu->idle;
    uint16_t pc = apu->spc->pc;
    if (static_cast<uint16_t>(from - pc) <= kIdleLoopBytes && pc != l.rejected[(l.rejected_next - 1) & 3])
        idle_arrive(apu, apu->queue.apu_clock + n);
}

// The batch stepper: runs of equal work, each ending at the next instruction
// start, S-DSP sample, due port write or the end of the request. The timers
// move with the instructions (start_instruction), not with the runs.
void apu_run_cycles_inner(Apu *apu, uint32_t n) {
    ApuPortQueue &q = apu->queue;
    // A run may begin anywhere in a confirmed loop: its first instruction
    // start is a chance for the loop's step too.
    if (apu->idle.state == APU_IDLE_CONFIRMED) apu->idle.ready = 1;
    while (n) {
        // Neither core touches the queue, so the limit of the next due write
        // holds for the whole step.
        uint32_t len = n;
        if (q.read_index != q.write_index) {
            apu_port_queue_drain(apu);
            if (q.read_index != q.write_index) {
                uint64_t gap = q.events[q.read_index & (APU_QUEUE_SIZE - 1)].due - q.apu_clock;
                if (gap < len) len = static_cast<uint32_t>(gap);
            }
        }
        if (apu->opcode_clocks_left == 0) {
            if (apu->idle.ready) {
                uint32_t skipped = idle_skip(apu, len);
                n -= skipped;
                if (skipped) continue;
            }
            start_instruction(apu);
        }
        uint32_t phase = apu->clock_counter & 31;
        if (phase == 0) dsp_run_sample(apu->dsp);
        if (32 - phase < len) len = 32 - phase;
        if (apu->opcode_clocks_left < len) len = apu->opcode_clocks_left;
        apu->opcode_clocks_left = static_cast<uint8_t>(apu->opcode_clocks_left - len);
        apu->clock_counter += len;
        q.apu_clock += len;
        n -= len;
    }
    // A probe does not span runs: between them the caller may change the APU.
    if (apu->idle.state == APU_IDLE_PROBING) idle_stop(apu, false);
    timers_settle(apu);
}


}  // namespace

extern "C" {

Apu *apu_create(void) {
    Apu *apu = static_cast<Apu *>(std::calloc(1, sizeof(Apu)));
    Spc700 *spc = static_cast<Spc700 *>(std::calloc(1, sizeof(Spc700)));
    Dsp *dsp = static_cast<Dsp *>(std::calloc(1, sizeof(Dsp)));
    if (!apu || !spc || !dsp) {
        std::free(apu);
        std::free(spc);
        std::free(dsp);
        return nullptr;
    }
    apu->spc = spc;
    apu->dsp = dsp;
    spc_attach_bus(spc, apu, bus_read_thunk, bus_write_thunk);
    spc_attach_ram(spc, apu->ram, apu_ipl_rom, &apu->ipl_enabled);
    dsp_init(dsp, apu->ram);
    apu_reset(apu);
    return apu;
}

void apu_destroy(Apu *apu) {
    if (!apu) return;
    std::free(apu->spc);
    std::free(apu->dsp);
    std::free(apu);
}

void apu_reset(Apu *apu) {
    std::memset(apu->ram, 0, sizeof apu->ram);
    apu->ipl_enabled = 1;
    apu->dsp_address = 0;
    apu->clock_counter = 0;
    std::memset(apu->cpu_ports, 0, sizeof apu->cpu_ports);
    std::memset(apu->aux, 0, sizeof apu->aux);
    std::memset(apu->apu_ports, 0, sizeof apu->apu_ports);
    std::memset(apu->timers, 0, sizeof apu->timers);
    apu->opcode_clocks_left = 7;  // the first instruction starts on the eighth clock
    apu->in_opcode = 0;
    apu->timer_clocks_done = 0;
    apu->timer_clocks_owed = 0;
    // The timers stand at the end of what is counting down: here the seven
    // clocks before the first instruction.
    timers_advance(apu, 7);
    std::memset(&apu->queue, 0, sizeof apu->queue);
    std::memset(&apu->idle, 0, sizeof apu->idle);
    dsp_reset(apu->dsp);
    spc_reset(apu->spc);  // fetches its start address from the boot ROM's vector
}

uint8_t spc_bus_read(Apu *apu, uint16_t address) {
    if ((address & 0xFFF0) == 0x00F0) {
        switch (address) {
            case 0xF2: return apu->dsp_address;
            case 0xF3: return dsp_reg_read(apu->dsp, apu->dsp_address & 0x7F);
            case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
                uint8_t v = apu->cpu_ports[address - 0xF4];
                apu_log_spc_port_read(address - 0xF4, v);
                return v;
            }
            case 0xF8: case 0xF9: return apu->aux[address - 0xF8];
            case 0xFD: case 0xFE: case 0xFF: {
                timers_sync_to_access(apu);
                ApuTimer &t = apu->timers[address - 0xFD];
                uint8_t v = t.output;
                t.output = 0;  // reading the counter clears it
                return v;
            }
            default: return 0;  // $F0, $F1 and the write-only targets $FA-$FC
        }
    }
    if (address >= 0xFFC0 && apu->ipl_enabled) return apu_ipl_rom[address - 0xFFC0];
    return apu->ram[address];
}

void spc_bus_write(Apu *apu, uint16_t address, uint8_t value) {
    apu->ram[address] = value;  // every write also lands in sound RAM
    if ((address & 0xFFF0) != 0x00F0) return;
    switch (address) {
        case 0xF1:  // CONTROL
            timers_sync_to_access(apu);
            for (int i = 0; i < 3; i++) {
                uint8_t on = (value >> i) & 1;
                if (!apu->timers[i].enabled && on) {
                    apu->timers[i].stage2 = 0;
                    apu->timers[i].output = 0;
                }
                apu->timers[i].enabled = on;
            }
            if (value & 0x10) apu->cpu_ports[0] = apu->cpu_ports[1] = 0;
            if (value & 0x20) apu->cpu_ports[2] = apu->cpu_ports[3] = 0;
            apu->ipl_enabled = value >> 7;
            break;
        case 0xF2: apu->dsp_address = value; break;
        case 0xF3:
            // $80-$FF mirror $00-$7F read-only.
            // dsp_reg_write reports the write to the audio statistics itself.
            if (apu->dsp_address < 0x80) dsp_reg_write(apu->dsp, apu->dsp_address, value);
            break;
        case 0xF4: case 0xF5: case 0xF6: case 0xF7:
            apu_log_spc_port_write(address - 0xF4, value);
            apu->apu_ports[address - 0xF4] = value;
            break;
        case 0xF8: case 0xF9: apu->aux[address - 0xF8] = value; break;
        case 0xFA: case 0xFB: case 0xFC:
            timers_sync_to_access(apu);
            apu->timers[address - 0xFA].target = value;
            break;
        default: break;  // $F0 and $FD-$FF: RAM only
    }
}

void apu_step(Apu *apu) { apu_run_cycles_inner(apu, 1); }

void apu_run_cycles(Apu *apu, uint32_t n) { apu_run_cycles_inner(apu, n); }

uint64_t apu_clock(const Apu *apu) { return apu->queue.apu_clock; }

int apu_run_until(Apu *apu, uint64_t cpu_target, uint32_t budget) {
    ApuPortQueue &q = apu->queue;
    if (!q.time_base_valid) {
        // Nothing queued since reset: the S-CPU and APU clocks both started at
        // 0 with the console reset, so that is the mapping. Returning without
        // running here would leave a guest that polls the ports before its
        // first write waiting forever for the boot ROM's ready signal.
        q.apu_time_base = 0;
        q.cpu_time_base = 0;
        q.time_base_valid = 1;
    }
    if (cpu_target < q.cpu_time_base) {
        // The S-CPU clock went back (console reset or state load): re-anchor
        // here so the next sync has a reference to run from.
        q.apu_time_base = q.apu_clock;
        q.cpu_time_base = cpu_target;
        if (cpu_target < q.last_cpu_time) q.last_cpu_time = cpu_target;
        return 1;
    }
    uint64_t target = q.apu_time_base + cpu_target - q.cpu_time_base;
    if (target < q.last_due) target = q.last_due;
    for (;;) {
        bool due_pending = q.read_index != q.write_index &&
                           q.events[q.read_index & (APU_QUEUE_SIZE - 1)].due <= target;
        if (q.apu_clock >= target && !due_pending) return 1;
        if (budget == 0) return 0;
        uint64_t want = q.apu_clock < target ? target - q.apu_clock : 1;
        uint32_t run = want < budget ? static_cast<uint32_t>(want) : budget;
        apu_run_cycles_inner(apu, run);
        budget -= run;
    }
}

int apu_port_queue_push(Apu *apu, int port, uint8_t value, uint64_t cpu_time) {
    ApuPortQueue &q = apu->queue;
    if (q.write_index - q.read_index >= APU_QUEUE_SIZE) return 0;
    if (!q.time_base_valid || cpu_time < q.last_cpu_time) {
        q.apu_time_base = q.apu_clock;
        q.cpu_time_base = cpu_time;
        q.time_base_valid = 1;
    }
    uint64_t due = q.apu_time_base + cpu_time - q.cpu_time_base;
    if (cpu_time < q.cpu_time_base || due < q.apu_clock) {
        q.cpu_time_base = cpu_time;
        q.apu_time_base = q.apu_clock;
        due = q.apu_clock;
    }
    if (due < q.last_due) due = q.last_due;  // writes keep their order
    ApuPortEvent &e = q.events[q.write_index & (APU_QUEUE_SIZE - 1)];
    e.due = due;
    e.port = static_cast<uint8_t>(port & 3);
    e.value = value;
    q.write_index++;
    q.last_due = due;
    q.last_cpu_time = cpu_time;
    return 1;
}

void apu_port_write_now(Apu *apu, int port, uint8_t value) {
    idle_stop(apu, false);
    apu->cpu_ports[port & 3] = value;
    apu_log_port_deliver(port & 3, value);
}

void apu_port_queue_drain(Apu *apu) {
    ApuPortQueue &q = apu->queue;
    while (q.read_index != q.write_index) {
        const ApuPortEvent &e = q.events[q.read_index & (APU_QUEUE_SIZE - 1)];
        if (e.due > q.apu_clock) break;
        idle_stop(apu, false);  // a port that changes may end the wait
        apu->cpu_ports[e.port & 3] = e.value;
        apu_log_port_deliver(e.port & 3, e.value);
        q.read_index++;
    }
}

uint8_t apu_cpu_read_port(const Apu *apu, int port) { return apu->apu_ports[port & 3]; }

void apu_port_queue_save(const Apu *apu, ApuPortQueueSnapshot *snapshot) {
    if (!apu || !snapshot) return;
    const ApuPortQueue &q = apu->queue;
    std::memset(snapshot->bytes, 0, sizeof snapshot->bytes);
    uint8_t *p = snapshot->bytes;
    for (const ApuPortEvent &e : q.events) {
        le_put64(p, e.due);
        p[8] = e.port;
        p[9] = e.value;
        p += 16;
    }
    le_put32(p, q.read_index);
    le_put32(p + 4, q.write_index);
    p += 8;
    const uint64_t words[5] = {q.apu_clock, q.cpu_time_base, q.apu_time_base, q.last_cpu_time, q.last_due};
    for (uint64_t w : words) {
        le_put64(p, w);
        p += 8;
    }
    *p = q.time_base_valid;
}

void apu_port_queue_restore(Apu *apu, const ApuPortQueueSnapshot *snapshot) {
    if (!apu || !snapshot) return;
    ApuPortQueue &q = apu->queue;
    const uint8_t *p = snapshot->bytes;
    for (ApuPortEvent &e : q.events) {
        e.due = le_get64(p);
        e.port = p[8] & 3;
        e.value = p[9];
        p += 16;
    }
    q.read_index = le_get32(p);
    q.write_index = le_get32(p + 4);
    p += 8;
    uint64_t *words[5] = {&q.apu_clock, &q.cpu_time_base, &q.apu_time_base, &q.last_cpu_time, &q.last_due};
    for (uint64_t *w : words) {
        *w = le_get64(p);
        p += 8;
    }
    q.time_base_valid = *p ? 1 : 0;
    // A damaged snapshot must not claim more than a full queue.
    if (q.write_index - q.read_index > APU_QUEUE_SIZE) q.write_index = q.read_index;
}

void apu_serialize(Apu *apu, StateStream *stream) {
    state_transfer(stream, apu->ram, sizeof apu->ram);

    uint8_t io[APU_IO_STATE_BYTES] = {};
    io[0] = apu->ipl_enabled;
    io[1] = apu->dsp_address;
    le_put32(io + 4, apu->clock_counter);
    std::memcpy(io + 8, apu->cpu_ports, 4);
    std::memcpy(io + 12, apu->aux, 2);
    std::memcpy(io + 14, apu->apu_ports, 4);
    for (int i = 0; i < 3; i++) {
        const ApuTimer &t = apu->timers[i];
        uint8_t *p = io + 18 + i * 5;
        p[0] = t.prescale;
        p[1] = t.stage2;
        p[2] = t.target;
        p[3] = t.output;
        p[4] = t.enabled;
    }
    io[33] = apu->opcode_clocks_left;
    state_transfer(stream, io, sizeof io);
    // A measuring stream moves no bytes; only a real load changes the APU.
    if (!stream->saving && !stream->error && stream->base) {
        apu->ipl_enabled = io[0] & 1;
        apu->dsp_address = io[1];
        apu->clock_counter = le_get32(io + 4);
        std::memcpy(apu->cpu_ports, io + 8, 4);
        std::memcpy(apu->aux, io + 12, 2);
        std::memcpy(apu->apu_ports, io + 14, 4);
        for (int i = 0; i < 3; i++) {
            ApuTimer &t = apu->timers[i];
            const uint8_t *p = io + 18 + i * 5;
            t.prescale = p[0];
            t.stage2 = p[1];
            t.target = p[2];
            t.output = p[3] & 15;
            t.enabled = p[4] & 1;
        }
        apu->opcode_clocks_left = io[33];
    }
    dsp_serialize(apu->dsp, stream);
    spc_serialize(apu->spc, stream);
}

void apu_port_queue_reanchor(Apu *apu, uint64_t cpu_time, uint64_t apu_time) {
    if (!apu) return;
    ApuPortQueue &q = apu->queue;
    q.read_index = q.write_index;
    q.cpu_time_base = q.last_cpu_time = cpu_time;
    q.apu_time_base = q.last_due = apu_time;
    q.time_base_valid = 1;
}

uint32_t apu_ring_write_pos(const Apu *apu) { return apu ? dsp_ring_write_pos(apu->dsp) : 0; }
uint32_t apu_ring_read_pos(const Apu *apu) { return apu ? dsp_ring_read_pos(apu->dsp) : 0; }
void apu_ring_set_write_pos(Apu *apu, uint32_t counter) {
    if (apu) dsp_ring_set_write_pos(apu->dsp, counter);
}
void apu_set_output_mute(Apu *apu, int on) {
    if (apu) apu->dsp->output_muted = on ? 1 : 0;
}

}  // extern "C"
