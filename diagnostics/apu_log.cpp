// The S-CPU/SPC700 port conversation and the sample flow from the S-DSP to
// the audio output, recorded all the time in fixed rings and counters; with
// TALVEX_AUDIO_STATS the counters become one text row a second. Every call
// runs under the emulator lock and only records: nothing here changes
// emulation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics_internal.h"
#include "platform/platform_file.h"
#include "platform/clock.h"

namespace {
// Records into fixed rings, where a growing counter taken modulo the ring size picks the slot and
// new records replace the oldest. The port functions filter repeated values through PortState and
// pass the rest to apu_port_log_push, which fills both the port ring and the general event ring.
// The sample and consume functions keep the flow totals, and the count of samples produced so far
// is stamped on events to place both sides on one time line. audio_stats_sample also notices when
// a second has passed and has a snapshot taken. apu_log_copy_events takes the lock itself, through
// the runtime hooks.
constexpr uint64_t kAudioEvents = 16384;
constexpr uint64_t kSamples = 65536;
constexpr int kSnapshots = 512;
// Event index 0 is valid, so "none" needs a value that the counter will not reach.
constexpr uint64_t kNoRun = ~0ull;

// One slot of the event ring. The sample field is the number of samples produced before the event,
// which is also the index of the sample that comes next.
struct AudioEvent {
    uint64_t sample;
    int32_t count;  // frame (port events), samples (drop run), level (consume)
    uint8_t kind, reg, value, phase;
};

// Holds running totals, not amounts for the second; subtract two neighbours to get a rate.
struct SecondSnapshot {
    uint64_t tick_ms, produced, dropped, consumed;
    uint32_t occupancy;
};

// What each side last saw on one port, so that polling does not flood the ring. A force flag makes
// the next read count as new even when its value is the same; pending means a delivered nonzero
// value has not been read yet.
struct PortState {
    uint8_t cpu_read = 0, spc_read = 0, spc_written = 0;
    bool cpu_force = false, spc_force = false, pending = false;
};

struct ApuLog {
    ApuPortLogEntry ports[APU_PORT_LOG_ENTRIES];
    // Entries ever pushed, not the number held; modulo the ring size it gives the next slot.
    uint64_t port_counter;
    ApuPortAnnotator annotator;
    AudioEvent events[kAudioEvents];
    uint64_t event_counter;
    uint8_t phase;
    int16_t samples[kSamples][2];
    SecondSnapshot seconds[kSnapshots];
    uint64_t second_count;
    uint64_t last_second_ms;
    bool second_started;
    // The tick the samples compare, read at each frame's end (and at the
    // first sample): reading the clock for every sample cost more than the
    // rest of the statistics.
    uint64_t tick_ms;
    bool tick_read;
    PortState port_state[4];

    uint64_t produced, consumed, dropped, dropped_audible, drop_runs, underflows, missing_frames, consume_calls,
        priming;
    uint32_t occupancy, hiwater;
    uint64_t prod_cpu, prod_audio;
    uint64_t open_run = kNoRun;  // audio event of the open drop run, kNoRun: none
    // Kept for a debugger's eye; no output shows them.
    uint64_t dsp_writes, key_ons, largest_consume;
    uint64_t frame_end_clocks, port_access_clocks, catch_up_calls, catch_up_clocks;
    int catch_up_last_flag;
    uint64_t cpu_writes, cpu_reads_new, spc_reads, spc_reads_new, spc_writes, early_deliveries[4];

    // Where the statistics rows go: decided at the first statistics second.
    bool destination_decided;
    FILE *stats;
    bool header_written;
};
ApuLog g_log;

// Returns the absolute index, not the slot, so that a drop run can later tell whether its event
// was overwritten.
uint64_t write_event(uint8_t kind, int32_t count, uint8_t reg, uint8_t value) {
    const uint64_t index = g_log.event_counter++;
    g_log.events[index % kAudioEvents] = AudioEvent{g_log.produced, count, kind, reg, value, g_log.phase};
    return index;
}

// The next dropped sample then starts a new event. DSP writes, consumes and kept samples end a
// run; port events do not.
void close_drop_run() { g_log.open_run = kNoRun; }

void decide_destination() {
    // Set before anything can fail, so a file that cannot be created is not tried again for each
    // row.
    g_log.destination_decided = true;
    const char *v = std::getenv("TALVEX_AUDIO_STATS");
    if (!v || !v[0] || std::strcmp(v, "0") == 0) return;
    // Here "1" means stderr and other text is taken as a file path; unset, empty or "0" has
    // already returned with no output.
    g_log.stats = std::strcmp(v, "1") == 0 ? stderr : platform_create_output_file(v, 1, nullptr);
}

void statistics_second(uint64_t now) {
    // Counting restarts from now rather than from the old mark plus 1000, so a long pause yields
    // one row and not a burst of them.
    g_log.last_second_ms = now;
    g_log.seconds[g_log.second_count++ % kSnapshots] =
        SecondSnapshot{now, g_log.produced, g_log.dropped, g_log.consumed, g_log.occupancy};
    if (!g_log.destination_decided) decide_destination();
    FILE *f = g_log.stats;
    if (!f) return;
    if (!g_log.header_written) {
        g_log.header_written = true;
        std::fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy "
                   "hiwater prod_cpu prod_audio missing_frames priming\n", f);
    }
    using ull = unsigned long long;
    // The values must stay in the order of the header's column names.
    std::fprintf(f, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n", (ull)now,
                 (ull)g_log.produced, (ull)g_log.consumed, (ull)g_log.dropped, (ull)g_log.dropped_audible,
                 (ull)g_log.drop_runs, (ull)g_log.underflows, (ull)g_log.consume_calls, g_log.occupancy,
                 g_log.hiwater, (ull)g_log.prod_cpu, (ull)g_log.prod_audio, (ull)g_log.missing_frames,
                 (ull)g_log.priming);
    // Makes each row visible to a reader of the file while the program still runs.
    std::fflush(f);
}
}  // namespace

void apu_log_set_annotator(ApuPortAnnotator annotator) { g_log.annotator = annotator; }

void apu_port_log_push(uint8_t kind, int port, uint8_t value) {
    ApuPortLogEntry &e = g_log.ports[g_log.port_counter % APU_PORT_LOG_ENTRIES];
    e.sample = g_log.produced;
    e.frame = diag_frame();
    e.scanline = e.hclock = 0;
    // The counter is raised at the end of the function, so the annotator receives the index of
    // this very entry. Without an annotator the scanline and hclock stay 0.
    if (g_log.annotator) g_log.annotator(&e.scanline, &e.hclock, value, g_log.port_counter);
    e.kind = kind;
    e.port = static_cast<uint8_t>(port & 3);
    e.value = value;
    e.zero = 0;
    write_event(kind, e.frame, e.port, value);
    g_log.port_counter++;
}

void apu_log_set_phase(int phase) { g_log.phase = static_cast<uint8_t>(phase); }

void apu_log_cpu_port_write(int port, uint8_t value) {
    g_log.cpu_writes++;
    apu_port_log_push(APU_EVENT_CPU_WRITE, port, value);
}

void apu_log_cpu_port_read(int port, uint8_t value) {
    PortState &p = g_log.port_state[port & 3];
    // A read is logged when the value changed or when the SPC700 has written the port since the
    // last logged read. Polling the same value costs no ring space.
    if (!p.cpu_force && value == p.cpu_read) return;
    g_log.cpu_reads_new++;
    p.cpu_force = false;
    p.cpu_read = value;
    apu_port_log_push(APU_EVENT_CPU_READ, port, value);
}

void apu_log_spc_port_read(int port, uint8_t value) {
    PortState &p = g_log.port_state[port & 3];
    g_log.spc_reads++;
    // Cleared before the repeat test, because a read that is not logged has still taken the
    // delivered value.
    p.pending = false;
    if (!p.spc_force && value == p.spc_read) return;
    g_log.spc_reads_new++;
    p.spc_force = false;
    p.spc_read = value;
    apu_port_log_push(APU_EVENT_SPC_READ, port, value);
}

void apu_log_spc_port_read_repeat(int port, uint8_t value, uint64_t count) {
    if (count == 0) return;
    apu_log_spc_port_read(port, value);  // only the first can differ from the last read
    // The call above counted one read, so a count of 5 adds the other 4 here.
    g_log.spc_reads += count - 1;
}

void apu_log_spc_port_write(int port, uint8_t value) {
    PortState &p = g_log.port_state[port & 3];
    g_log.spc_writes++;
    // Set before the repeat test, so writing the same value again still makes the next read show
    // up.
    p.cpu_force = true;  // the S-CPU's next read of this port is logged
    if (value == p.spc_written) return;
    p.spc_written = value;
    apu_port_log_push(APU_EVENT_SPC_WRITE, port, value);
}

void apu_log_port_deliver(int port, uint8_t value) {
    PortState &p = g_log.port_state[port & 3];
    // Counts a delivery that arrives while an earlier nonzero value is still unread. Delivering 0
    // leaves nothing pending.
    if (p.pending) g_log.early_deliveries[port & 3]++;
    p.spc_force = true;
    p.pending = value != 0;
    apu_port_log_push(APU_EVENT_CPU_DELIVER, port, value);
}

int apu_log_copy_events(uint64_t start, int max, ApuPortLogEntry *out, uint64_t *first_out, uint64_t *next_out) {
    const DiagnosticsRuntimeHooks &h = diag_hooks();
    if (h.lock) h.lock();
    const uint64_t next = g_log.port_counter;
    // The oldest entry still held. A start below it is raised to it, and the caller can see the
    // loss by comparing start with first_out.
    const uint64_t first = next > APU_PORT_LOG_ENTRIES ? next - APU_PORT_LOG_ENTRIES : 0;
    int n = 0;
    if (out && max > 0)
        for (uint64_t c = std::max(start, first); c < next && n < max; c++)
            out[n++] = g_log.ports[c % APU_PORT_LOG_ENTRIES];
    if (h.unlock) h.unlock();
    if (first_out) *first_out = first;
    // This is the end of the log, not of the copy: when max cut the copy short, the next call must
    // start after the last entry received. A null out or a max of 0 just asks for the range.
    if (next_out) *next_out = next;
    return n;
}

void apu_stats_add_run_clocks(int frame_end, uint64_t apu_clocks) {
    (frame_end ? g_log.frame_end_clocks : g_log.port_access_clocks) += apu_clocks;
    // A port access adds its clocks without reading the clock, so the statistics time advances in
    // frame steps.
    if (frame_end) {
        g_log.tick_ms = audio_stats_tick_ms();
        g_log.tick_read = true;
    }
}

void apu_stats_note_catch_up(int audio_flowing, uint64_t apu_clocks_added) {
    g_log.catch_up_calls++;
    g_log.catch_up_clocks += apu_clocks_added;
    g_log.catch_up_last_flag = audio_flowing;
}

uint8_t audio_log_dsp_write(uint8_t reg, uint8_t value) {
    g_log.dsp_writes++;
    close_drop_run();
    write_event(APU_EVENT_DSP_WRITE, 0, reg, value);
    if (reg == 0x4C && value) g_log.key_ons++;  // $4C KON
    // Hands the phase stored with the event back to the caller.
    return g_log.phase;
}

void audio_stats_sample(int16_t left, int16_t right, int dropped, uint32_t ring_fill) {
    // Stored before produced is raised, so the slot matches the sample number stamped on a drop
    // event below.
    g_log.samples[g_log.produced % kSamples][0] = left;
    g_log.samples[g_log.produced % kSamples][1] = right;
    if (dropped) {
        // Port events can pile up during an open run until its slot is reused. A run at index 10
        // loses its slot to event 16394; the counter is then 16395, the difference 16385 exceeds
        // 0x4000, and a new event is started.
        if (g_log.open_run == kNoRun || g_log.event_counter - g_log.open_run > 0x4000) {
            g_log.open_run = write_event(APU_EVENT_DROP_RUN, 1, 0, 0);
            g_log.drop_runs++;
        } else {
            g_log.events[g_log.open_run % kAudioEvents].count++;
        }
        g_log.dropped++;
        // Exactly 256 in either direction still counts as quiet; one louder channel is enough.
        if (left < -256 || left > 256 || right < -256 || right > 256) g_log.dropped_audible++;
    } else {
        close_drop_run();
    }
    g_log.produced++;
    // Phases other than 1 and 2 add to neither counter, so the two need not sum to produced.
    if (g_log.phase == 1) g_log.prod_cpu++;
    else if (g_log.phase == 2) g_log.prod_audio++;
    if (ring_fill > g_log.hiwater) g_log.hiwater = ring_fill;
    g_log.occupancy = ring_fill;

    if (!g_log.tick_read) {
        g_log.tick_ms = audio_stats_tick_ms();
        g_log.tick_read = true;
    }
    const uint64_t now = g_log.tick_ms;
    if (!g_log.second_started) {
        // The first second starts with the first sample.
        g_log.second_started = true;
        g_log.last_second_ms = now;
    } else if (now - g_log.last_second_ms >= 1000) {
        statistics_second(now);
    }
}

void audio_stats_note_consume(uint32_t frames_taken, uint32_t frames_left) {
    g_log.consume_calls++;
    g_log.consumed += frames_taken;
    g_log.largest_consume = std::max<uint64_t>(g_log.largest_consume, frames_taken);
    g_log.occupancy = frames_left;
    // Ends the run first, so drops before and after a consume appear as separate events around it.
    close_drop_run();
    write_event(APU_EVENT_CONSUME, static_cast<int32_t>(frames_left), 0, 0);
}

void audio_stats_note_priming(uint32_t ring_fill) {
    g_log.priming++;
    g_log.occupancy = ring_fill;
}

void audio_stats_note_underflow(uint32_t ring_fill, uint32_t frames_missing) {
    g_log.underflows++;
    g_log.missing_frames += frames_missing;
    g_log.occupancy = ring_fill;
}

// A tick count like the system's, read once per frame.
uint64_t audio_stats_tick_ms(void) { return platform_coarse_ticks_ms(); }

void apu_log_reset(void) {
    // The file is closed before the memset wipes its pointer; stderr is not this log's to close.
    if (g_log.stats && g_log.stats != stderr) std::fclose(g_log.stats);
    std::memset(static_cast<void *>(&g_log), 0, sizeof g_log);
    // Zero would name event 0 as an open run. The annotator, the phase and the output choice are
    // cleared as well, so the annotator must be set again and the environment is read anew.
    g_log.open_run = kNoRun;
}
