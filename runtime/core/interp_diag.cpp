// Interpreter-floor diagnostics: the three history rings (fixed arrays,
// written in place), the per-run trace rings, the RAM-routine table, the
// dumps and the developer switches. The run loop calls interp_diag_step
// before every step; nothing here allocates per step, and every switch is
// read once (TALVEX_WLOG_STATE and TALVEX_YIELD_STACK_DIAG excepted).
#include "runtime/core/interp_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"

namespace {

// Published instruction lengths with 8-bit immediates.
constexpr uint8_t kLength[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

// The index packs the opcode in bits 0-7, M in bit 8 and X in bit 9. A clear flag means 16-bit
// registers, so the immediate grows by one byte. Index 0x0A9 (LDA immediate, M clear) gives 2 + 1
// = 3, while 0x1A9 stays at 2.
constexpr uint8_t sized_length(int index) {
    int op = index & 0xFF;
    bool m = index >> 8 & 1, x = index >> 9 & 1;
    int len = kLength[op];
    // The opcodes ending in 0x09, 0x29, 0x49 and so on up to 0xE9 are the accumulator immediates,
    // which M sizes. The four opcodes of the next test load or compare X and Y, so X sizes them
    // instead.
    if ((op & 0x1F) == 0x09 && !m) len++;
    if ((op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) && !x) len++;
    return static_cast<uint8_t>(len);
}

// Filled at compile time for the 256 opcodes times the four M/X combinations, so a length lookup
// at run time is one indexed load. interp_step_length copies it out as a plain C array.
struct LengthTable {
    uint8_t v[1024];
    constexpr LengthTable() : v() {
        for (int i = 0; i < 1024; i++) v[i] = sized_length(i);
    }
};
constexpr LengthTable kSizedLength;

// Edge kind of the transfer that follows an opcode.
constexpr uint8_t edge_kind(int op) {
    // Sorts by what the opcode does on its own. The default covers opcodes that do not transfer
    // control: if the step after one of them is not its fall-through, something outside the
    // instruction moved the PC, an interrupt for example.
    switch (op) {
    case 0x00: case 0x02: return INTERP_EDGE_VECTOR;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82: case 0x90: case 0xB0: case 0xD0: case 0xF0:
        return INTERP_EDGE_BRANCH;
    case 0x20: case 0x22: case 0xFC: return INTERP_EDGE_CALL;
    case 0x40: case 0x60: case 0x6B: return INTERP_EDGE_RETURN;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return INTERP_EDGE_JUMP;
    default: return INTERP_EDGE_EXTERNAL;
    }
}

// The same as a table, so that recording a transfer needs no compare chain.
constexpr struct EdgeKinds {
    uint8_t v[256];
    constexpr EdgeKinds() : v() {
        for (int op = 0; op < 256; op++) v[op] = edge_kind(op);
    }
} kEdgeKind;

// Indexed by the INTERP_EDGE_* values, with slot 0 as a filler because the kinds start at 1.
// interp_dump_edges checks the index against 8, so a new kind needs a name here and a higher bound
// there.
const char *const kEdgeNames[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
// Indexed by the reason given to interp_record_resume, so the order of the names is part of the
// contract. interp_dump_resume prints "?" for anything above 15.
const char *const kReasonNames[16] = {"irq_pending", "deadline", "d9_irq", "d9_deadline", "quiescent", "stable_poll",
                                      "joypad_wait", "nested_handoff", "yield_flag", "wai", "deadline_unwind",
                                      "yield_unwind", "yield_primitive", "step_cap", "external", "rollback"};
const char *const kKindNames[4] = {"set", "unwind_arm", "unwind_consume", "restore"};

// Nested runs get a trace ring of their own up to this depth. Deeper ones share the last ring and
// overwrite each other's steps there.
constexpr int kTraceLevels = 8;

// All zero means "not read yet", which is how the static object starts and what interp_diag_reset
// goes back to. For pctrace, 0 is off and a positive value is the step interval.
struct Switches {
    bool resolved;
    bool trace, dtrace, xce, c2watch, trap_badpb, regwrite, apu_port;
    long pctrace;
    bool cyc_watch;
    uint32_t cyc_lo, cyc_hi;
    bool ibr, yield_diag;
    uint32_t ibr_lo, ibr_hi;
    // A negative value matches any frame.
    long ibr_frame;
};

// What one run keeps beyond the hot part; saved and put back with it
// around nested runs.
struct RunState {
    uint32_t entry_pc;
    // D and S before the current step runs. slow_step fills them and interp_diag_post_step reads
    // them to show a change, so they are current only while a per-step switch is on.
    uint16_t prev_d, prev_s;
    // Index into Diag::trace, fixed when the run starts.
    int level;
    int ibr_watched;
    // The run's first steps, which the ring may have overwritten by the time a long run is dumped.
    uint32_t path_pc[INTERP_TRACE_PATH];
    uint8_t path_op[INTERP_TRACE_PATH];
    int path_count;
};

// Moved in and out of the caller's InterpDiagRunSave with memcpy, so it must stay trivially
// copyable and fit its 96 bytes. With 4-byte ints, RunState takes 60 bytes, padded to 64, and the
// rest adds 16, which makes 80.
struct SavedRun {
    RunState run;
    uint64_t prev;
    uint32_t expected_next, steps;
};

// Step n of a run sits in slot n % INTERP_TRACE_RING. It is written only under
// TALVEX_INTERP_TRACE.
struct TraceRing {
    uint32_t pc[INTERP_TRACE_RING];
    uint8_t op[INTERP_TRACE_RING];
};

// The rings share one scheme: a total that keeps counting, the slot as total modulo size, and
// min(total, size) records held. Zero bytes are a valid empty state for each field, which
// interp_diag_reset relies on.
struct Diag {
    InterpEdgeRecord edges[INTERP_EDGE_RECORDS];
    uint64_t edge_total;
    // An absolute index like edge_total, not a slot, so that the difference between the two tells
    // how old the record is.
    uint64_t edge_last;  // the record the last transfer counted or wrote
    struct Resume {
        uint32_t old_pc, new_pc, frame;
        uint16_t s;
        uint8_t reason, kind, depth, sched;
    } resume[INTERP_RESUME_RECORDS];
    uint64_t resume_total;
    RamRoutineRecord routines[INTERP_RAM_ROUTINES];
    int routine_count;
    // Captures turned away because the table was full. It counts calls, so one routine can add to
    // it many times.
    uint64_t routine_overflow;
    RunState run;
    // Runs begun and not yet ended; interp_diag_run_begin derives the trace level from it.
    int depth;
    TraceRing trace[kTraceLevels];
    Switches sw;
    // Lines printed so far by the switches that have a cap. They start over only at
    // interp_diag_reset.
    int low_exec_lines, cop_lines, c2_lines, yield_lines;
    uint32_t apu_reads_logged, apu_writes_logged, apu_wwrites_logged;
    uint16_t last_port_word;
    // Needed because 0 is a valid port word: without it a first read of 0000 would look like a
    // repeat and go unprinted.
    bool port_word_seen;
    bool target_loaded;
    // Allocated by interp_load_target_file and owned here until interp_diag_reset frees it.
    uint32_t *targets;
    size_t target_count;
};
Diag g_diag;

// Set when a switch wants the line after each step.
bool g_post_step;

// Run by whichever entry point needs a switch first; later calls return at once, so a change to
// the environment after that has no effect until interp_diag_reset.
void resolve() {
    Switches &s = g_diag.sw;
    if (s.resolved) return;
    s.resolved = true;
    // Presence alone turns a switch on: an empty value or "0" counts as set too.
    auto set = [](const char *name) { return std::getenv(name) != nullptr; };
    s.trace = set("TALVEX_INTERP_TRACE");
    s.dtrace = set("TALVEX_INTERP_DTRACE");
    s.xce = set("TALVEX_XCE_TRACE");
    s.c2watch = set("TALVEX_C2WATCH");
    s.trap_badpb = set("TALVEX_TRAP_BADPB");
    s.regwrite = set("TALVEX_REGWRITE_DIAG");
    s.apu_port = set("TALVEX_APU_PORT_DIAG");
    if (const char *v = std::getenv("TALVEX_INTERP_PCTRACE"); v && *v) {
        long n = std::strtol(v, nullptr, 10);
        // Text without a leading number parses as 0 and leaves the switch off, as does a negative
        // value.
        s.pctrace = n > 0 ? n : 0;
    }
    if (const char *v = std::getenv("TALVEX_CYC_WATCH"); v && *v) {
        unsigned long lo = 0, hi = 0;
        // Both ends must parse as hex, as in "8000-80FF", or the watch stays off. The bounds are
        // compared with the full 24-bit PC, bank included, and both ends belong to the range.
        if (std::sscanf(v, "%lx-%lx", &lo, &hi) == 2) {
            s.cyc_watch = true;
            s.cyc_lo = static_cast<uint32_t>(lo);
            s.cyc_hi = static_cast<uint32_t>(hi);
        }
    }
    if (const char *v = std::getenv("TALVEX_IBRWATCH"); v && *v) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(v, "%lx-%lx", &lo, &hi) == 2) {
            s.ibr = true;
            s.ibr_lo = static_cast<uint32_t>(lo);
            s.ibr_hi = static_cast<uint32_t>(hi);
        }
    }
    s.ibr_frame = -1;
    // Base 0 takes decimal, 0x-prefixed hex or octal with a leading 0.
    if (const char *v = std::getenv("TALVEX_IBRWATCH_FRAME"); v && *v) s.ibr_frame = std::strtol(v, nullptr, 0);
    s.yield_diag = set("TALVEX_YIELD_DIAG");
    // The switches left out here do their work outside the step, so they do not force the slow
    // path. A new switch handled in slow_step must be added, or it sees only the steps that follow
    // a transfer, if any.
    g_interp_diag_hot.slow = s.trace || s.dtrace || s.xce || s.c2watch || s.trap_badpb || s.pctrace || s.cyc_watch;
    // The subset that needs registers or cycle counts from after the step. Each of them is also in
    // the line above, because the post-step output relies on state the slow path records.
    g_post_step = s.dtrace || s.pctrace || s.cyc_watch;
}

FILE *out_or_stderr(FILE *stream) { return stream ? stream : stderr; }

// The last n steps before the one being recorded as " $PC/OP" (oldest first).
void print_prior(FILE *f, int n) {
    const InterpDiagHot &h = g_interp_diag_hot;
    // step_total already counts the step being recorded, so this is that step's own index. With
    // step_total 100 and n 16 the current step is 99 and steps 83 to 98 are printed.
    const uint64_t before = h.step_total - 1;
    // One slot of the ring holds the current step, which leaves at most 8191 earlier ones.
    uint64_t held = std::min<uint64_t>(before, INTERP_RECENT_STEPS - 1);
    uint64_t count = std::min<uint64_t>(held, static_cast<uint64_t>(n));
    for (uint64_t i = before - count; i < before; i++) {
        const InterpStepRecord &r = h.recent[i % INTERP_RECENT_STEPS];
        std::fprintf(f, " $%06X/%02X", r.pc, r.opcode);
    }
    std::fputc('\n', f);
}

uint8_t peek(const Cpu65816 *k, uint32_t address) {
    // ROM is read straight from its mapped page, with the low 12 bits as the offset. Other
    // addresses go through the core's read callback, and a core without one yields 0.
    if (const uint8_t *page = bus_rom_page(static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address)))
        return page[address & 0xFFF];
    return k->read_byte ? k->read_byte(k->ctx, address) : 0;
}

// Prints the state, the run's trace and the recent history, then ends the process with exit code
// 43. It runs before the offending instruction does, so the registers shown are those it was
// entered with.
[[noreturn]] void trap_bad_program_bank(const Cpu65816 *k, uint32_t pc, uint8_t opcode) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
                 "control transfer\n",
                 pc >> 16, pc, opcode, static_cast<int>(g_interp_diag_hot.frame), k->s);
    const RunState &r = g_diag.run;
    const TraceRing &t = g_diag.trace[r.level];
    // The ring is passed only when tracing fills it; with null pointers interp_dump_trace prints
    // just the entry path. The current step is already in that path but not in the ring, and steps
    // does not count it yet, so the ring's range still fits.
    interp_dump_trace(r.entry_pc, r.path_pc, r.path_op, r.path_count, g_diag.sw.trace ? t.pc : nullptr,
                      g_diag.sw.trace ? t.op : nullptr, static_cast<long>(g_interp_diag_hot.steps));
    // 512 steps also bring 512 / 4 = 128 edge records and up to 64 resume records.
    interp_dump_recent(512, nullptr);
    std::fflush(stderr);
    std::exit(43);
}

void slow_step(const Cpu65816 *k, uint32_t pc, uint8_t opcode) {
    const Switches &s = g_diag.sw;
    RunState &r = g_diag.run;
    const InterpDiagHot &h = g_interp_diag_hot;
    r.prev_d = k->d;
    r.prev_s = k->s;
    if (s.trap_badpb) {
        uint8_t pb = static_cast<uint8_t>(pc >> 16);
        // Work RAM in banks $7E and $7F passes, so $7E8000 runs on while $7D8000 or $C08000 ends
        // the process. The test comes first, so a trapped step gets no line from the other
        // switches.
        if ((pb >= 0x40 && pb <= 0x7D) || pb >= 0xC0) trap_bad_program_bank(k, pc, opcode);
    }
    if (s.trace) {
        TraceRing &t = g_diag.trace[r.level];
        t.pc[h.steps % INTERP_TRACE_RING] = pc;
        t.op[h.steps % INTERP_TRACE_RING] = opcode;
        const uint32_t prev = static_cast<uint32_t>(h.prev);
        // Catches a move from the upper half of a bank to the lower half, whatever the banks:
        // $008123 to $000200 is reported. The steps test skips a run's first step, for which prev
        // holds a placeholder instead of an executed instruction.
        if (h.steps && (pc & 0x8000) == 0 && (prev & 0x8000) && g_diag.low_exec_lines < 8) {
            g_diag.low_exec_lines++;
            std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                         prev, static_cast<unsigned>(h.prev >> 48), pc, k->flag_m, k->flag_x, k->db, k->s, k->a);
            print_prior(stderr, 64);
        }
        if (opcode == 0x02 && g_diag.cop_lines < 8) {
            g_diag.cop_lines++;
            std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, k->flag_m,
                         k->flag_x, k->db, k->s, k->a);
            print_prior(stderr, 16);
        }
    }
    // XCE swaps the carry with the emulation flag. Since the instruction has not run yet, the
    // carry is the value E is about to take.
    if (s.xce && opcode == 0xFB)
        std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", static_cast<int>(g_interp_diag_hot.frame), pc, k->flag_e,
                     k->flag_c, k->s);
    if (s.c2watch && (pc >> 16) == 0xC2 && (pc & 0xFFFF) >= 0xFC40 && (pc & 0xFFFF) <= 0xFF00 &&
        g_diag.c2_lines < 3000) {
        g_diag.c2_lines++;
        // 255 is what the line shows for the four registers when the cartridge is not an S-DD1
        // one.
        uint8_t sdd1[4] = {255, 255, 255, 255};
        if (g_snes && cart_is_sdd1(g_snes->cart))
            for (int i = 0; i < 4; i++) sdd1[i] = cart_read(g_snes->cart, 0x00, static_cast<uint16_t>(0x4804 + i));
        std::fprintf(stderr,
                     "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                     "r4805=%02X r4806=%02X r4807=%02X\n",
                     static_cast<int>(g_interp_diag_hot.frame), pc, k->flag_m, k->flag_x, k->flag_e, k->db, k->s, k->a, opcode,
                     peek(k, pc + 1), peek(k, pc + 2), peek(k, pc + 3), sdd1[0], sdd1[1], sdd1[2], sdd1[3]);
    }
    if (s.pctrace) {
        // Counted over the whole process, not per run: an interval of 100 prints steps 0, 100, 200
        // and so on, wherever runs begin.
        const uint64_t step = g_interp_diag_hot.step_total - 1;
        if (step % static_cast<uint64_t>(s.pctrace) == 0)
            std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", static_cast<long>(step), pc, peek(k, pc));
        // The first four steps of a run, each paired with the "post-runOpcode" line from
        // interp_diag_post_step under the same step number.
        if (h.steps < 4) std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", static_cast<long>(h.steps), pc);
    }
}

// A loop's back edge is usually the record the last transfer counted: count
// it again when it is one of the last 8 and the same transfer. Inline in the
// step's transfer, so that the common case calls nothing.
inline bool count_last_edge_again(uint32_t from, uint32_t to, int kind) {
    Diag &d = g_diag;
    // The record's age, 0 for the newest. With edge_total 20, a last index of 12 gives 7 and
    // passes, while 11 gives 8 and fails. On an empty ring the unsigned subtraction wraps to a
    // huge value, so no unused slot is matched.
    if (d.edge_total - d.edge_last - 1 >= 8) return false;
    InterpEdgeRecord &e = d.edges[d.edge_last % INTERP_EDGE_RECORDS];
    if (e.from != from || e.to != to || e.kind != kind) return false;
    // Only the count and last frame move on. The record keeps the S and opcode of its first
    // occurrence, and edge_total stays as it is.
    e.count++;
    e.last_frame = g_interp_diag_hot.frame;
    return true;
}

// The per-step switches' work on a step: the run's first steps for the
// trace dump, then the switches' own. Out of line, so that recording a
// transfer saves no registers for it.
__attribute__((noinline)) void switched_step(const Cpu65816 *k, uint32_t pc, uint8_t opcode) {
    // The path is extended before slow_step runs, so a trap on this step still shows it in the
    // entry path.
    RunState &r = g_diag.run;
    if (r.path_count < INTERP_TRACE_PATH) {
        r.path_pc[r.path_count] = pc;
        r.path_op[r.path_count] = opcode;
        r.path_count++;
    }
    slow_step(k, pc, opcode);
    // Counted last: slow_step sees the step's zero-based index, and interp_diag_post_step, which
    // comes later, sees that index plus one.
    g_interp_diag_hot.steps++;
}

}  // namespace

extern "C" {

InterpDiagHot g_interp_diag_hot;
// The macros expand to one initializer per index, because a plain C array cannot be initialized
// from the array inside kSizedLength.
const uint8_t interp_step_length[1024] = {
#define L(i) kSizedLength.v[i]
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
#define L64(i) L8(i), L8(i + 8), L8(i + 16), L8(i + 24), L8(i + 32), L8(i + 40), L8(i + 48), L8(i + 56)
#define L512(i) L64(i), L64(i + 64), L64(i + 128), L64(i + 192), L64(i + 256), L64(i + 320), L64(i + 384), L64(i + 448)
    L512(0), L512(512)
#undef L512
#undef L64
#undef L8
#undef L
};

// A step that control reached by a transfer (or any step while a per-step
// switch is on), already in the recent ring: the transfer from the previous
// step unless this is the run's entry, and the switches' per-step work.
void interp_diag_transfer_step(const Cpu65816 *k, uint32_t pc, uint8_t opcode) {
    InterpDiagHot &h = g_interp_diag_hot;
    // INTERP_RUN_START is no 24-bit address, so a run's first step reaches this function whatever
    // its PC. It is then compared with the entry PC, whose transfer interp_diag_run_begin has
    // already recorded.
    const uint32_t expected = h.expected_next == INTERP_RUN_START ? g_diag.run.entry_pc : h.expected_next;
    if (pc != expected) {
        // interp_diag_step updates prev only after this call, so it still holds the step that
        // control came from, and its opcode decides the kind. After a BNE at $008010 a step at
        // $008000 is a branch; after an LDA it would be external.
        const uint8_t op = static_cast<uint8_t>(h.prev >> 48);
        const uint32_t from = static_cast<uint32_t>(h.prev);
        if (!count_last_edge_again(from, pc, kEdgeKind.v[op])) interp_record_edge(from, pc, kEdgeKind.v[op], op, k->s);
    }
    // With a per-step switch on, steps reached by falling through come here too; they record no
    // edge but still get their switch work.
    if (h.slow) switched_step(k, pc, opcode);
    // Past the run's start; the step's fall-through is noted once it has run.
    h.expected_next = pc;
}

// Meaningful once the switches have been read, which interp_diag_run_begin sees to.
int interp_diag_post_wanted(void) { return g_post_step; }

void interp_diag_post_step(const Cpu65816 *k, uint32_t pc, uint8_t opcode, int cycles, uint32_t bus_transfers,
                           uint64_t bus_master, uint64_t master_delta) {
    const Switches &s = g_diag.sw;
    const RunState &r = g_diag.run;
    if (s.dtrace && k->d != r.prev_d)
        std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                     static_cast<int>(g_interp_diag_hot.frame), pc, opcode, r.prev_d, k->d, r.prev_s, k->s);
    // Already includes the step that just ran, hence the limit of 4 below against "less than 4" in
    // slow_step, and the minus one in the printed number.
    const uint32_t steps = g_interp_diag_hot.steps;
    if (s.pctrace && steps <= 4)
        std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", static_cast<long>(steps) - 1,
                     cycles, k->pb, k->pc);
    if (s.cyc_watch && pc >= s.cyc_lo && pc <= s.cyc_hi) {
        // Cycles without a bus transfer: 7 cycles with 5 transfers leave 2. The comparison keeps
        // the unsigned result from wrapping when there are more transfers than cycles.
        uint32_t internal = static_cast<uint32_t>(cycles) > bus_transfers ? static_cast<uint32_t>(cycles) - bus_transfers : 0;
        std::fprintf(stderr,
                     "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                     static_cast<int>(g_interp_diag_hot.frame), pc, opcode, cycles, bus_transfers,
                     static_cast<unsigned long long>(bus_master), internal, static_cast<unsigned long long>(master_delta));
    }
}

// Saves the outer run's step state first, then overwrites it for the new run. Calls must pair with
// interp_diag_run_end in nested order, each with its own save area, since the globals describe
// only the innermost run.
void interp_diag_run_begin(uint32_t entry_pc, uint16_t s_exit, uint16_t s, InterpDiagRunSave *saved) {
    resolve();
    static_assert(sizeof(SavedRun) <= sizeof(saved->bytes), "the save area holds a run's state");
    InterpDiagHot &h = g_interp_diag_hot;
    SavedRun outer{g_diag.run, h.prev, h.expected_next, h.steps};
    std::memcpy(saved->bytes, &outer, sizeof outer);
    // Set before the entry edge is recorded, because interp_record_edge stamps its records with
    // this field and not with the live counter.
    h.frame = runtime_frame_counter();
    // A first step away from the entry (a PC hook moved it) is an external
    // transfer from nowhere; NOP's kind is "external".
    h.expected_next = INTERP_RUN_START;
    h.prev = 0xEAull << 48;
    h.steps = 0;
    g_diag.depth++;
    RunState &r = g_diag.run;
    std::memset(&r, 0, sizeof r);
    // Cut to 24 bits so that it can be compared with a step's PC and with the watch range.
    r.entry_pc = entry_pc & 0xFFFFFF;
    // The outermost run gets level 0 and the eighth level 7; from the ninth on they stay at 7.
    r.level = std::min(g_diag.depth - 1, kTraceLevels - 1);
    interp_record_edge(0, r.entry_pc, INTERP_EDGE_ENTRY, 0, s);
    const Switches &sw = g_diag.sw;
    r.ibr_watched = sw.ibr && r.entry_pc >= sw.ibr_lo && r.entry_pc <= sw.ibr_hi &&
                    (sw.ibr_frame < 0 || sw.ibr_frame == static_cast<long>(h.frame));
    if (r.ibr_watched)
        std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", static_cast<int>(h.frame),
                     r.entry_pc, s_exit, s);
}

// Answers for the innermost open run; when a nested run ends, the outer run's answer comes back
// with its state.
int interp_diag_ibr_watched(void) { return g_diag.run.ibr_watched; }

int interp_diag_yield_diag(void) {
    resolve();
    return g_diag.sw.yield_diag;
}

void interp_diag_yield_wait(const Cpu65816 *k, uint32_t pc, uint8_t flag, uint8_t wanted) {
    if (g_diag.yield_lines >= 64) return;
    g_diag.yield_lines++;
    std::fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc,
                 flag, wanted, k->flag_m, k->flag_x, k->db, k->s, k->a, k->flag_z);
}

// Takes effect only past frame 5389, even with the switch set.
void interp_diag_unwind_consumed(uint32_t bounce, uint16_t s_before, uint16_t s_unwind, uint32_t resume) {
    if (!std::getenv("TALVEX_YIELD_STACK_DIAG")) return;
    uint32_t frame = runtime_frame_counter();
    if (frame <= 5389) return;
    std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                 static_cast<int>(frame), bounce, s_before, s_unwind, resume);
}

// Puts back the expected PC and previous step along with the run state, so the outer run's next
// step is judged against its own last instruction and not the nested run's.
void interp_diag_run_end(const InterpDiagRunSave *saved) {
    SavedRun outer;
    std::memcpy(&outer, saved->bytes, sizeof outer);
    InterpDiagHot &h = g_interp_diag_hot;
    g_diag.run = outer.run;
    h.expected_next = outer.expected_next;
    h.prev = outer.prev;
    h.steps = outer.steps;
    // interp_diag_reset may have zeroed the depth while a run was open. Going below 0 would give
    // the next run level -1, an index in front of the trace rings.
    if (g_diag.depth > 0) g_diag.depth--;
}

// Must come before interp_diag_run_end, which replaces the run state and step count that the dump
// reads.
void interp_diag_step_cap(void) {
    if (!g_diag.sw.trace) return;
    const RunState &r = g_diag.run;
    const TraceRing &t = g_diag.trace[r.level];
    interp_dump_trace(r.entry_pc, r.path_pc, r.path_op, r.path_count, t.pc, t.op,
                      static_cast<long>(g_interp_diag_hot.steps));
}

// Merges repeats so that a tight loop does not flush the ring: a loop of JSR, RTS and BNE run 1000
// times from one place fills three records with growing counts, not 3000. A loop with more than
// eight different transfers falls outside the search and adds new records on each pass.
void interp_record_edge(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s) {
    Diag &d = g_diag;
    // A new record is written only when none of the last 8 matches, so no
    // two of the last 8 are alike and the one to count, if any, is unique:
    // a loop's back edge is usually the record the last transfer counted.
    auto counted = [&](uint64_t index) {
        InterpEdgeRecord &e = d.edges[index % INTERP_EDGE_RECORDS];
        if (e.from != from || e.to != to || e.kind != kind) return false;
        e.count++;
        e.last_frame = g_interp_diag_hot.frame;
        // Moving the mark to the matched record lets an immediate repeat succeed in
        // count_last_edge_again, without this search.
        d.edge_last = index;
        return true;
    };
    if (count_last_edge_again(from, to, kind)) return;
    // With fewer than 8 records written, the search stops at index 0 instead of wrapping below it.
    uint64_t look = std::min<uint64_t>(d.edge_total, 8);
    for (uint64_t i = 1; i <= look; i++)
        if (counted(d.edge_total - i)) return;
    // Takes the new record's index, so it has to be set before edge_total moves on.
    d.edge_last = d.edge_total;
    d.edges[d.edge_total % INTERP_EDGE_RECORDS] =
        InterpEdgeRecord{from, to, g_interp_diag_hot.frame, g_interp_diag_hot.frame, 1, s, static_cast<uint8_t>(kind), opcode};
    d.edge_total++;
}

// Unlike edges, equal events are not merged: each call takes a slot. The frame is read live, so it
// can be later than the run's start frame. The last four arguments are cut to 8 bits.
void interp_record_resume(uint32_t old_pc, uint32_t new_pc, uint16_t s, int reason, int kind, int depth, int sched) {
    Diag &d = g_diag;
    d.resume[d.resume_total % INTERP_RESUME_RECORDS] = {old_pc, new_pc, runtime_frame_counter(), s,
                                                        static_cast<uint8_t>(reason), static_cast<uint8_t>(kind),
                                                        static_cast<uint8_t>(depth), static_cast<uint8_t>(sched)};
    d.resume_total++;
}

// Copies the newest records that fit, oldest first, and returns how many. After 1500 writes, a
// capacity of 10 yields records 1490 to 1499.
int interp_resume_records(InterpResumeRecord *out, int capacity) {
    const Diag &d = g_diag;
    uint64_t n = std::min<uint64_t>(d.resume_total, INTERP_RESUME_RECORDS);
    // Has to precede the cast to unsigned, where -1 would turn into a huge capacity and let the
    // copy run past the caller's array.
    if (capacity < 0) capacity = 0;
    n = std::min<uint64_t>(n, static_cast<uint64_t>(capacity));
    for (uint64_t i = 0; i < n; i++) {
        const Diag::Resume &r = d.resume[(d.resume_total - n + i) % INTERP_RESUME_RECORDS];
        out[i] = InterpResumeRecord{r.old_pc, r.new_pc, r.frame, r.s, r.reason, r.kind, r.depth, r.sched};
    }
    return static_cast<int>(n);
}

// Same selection as interp_resume_records: the newest records that fit, oldest first, with a
// negative capacity treated as 0.
int interp_edge_records(InterpEdgeRecord *out, int capacity) {
    const Diag &d = g_diag;
    uint64_t n = std::min<uint64_t>(d.edge_total, INTERP_EDGE_RECORDS);
    if (capacity < 0) capacity = 0;
    n = std::min<uint64_t>(n, static_cast<uint64_t>(capacity));
    for (uint64_t i = 0; i < n; i++) out[i] = d.edges[(d.edge_total - n + i) % INTERP_EDGE_RECORDS];
    return static_cast<int>(n);
}

// Includes steps the ring has since overwritten, so it can exceed INTERP_RECENT_STEPS.
uint64_t interp_steps_recorded(void) { return g_interp_diag_hot.step_total; }

// The recent ring holds every step, the one being executed last.
void interp_dump_recent(int n, FILE *stream) {
    FILE *f = out_or_stderr(stream);
    const InterpDiagHot &h = g_interp_diag_hot;
    const uint64_t held = std::min<uint64_t>(h.step_total, INTERP_RECENT_STEPS);
    // Zero or a negative n asks for everything still held.
    const uint64_t count = n <= 0 ? held : std::min<uint64_t>(held, static_cast<uint64_t>(n));
    std::fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", static_cast<int>(count),
                 static_cast<unsigned long long>(h.step_total));
    for (uint64_t i = h.step_total - count; i < h.step_total; i++) {
        const InterpStepRecord &r = h.recent[i % INTERP_RECENT_STEPS];
        std::fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", static_cast<int>(r.frame), r.pc, r.opcode, r.s);
    }
    // For n from 1 to 3 the quarter is 0, which would mean "everything" to interp_dump_edges, so n
    // itself is passed. An n of 0 or less is handed on and does mean everything.
    int quarter = n / 4;
    interp_dump_edges(quarter < 1 ? n : quarter, stream);
    interp_dump_resume(64, stream);
}

void interp_dump_edges(int n, FILE *stream) {
    FILE *f = out_or_stderr(stream);
    const Diag &d = g_diag;
    uint64_t held = std::min<uint64_t>(d.edge_total, INTERP_EDGE_RECORDS);
    uint64_t count = n <= 0 ? held : std::min<uint64_t>(held, static_cast<uint64_t>(n));
    // The total counts records written; repeats merged into a record show in its "x" column
    // instead.
    std::fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", static_cast<int>(count),
                 static_cast<unsigned long long>(d.edge_total));
    for (uint64_t i = d.edge_total - count; i < d.edge_total; i++) {
        const InterpEdgeRecord &e = d.edges[i % INTERP_EDGE_RECORDS];
        std::fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", static_cast<int>(e.first_frame),
                     static_cast<int>(e.last_frame), e.kind <= 8 ? kEdgeNames[e.kind] : "?", e.from, e.to, e.opcode,
                     e.s, e.count);
    }
}

void interp_dump_resume(int n, FILE *stream) {
    FILE *f = out_or_stderr(stream);
    const Diag &d = g_diag;
    uint64_t held = std::min<uint64_t>(d.resume_total, INTERP_RESUME_RECORDS);
    uint64_t count = n <= 0 ? held : std::min<uint64_t>(held, static_cast<uint64_t>(n));
    std::fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", static_cast<int>(count),
                 static_cast<unsigned long long>(d.resume_total));
    for (uint64_t i = d.resume_total - count; i < d.resume_total; i++) {
        const Diag::Resume &r = d.resume[i % INTERP_RESUME_RECORDS];
        // The range checks matter because reason and kind are stored as given, without validation,
        // and index the name tables.
        std::fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", static_cast<int>(r.frame),
                     r.reason <= 15 ? kReasonNames[r.reason] : "?", r.kind <= 3 ? kKindNames[r.kind] : "?", r.old_pc,
                     r.new_pc, r.s, r.depth, r.sched);
    }
}

// Either pair of arrays may be null, and that part is then left empty. total_steps must be the
// step count the ring was filled with, since it locates the newest slot.
void interp_dump_trace(uint32_t entry_pc, const uint32_t *path_pc, const uint8_t *path_op, int path_length,
                       const uint32_t *ring_pc, const uint8_t *ring_op, long total_steps) {
    std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
    std::fprintf(stderr, "[interp_trace] entry path:\n");
    for (int i = 0; i < path_length && path_pc && path_op; i++)
        std::fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, path_pc[i], path_op[i]);
    // At most 48 of the ring's 256 slots are shown. With 300 steps these are steps 252 to 299,
    // found in slots 252 to 255 and then 0 to 43.
    long shown = ring_pc && ring_op ? std::min<long>(total_steps, 48) : 0;
    std::fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", shown);
    for (long i = total_steps - shown; i < total_steps; i++)
        std::fprintf(stderr, "    $%06X op=$%02X\n", ring_pc[i % INTERP_TRACE_RING], ring_op[i % INTERP_TRACE_RING]);
}

// Keeps one record per entry PC and mode, holding the bytes seen at the first capture. Later hits
// compare memory with that copy to find code that changes. Addresses outside banks $7E and $7F are
// ignored.
void interp_capture_ram_routine(uint32_t pc, uint32_t first_caller, uint8_t mode) {
    pc &= 0xFFFFFF;
    uint8_t bank = static_cast<uint8_t>(pc >> 16);
    if (bank != 0x7E && bank != 0x7F) return;
    Diag &d = g_diag;
    auto hash_bytes = [](const uint8_t *b) {
        uint32_t h = 0x811C9DC5u;
        for (int i = 0; i < INTERP_RAM_ROUTINE_BYTES; i++) h = (h ^ b[i]) * 16777619u;
        return h;
    };
    auto read_bytes = [pc](uint8_t *out) {
        for (int i = 0; i < INTERP_RAM_ROUTINE_BYTES; i++) {
            // The offset wraps inside the bank: from $7EFFFF the next byte is $7E0000, not
            // $7F0000.
            uint32_t a = (pc & 0xFF0000) | ((pc + i) & 0xFFFF);
            out[i] = bus_read_byte(&g_cpu, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a));
        }
    };
    for (int i = 0; i < d.routine_count; i++) {
        RamRoutineRecord &r = d.routines[i];
        // Mode is part of the key because M and X change instruction lengths, so the same bytes
        // can decode differently.
        if (r.entry_pc != pc || r.mode != mode) continue;
        // Re-checked until flagged, then only every 256th hit past the 63rd.
        if (!r.nondeterministic && !(r.hits > 63 && r.hits % 256 != 0)) {
            uint8_t now[INTERP_RAM_ROUTINE_BYTES];
            read_bytes(now);
            // Once set, the flag stays, and the stored bytes and hash remain those of the first
            // capture.
            if (hash_bytes(now) != r.hash) r.nondeterministic = 1;
        }
        r.hits++;
        return;
    }
    // Checked after the search, so routines already in the table go on collecting hits when it is
    // full.
    if (d.routine_count == INTERP_RAM_ROUTINES) {
        d.routine_overflow++;
        return;
    }
    RamRoutineRecord &r = d.routines[d.routine_count++];
    std::memset(&r, 0, sizeof r);
    r.entry_pc = pc;
    r.first_caller = first_caller & 0xFFFFFF;
    r.mode = mode;
    r.first_frame = static_cast<int32_t>(runtime_frame_counter());
    read_bytes(r.bytes);
    r.hash = hash_bytes(r.bytes);
    r.hits = 1;
}

// Hands out the live table in order of first capture. Later captures change it in place, and
// either output pointer may be null.
const RamRoutineRecord *interp_ram_routines(int *count, uint64_t *overflow) {
    if (count) *count = g_diag.routine_count;
    if (overflow) *overflow = g_diag.routine_overflow;
    return g_diag.routines;
}

int interp_compare_pc(const void *a, const void *b) {
    // Compared instead of subtracted, because an unsigned difference forced into an int could come
    // out with the wrong sign.
    uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

const uint32_t *interp_load_target_file(size_t *count) {
    Diag &d = g_diag;
    if (!d.target_loaded) {
        // Set before the attempt, so a missing variable or unreadable file is not tried again
        // until interp_diag_reset.
        d.target_loaded = true;
        const char *path = std::getenv("TALVEX_LLE_INTERP_TARGET_FILE");
        FILE *f = path && *path ? std::fopen(path, "r") : nullptr;
        if (f) {
            size_t room = 256, n = 0;
            uint32_t *list = static_cast<uint32_t *>(std::malloc(room * sizeof *list));
            char line[64];
            while (list && std::fgets(line, sizeof line, f)) {
                char *end = nullptr;
                unsigned long pc = std::strtoul(line, &end, 16);
                // No hex number at the start: blank lines and lines that begin with "#" are
                // skipped. Text after a number is ignored.
                if (end == line) continue;
                if (n == room) {
                    uint32_t *grown = static_cast<uint32_t *>(std::realloc(list, room * 2 * sizeof *list));
                    // The old block is still valid when realloc fails, so the addresses read so
                    // far are kept and used. Assigning the result straight to list would lose
                    // them.
                    if (!grown) break;
                    list = grown;
                    room *= 2;
                }
                list[n++] = static_cast<uint32_t>(pc) & 0xFFFFFF;
            }
            std::fclose(f);
            if (list && n) {
                // Sorted by interp_compare_pc, so a caller can do a binary search with the same
                // function. Duplicates stay in the list.
                std::qsort(list, n, sizeof *list, interp_compare_pc);
                // Ownership passes to g_diag; the returned pointer is valid until
                // interp_diag_reset.
                d.targets = list;
                d.target_count = n;
            } else {
                std::free(list);
            }
        }
    }
    if (count) *count = d.target_count;
    return d.targets;
}

int interp_diag_wlog_state(void) { return std::getenv("TALVEX_WLOG_STATE") != nullptr; }
int interp_diag_regwrite(void) {
    // The switch may be asked for before any run has begun, so it cannot count on
    // interp_diag_run_begin having read the environment.
    resolve();
    return g_diag.sw.regwrite;
}
int interp_diag_apu_port(void) {
    resolve();
    return g_diag.sw.apu_port;
}

void interp_diag_apu_word_read(uint16_t value, uint64_t master, uint64_t pending) {
    Diag &d = g_diag;
    // Polling loops read the same word over and over, so only changes are printed: reads of AABB,
    // AABB, CCDD, AABB give three lines. The last value is updated even after the 256-line cap is
    // reached.
    if (d.port_word_seen && d.last_port_word == value) return;
    d.port_word_seen = true;
    d.last_port_word = value;
    if (d.apu_reads_logged >= 256) return;
    d.apu_reads_logged++;
    std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", value,
                 static_cast<unsigned long long>(master), static_cast<unsigned long long>(pending));
}

void interp_diag_apu_write(uint16_t address, uint16_t value, int word, uint64_t master) {
    Diag &d = g_diag;
    // Byte and word writes have separate caps, so a flood of one does not silence the other.
    uint32_t &logged = word ? d.apu_wwrites_logged : d.apu_writes_logged;
    if (logged >= 131072) return;
    logged++;
    if (word)
        std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", address, value,
                     static_cast<unsigned long long>(master));
    else
        std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", address, value,
                     static_cast<unsigned long long>(master));
}

void interp_diag_reset(void) {
    // The list must be freed before the memset clears the only pointer to it; with no list loaded,
    // free gets null and does nothing.
    std::free(g_diag.targets);
    // Also clears Switches::resolved, which makes the next resolve read the environment again.
    // Until then slow is 0 and steps take the fast path.
    std::memset(static_cast<void *>(&g_diag), 0, sizeof g_diag);
    std::memset(&g_interp_diag_hot, 0, sizeof g_interp_diag_hot);
    // Lives outside both structures, so the two memsets do not reach it.
    g_post_step = false;
}

}  // extern "C"
