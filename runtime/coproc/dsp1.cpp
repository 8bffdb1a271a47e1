// DSP-1 record and host interface: the data and status registers in both
// modes, the built-in command machine (handshake flags, busy delays, the
// access countdown for polls that make no clock progress), the clock, the
// host and timing traces, firmware loading and the save-state section. The
// arithmetic is dsp1_math.cpp; the firmware interpreter is dsp1_lle.cpp.
#include "runtime/coproc/dsp1.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_file.h"

// Eighteen 16-bit words make 36 bytes, and the valid and padding bytes bring the total to 38.
static_assert(sizeof(Dsp1Projection) == 38, "projection state is 38 bytes");
static_assert(sizeof(Dsp1HleBlock) == DSP1_HLE_BLOCK_BYTES, "HLE block is 104 bytes");

namespace {

// Process-wide switches, read once on first use.
struct Dsp1Switches {
    // -1 means the environment has not been looked at yet; afterwards it holds 0 or 1.
    int timing_trace = -1;  // TALVEX_DSP1_TIMING_TRACE == "1"
    bool guard_reported = false;
};
Dsp1Switches g_switches;

// Busy delays (DSP cycles) between handshake steps.
constexpr uint32_t kByteDelay = 2;        // after a command byte or a full word
constexpr uint32_t kEndDelay = 3;         // after the last result byte
constexpr uint32_t kRasterLineDelay = 121; // before the next raster line
constexpr uint32_t kPollStep = 6;         // per access with no clock progress

inline uint8_t &flag(Dsp1State *s, int f) { return s->flags[f]; }

// The three flags sit where the high byte of dsp1_pack_sr puts them. DRS is shown here even in
// 8-bit mode, where the host's view hides it.
uint8_t trace_status(const Dsp1State *s) {
    return static_cast<uint8_t>(s->flags[DSP1_RQM] << 7 | s->flags[DSP1_DRS] << 4 | s->flags[DSP1_DRC] << 2);
}

// A ring buffer: the count keeps growing and its remainder picks the slot, so the newest entry
// replaces the oldest. A write is recorded before the command machine handles it, and a read after
// its byte has been delivered, so the two show the state on different sides of the access.
void trace_push(Dsp1State *s, uint8_t value, bool write) {
    Dsp1TraceEntry &e = s->trace[s->trace_count % DSP1_TRACE_ENTRIES];
    e.clock = s->clock_position;
    e.value = value;
    e.write = write;
    e.status = trace_status(s);
    e.phase = s->hle.phase;
    e.command = s->hle.command;
    e.param_index = s->hle.param_index;
    e.result_index = s->hle.result_index;
    s->trace_count++;
}

// An access at the clock position of the previous one: code polling without
// the clock moving still sees the chip finish.
void access_countdown(Dsp1State *s) {
    Dsp1HleBlock &h = s->hle;
    // The armed flag keeps the first access after a reset from matching the zeroed clock field.
    // Each further access at the same clock takes 6 cycles off: a delay of 40 falls to 34, 28, 22,
    // 16, 10 and 4, and the seventh access ends it.
    if (h.countdown_armed && s->clock_position == h.last_access_clock && h.busy_delay > 0) {
        if (h.busy_delay <= kPollStep) {
            h.busy_delay = 0;
            flag(s, DSP1_RQM) = 1;
        } else {
            h.busy_delay -= kPollStep;
        }
    }
    h.last_access_clock = s->clock_position;
    h.countdown_armed = 1;
}

// RQM comes back through dsp1_run_to_clock or access_countdown, and both act only on a nonzero
// delay, so the delay must be at least 1. Call this after hle_execute or hle_output_done, since
// those set RQM themselves and would cancel the wait.
inline void busy(Dsp1State *s, uint32_t delay) {
    flag(s, DSP1_RQM) = 0;
    s->hle.busy_delay = delay;
}

inline bool stopped(const Dsp1State *s) { return s->hle.phase == DSP1_PHASE_STOPPED; }

void hle_execute(Dsp1State *s) {
    Dsp1HleBlock &h = s->hle;
    // The parameters of command 0x02 are kept because the delay of later 0x06 commands depends on
    // them. By then h.params holds the words of the newer command.
    if (h.command == 0x02) std::memcpy(h.last_setup, h.params, sizeof h.last_setup);
    int count = 0;
    if (!dsp1_hle_compute(&h.projection, h.command, h.params, h.param_count, h.results, 4, &count)) {
        dsp1_hle_stop(s, h.command);
        return;
    }
    // The count from the computation replaces the one set when the command byte arrived. The
    // output phase relies on it to find the last byte, and it cannot be used before the call above
    // succeeds.
    h.result_count = static_cast<uint8_t>(count);
    h.param_index = h.result_index = 0;
    h.written_in_output = 0;
    flag(s, DSP1_DRS) = 0;
    flag(s, DSP1_RQM) = 1;
    // With results, the chip switches to 16-bit transfers and waits for reads; without them the
    // command is over and the next byte written is a new command.
    if (count) {
        h.phase = DSP1_PHASE_OUTPUT;
        flag(s, DSP1_DRC) = 0;
    } else {
        h.phase = DSP1_PHASE_IDLE;
        h.command = h.param_count = h.result_count = 0;
        h.param_index = 0;
        flag(s, DSP1_DRC) = 1;  // 8-bit transfers for the next command byte
    }
}

// After the last result byte: the command ends, or a raster the S-CPU left
// alone goes on with the next line. Returns true when the raster continued.
bool hle_output_done(Dsp1State *s) {
    Dsp1HleBlock &h = s->hle;
    // Any write during the output phase ends the raster, because hle_write_byte then sets
    // written_in_output. Other commands end here regardless.
    if (h.command != 0x0A || h.written_in_output) {
        h.phase = DSP1_PHASE_IDLE;
        h.command = h.param_count = h.result_count = 0;
        h.param_index = h.result_index = 0;
        h.written_in_output = 0;
        flag(s, DSP1_DRC) = 1;
        flag(s, DSP1_DRS) = 0;
        flag(s, DSP1_RQM) = 1;
        return false;
    }
    // The first parameter is the raster line. Raising it and running the command again refills the
    // results and resets the read index, so the host keeps reading without sending a new command.
    // The caller sets the delay before the new line is readable.
    h.params[0]++;
    hle_execute(s);
    return !stopped(s);
}

void hle_write_byte(Dsp1State *s, uint8_t value) {
    Dsp1HleBlock &h = s->hle;
    switch (h.phase) {
    case DSP1_PHASE_IDLE: {
        int params = 0, results = 0;
        // An unknown command byte stops the machine for good, because without its word counts the
        // bytes that follow could not be told apart from new commands.
        if (!dsp1_hle_word_counts(value, &params, &results)) {
            dsp1_hle_stop(s, value);
            return;
        }
        h.command = value;
        h.param_count = static_cast<uint8_t>(params);
        h.result_count = static_cast<uint8_t>(results);
        h.param_index = h.result_index = 0;
        h.written_in_output = 0;
        // Clears words left by the previous command, including those beyond the new command's
        // parameter count.
        std::memset(h.params, 0, sizeof h.params);
        if (params) {
            h.phase = DSP1_PHASE_INPUT;
            flag(s, DSP1_DRC) = 0;
            flag(s, DSP1_DRS) = 0;
        } else {
            // A command without parameters runs as soon as its byte arrives. Its RQM must then be
            // lowered again, hence the busy call after this block.
            hle_execute(s);
            if (stopped(s)) return;
        }
        busy(s, kByteDelay);
        return;
    }
    case DSP1_PHASE_INPUT: {
        unsigned index = h.param_index;
        if (index >= 2u * h.param_count) return;  // only a damaged state gets here
        // Words arrive low byte first: 0x34 and then 0x12 build 0x1234. An even index replaces the
        // low half and an odd one the high half.
        uint16_t &word = h.params[index / 2];
        word = (index & 1) ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                           : static_cast<uint16_t>((word & 0xFF00) | value);
        h.param_index = static_cast<uint8_t>(++index);
        // DRS is 1 while the high byte of a word is still due. No delay is applied at that point,
        // so the two bytes can follow each other directly.
        flag(s, DSP1_DRS) = index & 1;
        if (index == 2u * h.param_count) {
            // The last byte starts the computation at once, and the delay set afterwards only
            // hides the finished results until the chip would have produced them. A stopped
            // machine must not get a delay, which would raise RQM again.
            hle_execute(s);
            if (!stopped(s)) busy(s, dsp1_hle_command_delay(s));
        } else if (!(index & 1)) {
            busy(s, kByteDelay);
        }
        return;
    }
    case DSP1_PHASE_OUTPUT: {
        // The written value is dropped, but the write consumes a result byte as a read would. For
        // the raster command it also marks this line as the last.
        h.written_in_output = 1;
        unsigned index = ++h.result_index;
        flag(s, DSP1_DRS) = index & 1;
        if (index & 1) return;
        if (index >= 2u * h.result_count) {
            // The return value can be ignored: written_in_output was set above, so the raster
            // cannot continue from here.
            hle_output_done(s);
            if (!stopped(s)) busy(s, kEndDelay);
        } else {
            busy(s, kByteDelay);
        }
        return;
    }
    default:
        return;  // stopped: ignored until reset
    }
}

uint8_t hle_read_data(Dsp1State *s) {
    // This must come before the RQM test, so that the access which uses up the delay already
    // receives its byte.
    access_countdown(s);
    Dsp1HleBlock &h = s->hle;
    uint8_t value = 0;
    // While the chip is busy, or has nothing to deliver, the read gives 0 and consumes nothing.
    if (h.phase == DSP1_PHASE_OUTPUT && s->flags[DSP1_RQM] && h.result_index < 2u * h.result_count) {
        unsigned index = h.result_index;
        // The low byte goes out first: a result of 0x1234 is read as 0x34, then 0x12.
        value = static_cast<uint8_t>(h.results[index / 2] >> ((index & 1) * 8));
        h.result_index = static_cast<uint8_t>(++index);
        flag(s, DSP1_DRS) = index & 1;  // 1 after a low byte, 0 after a high byte
        if (!(index & 1)) {
            if (index == 2u * h.result_count) {
                bool continued = hle_output_done(s);
                // hle_output_done has just raised RQM; busy lowers it again, for 121 cycles before
                // another raster line or for 3 after the end of a command.
                if (!stopped(s)) busy(s, continued ? kRasterLineDelay : kEndDelay);
            } else {
                busy(s, kByteDelay);
            }
        }
    }
    trace_push(s, value, false);
    return value;
}

uint8_t lle_read_data(Dsp1State *s) {
    // In 8-bit mode a single read completes the transfer. In 16-bit mode the first read gives the
    // low byte and leaves RQM set, and the second gives the high byte, clears RQM and starts a new
    // timing stage.
    if (s->flags[DSP1_DRC]) {
        flag(s, DSP1_RQM) = 0;
        return static_cast<uint8_t>(s->dr);
    }
    if (!s->flags[DSP1_DRS]) {
        flag(s, DSP1_DRS) = 1;
        return static_cast<uint8_t>(s->dr);
    }
    flag(s, DSP1_RQM) = 0;
    flag(s, DSP1_DRS) = 0;
    dsp1_timing_trace_stage(s);
    return static_cast<uint8_t>(s->dr >> 8);
}

void lle_write_data(Dsp1State *s, uint8_t value) {
    Dsp1TimingTrace &t = s->timing;
    if (s->flags[DSP1_DRC]) {
        // A byte written in 8-bit mode while the chip requests data is taken as a new command for
        // the timing trace. Stage and word count restart at 0, and the call below then moves the
        // stage to 1.
        if (s->flags[DSP1_RQM]) {
            t.command = value;
            t.stage = 0;
            t.word_count = 0;
        }
        flag(s, DSP1_RQM) = 0;
        s->dr = static_cast<uint16_t>((s->dr & 0xFF00) | value);
        dsp1_timing_trace_stage(s);
        return;
    }
    if (!s->flags[DSP1_DRS]) {
        s->dr = static_cast<uint16_t>((s->dr & 0xFF00) | value);
        flag(s, DSP1_DRS) = 1;
        return;
    }
    flag(s, DSP1_RQM) = 0;
    flag(s, DSP1_DRS) = 0;
    s->dr = static_cast<uint16_t>((s->dr & 0x00FF) | value << 8);
    // Only the first seven words are kept for the report, but each completed word still advances
    // the stage.
    if (t.word_count < 7) t.words[t.word_count++] = s->dr;
    dsp1_timing_trace_stage(s);
}

// Register block of the save-state section: stack, pointers, registers and
// the status flag bytes (76 bytes).
void serialize_registers(Dsp1State *s, StateStream *stream) {
    for (uint16_t &v : s->stack) state_u16(stream, &v);
    state_u16(stream, &s->pc);
    state_u16(stream, &s->rp);
    state_u16(stream, &s->dp);
    state_u8(stream, &s->sp);
    // A filler byte after the stack pointer: written as 0, and dropped when loading.
    uint8_t pad = 0;
    state_u8(stream, &pad);
    for (uint16_t *v : {&s->si, &s->so, &s->k, &s->l, &s->m, &s->n, &s->a, &s->b, &s->tr, &s->trb, &s->dr})
        state_u16(stream, v);
    state_transfer(stream, s->flags, sizeof s->flags);
}

void serialize_hle_block(Dsp1HleBlock *h, StateStream *stream) {
    Dsp1Projection &p = h->projection;
    // The signed words pass through the unsigned stream function bit for bit, so negative values
    // survive.
    int16_t *words[] = {&p.sa, &p.ca, &p.sz, &p.cz, &p.nx, &p.ny, &p.nz, &p.gx, &p.gy,
                        &p.gz, &p.screen_mantissa, &p.screen_exponent, &p.screen_distance,
                        &p.plane_mantissa, &p.plane_exponent, &p.vertical_offset,
                        &p.secant_mantissa, &p.secant_exponent};
    for (int16_t *w : words) state_u16(stream, reinterpret_cast<uint16_t *>(w));
    state_u8(stream, &p.valid);
    state_u8(stream, &p.padding);
    for (uint16_t &v : h->params) state_u16(stream, &v);
    for (uint16_t &v : h->results) state_u16(stream, &v);
    for (uint8_t *b : {&h->phase, &h->command, &h->param_count, &h->result_count, &h->param_index,
                       &h->result_index, &h->written_in_output, &h->stopped_command})
        state_u8(stream, b);
    state_u32(stream, &h->busy_delay);
    for (uint16_t &v : h->last_setup) state_u16(stream, &v);
    // The padding is part of the saved block, which keeps the offsets of the fields after it and
    // the total of 104 bytes.
    state_transfer(stream, h->padding0, sizeof h->padding0);
    state_u64(stream, &h->last_access_clock);
    state_u8(stream, &h->countdown_armed);
    state_transfer(stream, h->padding1, sizeof h->padding1);
}

// A damaged image must not leave values the code indexes by out of range.
void sanitize_after_load(Dsp1State *s) {
    // The program ROM has 2048 words and the data ROM 1024, so these masks keep both pointers
    // inside their tables.
    s->pc &= 0x7FF;
    s->rp &= 0x3FF;
    s->dp &= 0xFF;
    s->sp &= 15;
    for (uint8_t &f : s->flags) f &= 1;
    for (uint8_t &f : s->flags_a) f &= 1;
    for (uint8_t &f : s->flags_b) f &= 1;
    // A remainder left by dsp1_run_to_clock is always below the denominator; a larger one would
    // add cycles that never elapsed.
    if (s->clock_remainder >= DSP1_CLOCK_DENOMINATOR) s->clock_remainder = 0;
    if (s->cycle_budget < 0) s->cycle_budget = 0;
    Dsp1HleBlock &h = s->hle;
    h.projection.valid &= 1;
    if (h.phase > DSP1_PHASE_STOPPED) h.phase = DSP1_PHASE_IDLE;
    // The counts must be limited before the indexes, which are checked against them: a count of 9
    // with index 16 becomes 7 and 14. An index equal to twice the count is allowed, since it means
    // all bytes are done.
    if (h.param_count > 7) h.param_count = 7;
    if (h.result_count > 4) h.result_count = 4;
    if (h.param_index > 2 * h.param_count) h.param_index = static_cast<uint8_t>(2 * h.param_count);
    if (h.result_index > 2 * h.result_count) h.result_index = static_cast<uint8_t>(2 * h.result_count);
    h.written_in_output &= 1;
    h.countdown_armed &= 1;
    dsp1_lle_multiply(s);
}

// Reads one candidate firmware file. Returns 1 loaded, 0 missing (nothing
// said), -1 present but unusable (a line printed).
int try_firmware_file(Dsp1State *s, const char *path, bool report_missing) {
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path, DSP1_FIRMWARE_BYTES + 1u, &data, &size);
    // A missing file is passed over quietly just for the default names; a file named by the user
    // is always reported.
    if (status == PLATFORM_FILE_MISSING && !report_missing) return 0;
    if (status != PLATFORM_FILE_OK) {
        std::fprintf(stderr, "[dsp1] cannot read firmware %s (%s); expected a file of %u bytes\n", path,
                     status == PLATFORM_FILE_TOO_LARGE ? "larger than that" : platform_file_status_text(status),
                     static_cast<unsigned>(DSP1_FIRMWARE_BYTES));
        return -1;
    }
    int ok = dsp1_load_firmware(s, reinterpret_cast<const uint8_t *>(data), size);
    if (!ok)
        std::fprintf(stderr, "[dsp1] firmware %s is %zu bytes; expected %u (2048 program words, then 1024 data words)\n",
                     path, size, static_cast<unsigned>(DSP1_FIRMWARE_BYTES));
    // The loader has copied the words into the record, so the buffer can go whether or not the
    // load succeeded.
    std::free(data);
    return ok ? 1 : -1;
}

}  // namespace

// ---- record -----------------------------------------------------------------

Dsp1State *dsp1_create(int hle) {
    // The zeroed memory matters: dsp1_reset does not touch the firmware flag, the traces or the
    // run guard, so they get their first values here.
    auto *s = static_cast<Dsp1State *>(std::calloc(1, sizeof(Dsp1State)));
    if (!s) return nullptr;
    // The mode must be set before the reset, which prepares the command machine and its ready
    // flags only in HLE mode.
    s->hle_mode = hle ? 1 : 0;
    dsp1_reset(s);
    return s;
}

void dsp1_destroy(Dsp1State *s) { std::free(s); }

int dsp1_load_firmware(Dsp1State *s, const uint8_t *image, size_t size) {
    // A wrong size is refused before anything is written, so firmware loaded earlier stays intact.
    if (!s || !image || size != DSP1_FIRMWARE_BYTES) return 0;
    const uint8_t *p = image;
    for (uint32_t &word : s->program_rom) {
        // Program words are three bytes, least significant first: 01 02 03 becomes 0x030201. With
        // 2048 of them and 1024 two-byte data words, the image is 6144 + 2048 = 8192 bytes.
        word = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        p += 3;
    }
    for (uint16_t &word : s->data_rom) {
        word = static_cast<uint16_t>(p[0] | p[1] << 8);
        p += 2;
    }
    s->firmware_present = 1;
    return 1;
}

int dsp1_find_firmware(Dsp1State *s) {
    if (!s) return 0;
    const char *named = std::getenv("TALVEX_DSP1_ROM");
    // A file named in the environment is the sole candidate: if it fails, the program's folder is
    // not searched.
    if (named && named[0]) return try_firmware_file(s, named, true) == 1;
    char exe[4096];
    if (!platform_exe_path(exe, sizeof exe)) return 0;
    std::string folder(exe);
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    for (const char *name : {"dsp1b.rom", "dsp1.rom"})
        if (try_firmware_file(s, (folder + "/" + name).c_str(), false) == 1) return 1;
    return 0;
}

// Clears the running state but keeps the mode, the loaded firmware and the traces, so the chip can
// be restarted without reading its file again.
void dsp1_reset(Dsp1State *s) {
    if (!s) return;
    std::memset(s->data_ram, 0, sizeof s->data_ram);
    std::memset(s->stack, 0, sizeof s->stack);
    s->pc = s->rp = s->dp = 0;
    s->sp = 0;
    s->si = s->so = s->k = s->l = s->m = s->n = s->a = s->b = s->tr = s->trb = s->dr = 0;
    std::memset(s->flags, 0, sizeof s->flags);
    std::memset(s->flags_a, 0, sizeof s->flags_a);
    std::memset(s->flags_b, 0, sizeof s->flags_b);
    s->clock_position = 0;
    s->clock_remainder = 0;
    s->cycle_budget = 0;
    if (s->hle_mode) {
        std::memset(&s->hle, 0, sizeof s->hle);
        s->hle.phase = DSP1_PHASE_IDLE;
        // Ready for an 8-bit command byte.
        s->flags[DSP1_DRC] = 1;
        s->flags[DSP1_RQM] = 1;
    }
}

void dsp1_serialize(Dsp1State *s, StateStream *stream) {
    if (!s || !stream) return;
    for (uint16_t &v : s->data_ram) state_u16(stream, &v);
    serialize_registers(s, stream);
    state_transfer(stream, s->flags_a, sizeof s->flags_a);
    state_transfer(stream, s->flags_b, sizeof s->flags_b);
    // The signed budget travels as 64 unsigned bits and is stored back in both directions; when
    // saving, that changes nothing.
    uint64_t budget = static_cast<uint64_t>(s->cycle_budget);
    state_u64(stream, &budget);
    s->cycle_budget = static_cast<int64_t>(budget);
    state_u32(stream, &s->clock_remainder);
    serialize_hle_block(&s->hle, stream);
    // The limits apply on loading only, so saving never alters the running chip.
    if (!stream->saving) sanitize_after_load(s);
}

// ---- clock ------------------------------------------------------------------

void dsp1_run_to_clock(Dsp1State *s, uint64_t t) {
    // While the interpreter runs, the guard makes a nested call return at once, with the clock
    // untouched, instead of starting it a second time.
    if (!s || s->run_guard) return;
    // A clock that goes back is simply adopted: no cycles run, and the fraction carried so far is
    // kept.
    if (t <= s->clock_position) {
        s->clock_position = t;
        return;
    }
    // The 128-bit product cannot overflow even for a very long interval. The remainder goes into
    // the next call, so many short steps give the same number of DSP cycles as one long step.
    unsigned __int128 scaled =
        static_cast<unsigned __int128>(t - s->clock_position) * DSP1_CLOCK_NUMERATOR + s->clock_remainder;
    uint64_t elapsed = static_cast<uint64_t>(scaled / DSP1_CLOCK_DENOMINATOR);
    s->clock_remainder = static_cast<uint32_t>(scaled % DSP1_CLOCK_DENOMINATOR);
    s->clock_position = t;
    if (s->hle_mode) {
        Dsp1HleBlock &h = s->hle;
        // Elapsed time beyond the delay is discarded: once RQM is up, the chip waits for the host
        // however long that takes.
        if (h.busy_delay > 0) {
            if (elapsed >= h.busy_delay) {
                h.busy_delay = 0;
                s->flags[DSP1_RQM] = 1;
            } else {
                h.busy_delay -= static_cast<uint32_t>(elapsed);
            }
        }
        return;
    }
    s->cycle_budget += static_cast<int64_t>(elapsed);
    // Cycles add to whatever budget is left from earlier calls, and the interpreter starts once
    // there is at least one whole cycle to spend.
    if (s->cycle_budget >= 1) {
        s->run_guard = 1;
        dsp1_lle_run(s);
        s->run_guard = 0;
    }
}

// ---- host registers ---------------------------------------------------------

uint16_t dsp1_pack_sr(const Dsp1State *s) {
    // In 8-bit mode DRS reads as 0, since there is no second byte to wait for. An idle command
    // machine has DRC and RQM set, giving 0x8400, so the host reads 0x84; halfway through a word
    // with RQM up it reads 0x90.
    if (!s) return 0;
    const uint8_t *f = s->flags;
    return static_cast<uint16_t>(f[DSP1_P0] | f[DSP1_P1] << 1 | f[DSP1_EI] << 7 | f[DSP1_SIC] << 8 |
                                 f[DSP1_SOC] << 9 | f[DSP1_DRC] << 10 | f[DSP1_DMA] << 11 |
                                 (f[DSP1_DRC] ? 0 : f[DSP1_DRS]) << 12 | f[DSP1_USF0] << 13 |
                                 f[DSP1_USF1] << 14 | f[DSP1_RQM] << 15);
}

uint8_t dsp1_read(Dsp1State *s, int select) {
    if (!s) return 0;
    // The host sees the high byte of the status register, and reading it changes no state.
    if (select) return static_cast<uint8_t>(dsp1_pack_sr(s) >> 8);
    return s->hle_mode ? hle_read_data(s) : lle_read_data(s);
}

void dsp1_write(Dsp1State *s, int select, uint8_t value) {
    if (!s || select) return;  // the status register is read-only
    if (!s->hle_mode) {
        lle_write_data(s, value);
        return;
    }
    // The countdown runs first so that the trace records the flags as they are when the byte is
    // handled.
    access_countdown(s);
    trace_push(s, value, true);
    hle_write_byte(s, value);
}

// ---- built-in command machine -----------------------------------------------

uint32_t dsp1_hle_command_delay(const Dsp1State *s) {
    if (!s) return 0;
    const Dsp1HleBlock &h = s->hle;
    const uint16_t *p = h.params;
    // The value is the number of DSP cycles for which hle_write_byte keeps RQM low after the last
    // parameter byte. For most commands it is fixed; 0x02 and 0x06 depend on their parameters.
    switch (h.command) {
    case 0x00:
    case 0x20:
    case 0x04:
    case 0x0C: return 4;
    case 0x08:
    case 0x18: return 6;
    case 0x10: return 40;
    case 0x0A: return 130;
    case 0x28: return 65;
    case 0x02:
        // Example: a first word of 0x0EE0 passes all three tests, and a sixth word of 0x00C0 then
        // gives 517, while 0x8000 gives 505.
        if (p[0] == 0x0880) return 529;
        if (p[0] == 0x0800) return 483;
        if (p[0] != 0x0EE0) return 503;
        if (p[5] == 0x8000) return 505;
        return p[5] == 0x00C0 ? 517 : 521;
    case 0x06: {
        // The delay depends on the last 0x02 command as well as on this one. With 0x0EE0 and
        // 0x8000 as its first and sixth words, a first word of 0x0400 here gives 339 cycles. First
        // words above 0x0430 must match 0x0E60 or 0x0EE0 exactly, or the default of 338 applies.
        uint16_t s0 = h.last_setup[0], s5 = h.last_setup[5], q0 = p[0], q1 = p[1];
        if (s0 == 0x0800) return q1 < 0x0B10 ? 336 : 334;
        if (s0 == 0x0EE0 && q0 <= 0x0430) {
            if (s5 == 0x00C0) return 327;
            return s5 == 0x8000 ? 339 : 334;
        }
        if (s0 == 0x0EE0 && q0 == 0x0E60) {
            if (s5 == 0x00C0) return (q1 & 0x80) ? 351 : 353;
            return s5 == 0x8000 ? 353 : 356;
        }
        if (s0 == 0x0EE0 && q0 == 0x0EE0) {
            if (s5 == 0x00C0) {
                if (q1 == 3024 || q1 == 2832) return 346;
                return q1 == 2640 ? 342 : 344;
            }
            if (s5 == 0x8000) return 321;
            return q1 == 3024 ? 298 : 338;
        }
        return 338;
    }
    default: return 0;
    }
}

void dsp1_hle_stop(Dsp1State *s, uint8_t command) {
    if (!s) return;
    Dsp1HleBlock &h = s->hle;
    h.stopped_command = command;
    h.phase = DSP1_PHASE_STOPPED;
    // No delay may raise RQM again: the chip stays silent until reset.
    h.busy_delay = 0;
    s->flags[DSP1_DRC] = 1;
    s->flags[DSP1_DRS] = 0;
    s->flags[DSP1_RQM] = 0;
    // Prints the ring from oldest to newest. Before it has filled, the count itself limits the
    // loop, so unused slots are not shown.
    uint64_t shown = s->trace_count < uint64_t{DSP1_TRACE_ENTRIES} ? s->trace_count : uint64_t{DSP1_TRACE_ENTRIES};
    for (uint64_t i = s->trace_count - shown; i < s->trace_count; i++) {
        const Dsp1TraceEntry &e = s->trace[i % DSP1_TRACE_ENTRIES];
        std::fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                     static_cast<unsigned long long>(e.clock), e.write ? 'W' : 'R', e.value, e.status,
                     e.phase, e.command, e.param_index, e.result_index);
    }
    std::fprintf(stderr,
                 "[dsp1] HLE stopped on unsupported or invalid command %02x; rebuild with TALVEX_DSP1_IMPL=LLE "
                 "and provide firmware\n",
                 command);
}

// ---- timing trace and process switches --------------------------------------

int dsp1_timing_trace_enabled(void) {
    // The environment is read once, so changing the variable later has no effect until
    // dsp1_switches_reset.
    if (g_switches.timing_trace < 0) {
        const char *v = std::getenv("TALVEX_DSP1_TIMING_TRACE");
        g_switches.timing_trace = v && std::strcmp(v, "1") == 0;
    }
    return g_switches.timing_trace;
}

// Each handshake step opens a new stage and notes the instruction count, from which the report
// works out how many cycles the stage has taken.
void dsp1_timing_trace_stage(Dsp1State *s) {
    s->timing.stage++;
    s->timing.stage_start = s->instruction_count;
}

void dsp1_timing_trace_report(const Dsp1State *s) {
    if (!dsp1_timing_trace_enabled()) return;
    const Dsp1TimingTrace &t = s->timing;
    unsigned long long cycles = static_cast<unsigned long long>(s->instruction_count - t.stage_start);
    std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", t.command, t.stage, cycles);
    int params = 0;
    // The command byte opens stage 1 and each parameter word adds one, so with two parameters
    // stage 3 is the computation itself. Only that stage gets the second line with its inputs; an
    // unknown command never does.
    if (!dsp1_hle_word_counts(t.command, &params, nullptr) || t.stage != params + 1) return;
    std::fprintf(stderr, "[dsp1-compute] command=%02x input=", t.command);
    for (int i = 0; i < t.word_count; i++) std::fprintf(stderr, "%s%04x", i ? "," : "", t.words[i]);
    std::fprintf(stderr, " dsp_cycles=%llu\n", cycles);
}

int dsp1_sync_guard_report_once(void) {
    // Returns 1 for the first report in the process and 0 afterwards, whichever record caused it.
    if (g_switches.guard_reported) return 0;
    g_switches.guard_reported = true;
    std::fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
    return 1;
}

// Puts both switches back to their initial state: the variable is read again on next use and the
// guard message can appear once more.
void dsp1_switches_reset(void) { g_switches = Dsp1Switches{}; }
