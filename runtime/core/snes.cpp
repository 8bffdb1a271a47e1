// Console record and master-clock timing: the scanline engine with its event
// points (HDMA at H=1024 on visible lines, the H/V IRQ point, line ends), the
// CPU timing registers, multiply/divide, DRAM refresh and the state epoch.
#include "runtime/core/snes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/state_stream.h"
#include "runtime/apu/apu.h"
#include "runtime/core/cart.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_hold.h"
#include "runtime/core/joypad.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"

CpuState g_cpu;
Snes *g_snes = nullptr;
DramRefresh g_dram_refresh;

namespace {
constexpr uint16_t kAutoJoypadClocks = 4224;
constexpr uint16_t kPollStepClocks = 64;  // one $4212 poll moves the beam this far
constexpr uint64_t kMaxCatchUpClocks = 2ull * SNES_CLOCKS_PER_FRAME;

struct TimingState {
    uint8_t irq_timing_off = 0;
    uint8_t floor_running = 0;
    uint8_t last_hdmaen = 0;
    uint64_t epoch = 0;
    SnesDmaCostHook dma_cost_hook = nullptr;
    int reg_trace = -1;  // TALVEX_REG_TRACE, read on first use
    int nmitimen_traces = 0;
    int mdmaen_traces = 0;
    uint8_t catch_up_clamp_reported = 0;
} g_timing;

bool reg_trace_on() {
    if (g_timing.reg_trace < 0) {
        const char *v = std::getenv("TALVEX_REG_TRACE");
        g_timing.reg_trace = (v && *v && std::strcmp(v, "0") != 0) ? 1 : 0;
    }
    return g_timing.reg_trace == 1;
}

// Line end: the NMI flag and the PPU's vertical-blank hook at the end of
// line 224, the frame wrap at 262. full_engine adds what only the real
// engine does at the wrap (HDMA frame start and the late-IRQ count).
void end_line(Snes *s, uint16_t &v, bool full_engine) {
    if (v == 224) {
        s->nmi_flag = 1;
        s->vpos = v;
        ppu_capture_swap();
    }
    v++;
    if (v == SNES_LINES_PER_FRAME) {
        v = 0;
        s->nmi_flag = 0;
        if (full_engine) {
            s->hpos = 0;
            s->vpos = 0;
            if (!s->hdma_off) hdma_init_frame(s->dma);
            if ((s->hirq_enabled || s->virq_enabled) && !s->irq_fired) {
                s->irq_late_frames++;
                s->irq_late_vtime = s->vtime;
            }
        }
        s->irq_fired = 0;
    }
}

void start_auto_joypad_if_due(Snes *s, uint16_t h, uint16_t v) {
    if (s->autojoy_enabled && v == SNES_FIRST_VBLANK_LINE && h == 0) {
        s->autojoy_busy = kAutoJoypadClocks;
        s->hpos = h;
        s->vpos = v;
        joypad_auto_read(s);
    }
}

void consume_auto_joypad(Snes *s, uint32_t d) {
    if (s->autojoy_busy) s->autojoy_busy = s->autojoy_busy > d ? static_cast<uint16_t>(s->autojoy_busy - d) : 0;
}

// What a $4212 poll does: the beam moves on without HDMA, IRQ compare or
// the console clock.
void advance_for_poll(Snes *s, uint32_t n) {
    uint16_t h = s->hpos, v = s->vpos;
    while (n > 0) {
        uint32_t d = SNES_CLOCKS_PER_LINE - h;
        if (d > n) d = n;
        start_auto_joypad_if_due(s, h, v);
        consume_auto_joypad(s, d);
        h = static_cast<uint16_t>(h + d);
        n -= d;
        if (h >= SNES_CLOCKS_PER_LINE) {
            h = 0;
            end_line(s, v, false);
        }
    }
    s->hpos = h;
    s->vpos = v;
    s->in_vblank = v >= SNES_FIRST_VBLANK_LINE;
}

// Chunks advanced as snes_run_clocks_rel does: an IRQ raised on the way
// leaves the console clock at its point, and the next catch-up to the CPU
// clock runs the rest after the IRQ has been seen.
void charge_clocks(Snes *s, uint64_t cost) {
    while (cost > 0) {
        uint32_t chunk = cost > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cost);
        snes_run_clocks_rel(s, chunk);
        cost -= chunk;
    }
}

void write_nmitimen(Snes *s, uint8_t value) {
    s->autojoy_enabled = value & 1;
    if (!s->autojoy_enabled) s->autojoy_busy = 0;
    s->hirq_enabled = (value >> 4) & 1;
    s->virq_enabled = (value >> 5) & 1;
    s->nmi_enabled = (value >> 7) & 1;
    if (!s->hirq_enabled && !s->virq_enabled) s->irq_flag = 0;
    if (reg_trace_on() && g_timing.nmitimen_traces < 20) {
        g_timing.nmitimen_traces++;
        std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value,
                     (value >> 7) & 1, (value >> 4) & 1, (value >> 5) & 1, value & 1);
    }
}

// Master clocks until the next HDMA point: a visible line's transfer at
// H = 1024, or the frame's HDMA start at line 0. The point of the current
// position has already been handled.
uint64_t clocks_to_hdma_point(const Snes *s) {
    if (s->vpos < SNES_FIRST_VBLANK_LINE && s->hpos < SNES_HDMA_HPOS) return SNES_HDMA_HPOS - s->hpos;
    if (s->vpos + 1 < SNES_FIRST_VBLANK_LINE) return SNES_CLOCKS_PER_LINE - s->hpos + SNES_HDMA_HPOS;
    return snes_clocks_to_line(s, 0);
}

void write_mdmaen(Snes *s, uint8_t value) {
    if (reg_trace_on() && value && g_timing.mdmaen_traces < 30) {
        g_timing.mdmaen_traces++;
        for (int ch = 0; ch < 8; ch++) {
            if (!(value & (1 << ch))) continue;
            uint16_t base = static_cast<uint16_t>(0x4300 | ch << 4);
            std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch,
                         dma_reg_read(s->dma, base | 1), dma_reg_read(s->dma, base | 4),
                         dma_reg_read(s->dma, base | 2) | dma_reg_read(s->dma, base | 3) << 8,
                         dma_channel_count(s->dma, ch));
        }
    }
    const uint64_t cost = dma_general_cost(s->dma, value, clocks_to_hdma_point(s));
    // An interrupt that falls due while the DMA halts the CPU waits for the
    // CPU's next poll: the vertical-blank NMI when the DMA reaches line 225,
    // the H/V IRQ when the charge below raises it.
    const uint32_t to_vblank = snes_clocks_to_line(s, SNES_FIRST_VBLANK_LINE);
    const bool nmi_due = s->nmi_enabled && to_vblank != 0 && to_vblank <= cost;
    const uint8_t irq_before = s->irq_flag;
    if (g_timing.dma_cost_hook) {
        g_timing.dma_cost_hook(s, cost);
    } else {
        charge_clocks(s, cost);
        // The CPU is halted while the transfer runs: its clock moves by the
        // whole cost, or the next catch-up would set the console clock back.
        g_cpu.master_cycles += cost;
    }
    dma_hold_arm(!irq_before && s->irq_flag, nmi_due);
    dma_run(s->dma, value, 0);
    while (dma_step(s->dma)) {
    }
}
}  // namespace

// A short advance inside one line that reaches no event point (HDMA
// position, line end, auto-joypad start, an IRQ compare point or a missed
// point still to be counted) only moves hpos. The interpreter floor brings
// the timing up to date after every instruction, so this is the common case.
static inline bool advance_within_line(Snes *s, uint32_t n) {
    if (s->hpos == 0) return false;
    uint32_t room = SNES_CLOCKS_PER_LINE - s->hpos;
    if (s->vpos < SNES_FIRST_VBLANK_LINE && s->hpos < SNES_HDMA_HPOS && (!s->hdma_off || s->autojoy_busy > 0))
        room = SNES_HDMA_HPOS - s->hpos;
    if (n >= room) return false;
    if (!g_timing.irq_timing_off && (s->hirq_enabled || s->virq_enabled) &&
        (!s->virq_enabled || s->vpos == s->vtime)) {
        uint32_t p = s->hirq_enabled ? s->htime * 4u : 0u;
        if (p < SNES_CLOCKS_PER_LINE) {
            if (p >= s->hpos) {
                if (p < s->hpos + n) return false;
            } else if (!s->irq_fired && (p | static_cast<uint32_t>(s->vpos) << 16) != s->irq_missed_pos) {
                return false;
            }
        }
    }
    consume_auto_joypad(s, n);
    s->hpos = static_cast<uint16_t>(s->hpos + n);
    s->in_vblank = s->vpos >= SNES_FIRST_VBLANK_LINE;  // stored on every return, as the engine does
    return true;
}

uint32_t snes_run_clocks(Snes *s, uint32_t n) {
    if (advance_within_line(s, n)) return n;
    uint16_t h = s->hpos, v = s->vpos;
    uint32_t consumed = 0;
    const bool irq_compare = !g_timing.irq_timing_off && (s->hirq_enabled || s->virq_enabled);
    while (n > 0) {
        uint32_t d = SNES_CLOCKS_PER_LINE - h;
        if (d > n) d = n;
        if (v < SNES_FIRST_VBLANK_LINE && h < SNES_HDMA_HPOS && (!s->hdma_off || s->autojoy_busy > 0) &&
            h + d > SNES_HDMA_HPOS)
            d = SNES_HDMA_HPOS - h;
        start_auto_joypad_if_due(s, h, v);
        consume_auto_joypad(s, d);
        if (irq_compare && (!s->virq_enabled || v == s->vtime)) {
            uint32_t p = s->hirq_enabled ? s->htime * 4u : 0u;
            if (p < SNES_CLOCKS_PER_LINE) {
                if (p < h) {
                    uint32_t pos = p | static_cast<uint32_t>(v) << 16;
                    if (!s->irq_fired && pos != s->irq_missed_pos) {
                        s->irq_missed++;
                        s->irq_missed_pos = pos;
                        s->irq_missed_line = v;
                        s->irq_missed_by = static_cast<uint16_t>(h - p);
                    }
                } else if (p < h + d) {
                    s->irq_count++;
                    s->irq_flag = 1;
                    s->irq_fired = 1;
                    s->hpos = static_cast<uint16_t>(p | 1);
                    s->vpos = v;
                    s->in_vblank = v > 224;
                    return consumed + (p - h) + 1;
                }
            }
        }
        h = static_cast<uint16_t>(h + d);
        consumed += d;
        n -= d;
        if (!s->hdma_off && v < SNES_FIRST_VBLANK_LINE && h == SNES_HDMA_HPOS) {
            s->hpos = h;
            s->vpos = v;
            hdma_run_line(s->dma);
            continue;
        }
        if (h >= SNES_CLOCKS_PER_LINE) {
            h = 0;
            end_line(s, v, true);
        }
    }
    s->hpos = h;
    s->vpos = v;
    s->in_vblank = v >= SNES_FIRST_VBLANK_LINE;
    return consumed;
}

void snes_run_clocks_rel(Snes *s, uint32_t n) { s->clock += snes_run_clocks(s, n); }

namespace {

// The catch-up across line ends, HDMA positions or IRQ points; out of line so
// that the common step inside a line needs no stack frame.
__attribute__((noinline)) void run_to_clock_across_events(Snes *s, uint64_t t) {
    // A gap of more than two frames means the CPU clock and the console
    // clock disagree (a damaged state, or a routine that ran for seconds
    // without I/O): whole frames are skipped so the beam keeps its phase and
    // the catch-up stays bounded.
    if (t - s->clock > kMaxCatchUpClocks) {
        uint64_t excess = t - s->clock - kMaxCatchUpClocks;
        uint64_t skipped = (excess + SNES_CLOCKS_PER_FRAME - 1) / SNES_CLOCKS_PER_FRAME * SNES_CLOCKS_PER_FRAME;
        if (!g_timing.catch_up_clamp_reported) {
            g_timing.catch_up_clamp_reported = 1;
            std::fprintf(stderr,
                         "[console] timing catch-up of %llu master clocks shortened by %llu whole frames "
                         "(the CPU clock was far ahead of the console clock)\n",
                         (unsigned long long)(t - s->clock), (unsigned long long)(skipped / SNES_CLOCKS_PER_FRAME));
        }
        s->clock += skipped;
    }
    while (s->clock < t) {
        uint64_t gap = t - s->clock;
        uint32_t chunk = gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(gap);
        uint32_t done = snes_run_clocks(s, chunk);
        s->clock += done;
        if (done < chunk) break;  // an IRQ was raised: the caller handles it first
    }
}

}  // namespace

void snes_run_to_clock(Snes *s, uint64_t t) {
    if (t < s->clock) {
        s->clock = t;
        return;
    }
    if (t == s->clock) return;
    if (t - s->clock < SNES_CLOCKS_PER_LINE && advance_within_line(s, static_cast<uint32_t>(t - s->clock))) {
        s->clock = t;
        return;
    }
    run_to_clock_across_events(s, t);
}

// The largest n for which advance_within_line succeeds, plus one, with the
// auto-joypad countdown idle (a running countdown moves on every advance).
uint64_t snes_quiet_until(const Snes *s) {
    if (s->hpos == 0 || s->autojoy_busy) return s->clock;
    uint32_t room = SNES_CLOCKS_PER_LINE - s->hpos;
    if (s->vpos < SNES_FIRST_VBLANK_LINE && s->hpos < SNES_HDMA_HPOS && !s->hdma_off)
        room = SNES_HDMA_HPOS - s->hpos;
    if (!g_timing.irq_timing_off && (s->hirq_enabled || s->virq_enabled) &&
        (!s->virq_enabled || s->vpos == s->vtime)) {
        uint32_t p = s->hirq_enabled ? s->htime * 4u : 0u;
        if (p < SNES_CLOCKS_PER_LINE) {
            if (p >= s->hpos) {
                if (p - s->hpos + 1 < room) room = p - s->hpos + 1;
            } else if (!s->irq_fired && (p | static_cast<uint32_t>(s->vpos) << 16) != s->irq_missed_pos) {
                return s->clock;
            }
        }
    }
    return s->clock + room;
}

uint32_t snes_clocks_to_irq(const Snes *s) {
    if (!s || s->irq_flag || (!s->hirq_enabled && !s->virq_enabled)) return 0;
    if (s->hirq_enabled && s->htime > 340) return 0;
    if (s->virq_enabled && s->vtime >= SNES_LINES_PER_FRAME) return 0;
    uint64_t result;
    if (!s->virq_enabled) {
        uint32_t p = s->htime * 4u;
        result = p >= s->hpos ? p - s->hpos : static_cast<uint64_t>(p) + SNES_CLOCKS_PER_LINE - s->hpos;
    } else {
        uint32_t p = s->hirq_enabled ? s->htime * 4u : 0u;
        uint32_t lines;
        if (s->vtime == s->vpos) lines = p >= s->hpos ? 0 : SNES_LINES_PER_FRAME;
        else lines = (s->vtime + SNES_LINES_PER_FRAME - s->vpos) % SNES_LINES_PER_FRAME;
        result = static_cast<uint64_t>(lines) * SNES_CLOCKS_PER_LINE + p - s->hpos;
    }
    return result >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(result);
}

uint32_t snes_clocks_to_line(const Snes *s, uint32_t line) {
    if (!s || line >= SNES_LINES_PER_FRAME) return 0;
    uint32_t lines = (line + SNES_LINES_PER_FRAME - s->vpos) % SNES_LINES_PER_FRAME;
    if (lines == 0 && s->hpos == 0) return 0;
    if (lines == 0) lines = SNES_LINES_PER_FRAME;
    return lines * SNES_CLOCKS_PER_LINE - s->hpos;
}

void snes_set_hdma_in_timing(Snes *s, int on) { s->hdma_off = on ? 0 : 1; }
void snes_set_irq_in_timing(int on) { g_timing.irq_timing_off = on ? 0 : 1; }
void snes_set_floor_running(int running) { g_timing.floor_running = running ? 1 : 0; }
int snes_floor_running(void) { return g_timing.floor_running; }
void snes_set_dma_cost_hook(SnesDmaCostHook hook) { g_timing.dma_cost_hook = hook; }
uint8_t snes_last_hdmaen(void) { return g_timing.last_hdmaen; }
void snes_set_last_hdmaen(uint8_t value) { g_timing.last_hdmaen = value; }

void snes_set_render_skip(Snes *snes, int skip) {
    if (snes) snes->render_skip = skip ? 1 : 0;
}

uint8_t snes_read_register(Snes *s, uint16_t address) {
    switch (address) {
    case 0x4016: return joypad_serial_read(s, 0);
    case 0x4017: return joypad_serial_read(s, 1);
    case 0x4210: {
        uint8_t v = (s->nmi_flag || s->nmi_in_handler) ? 0x82 : 0x02;
        s->nmi_flag = 0;
        s->nmi_in_handler = 0;
        return v;
    }
    case 0x4211: {
        uint8_t v = static_cast<uint8_t>(s->irq_flag << 7);
        s->irq_flag = 0;
        return v;
    }
    case 0x4212:
        if (!g_timing.floor_running) advance_for_poll(s, kPollStepClocks);
        return static_cast<uint8_t>((s->in_vblank || s->vpos >= SNES_FIRST_VBLANK_LINE) << 7 |
                                    (s->hpos >= SNES_HDMA_HPOS) << 6 | (s->autojoy_busy > 0));
    case 0x4213: return joypad_read_rdio();
    case 0x4214: return static_cast<uint8_t>(s->rddiv);
    case 0x4215: return static_cast<uint8_t>(s->rddiv >> 8);
    case 0x4216: return static_cast<uint8_t>(s->rdmpy);
    case 0x4217: return static_cast<uint8_t>(s->rdmpy >> 8);
    default:
        if (address >= 0x4218 && address <= 0x421F) return joypad_read_auto(s, address);
        return 0;
    }
}

void snes_write_register(Snes *s, uint16_t address, uint8_t value) {
    if (address == 0x4016 || (address >= 0x4200 && address <= 0x420D)) reg_trace_cpu_write(address, value);
    switch (address) {
    case 0x4016: joypad_strobe(s, value); break;
    case 0x4200: write_nmitimen(s, value); break;
    case 0x4201:
        if (s->wrio_bit7 && !(value & 0x80)) ppu_read(s->ppu, 0x37);
        s->wrio_bit7 = value >> 7;
        joypad_write_wrio(s, value);
        break;
    case 0x4202: s->wrmpya = value; break;
    case 0x4203:
        s->rdmpy = static_cast<uint16_t>(s->wrmpya * value);
        // The unit shares its registers: after a multiply the quotient
        // register holds the multiplier, as programs reading it there see.
        s->rddiv = value;
        break;
    case 0x4204: s->wrdiv = static_cast<uint16_t>((s->wrdiv & 0xFF00) | value); break;
    case 0x4205: s->wrdiv = static_cast<uint16_t>((s->wrdiv & 0x00FF) | value << 8); break;
    case 0x4206:
        if (value) {
            s->rddiv = static_cast<uint16_t>(s->wrdiv / value);
            s->rdmpy = static_cast<uint16_t>(s->wrdiv % value);
        } else {
            s->rddiv = 0xFFFF;
            s->rdmpy = s->wrdiv;
        }
        break;
    case 0x4207: s->htime = static_cast<uint16_t>((s->htime & 0x100) | value); break;
    case 0x4208: s->htime = static_cast<uint16_t>((s->htime & 0xFF) | (value & 1) << 8); break;
    case 0x4209: {
        uint16_t vtime = static_cast<uint16_t>((s->vtime & 0x100) | value);
        if (s->virq_enabled && s->vpos <= 224 && vtime < s->vpos) {
            s->vtime_late_writes++;
            s->vtime_late_value = vtime;
            s->vtime_late_line = s->vpos;
        }
        s->vtime = vtime;
        break;
    }
    case 0x420A: s->vtime = static_cast<uint16_t>((s->vtime & 0xFF) | (value & 1) << 8); break;
    case 0x420B: write_mdmaen(s, value); break;
    case 0x420C:
        g_timing.last_hdmaen = value;
        ppu_capture_cpu_register(0x420C, s->vpos, value);
        dma_run(s->dma, value, 1);
        break;
    default: break;
    }
}

void snes_cpu_image_reset(SnesCpuImage *image) {
    std::memset(image, 0, sizeof *image);
    image->S = 0x0100;
    image->I = image->X_flag = image->M = image->E = 1;
}

void snes_reset(Snes *s, int hard) {
    cart_reset(s->cart);
    snes_cpu_image_reset(s->cpu_image);
    apu_reset(s->apu);
    dma_reset(s->dma);
    ppu_reset(s->ppu);
    ppu_capture_reset();
    if (hard) std::memset(s->wram, 0, SNES_WRAM_SIZE);
    s->htime = s->vtime = 0x1FF;
    s->wram_port_addr = 0;
    s->hpos = s->vpos = 0;
    s->apu_pending = 0;
    s->hirq_enabled = s->virq_enabled = s->nmi_enabled = 0;
    s->nmi_in_handler = s->irq_flag = s->nmi_flag = s->in_vblank = 0;
    s->autojoy_enabled = 0;
    s->autojoy_busy = 0;
    s->joy_strobe = s->joy_serial1 = s->joy_serial2 = 0;
    s->joy_latch1 = s->joy_latch2 = 0;
    joypad_reset();
    s->wrio_bit7 = 0;
    s->wrmpya = 0xFF;
    s->rdmpy = 0xFE01;
    s->wrdiv = 0xFFFF;
    s->rddiv = 0x0101;
}

void dram_refresh_update(void) {
    uint64_t m = g_cpu.master_cycles;
    uint64_t b = g_dram_refresh.base;
    uint64_t remainder = b - g_dram_refresh.start;
    if (b != 0 && m >= b) {
        remainder += m - b;
        // Most calls (one per interpreted step) stay inside the line: no division then.
        if (remainder >= SNES_CLOCKS_PER_LINE) {
            uint64_t lines = remainder / SNES_CLOCKS_PER_LINE;
            if (lines > 4096) {
                remainder = 0;  // a long gap: start the accumulation over
            } else {
                remainder %= SNES_CLOCKS_PER_LINE;
                m += 40 * lines;
                g_cpu.master_cycles = m;
            }
        }
    }
    g_dram_refresh.base = m;
    g_dram_refresh.start = m - remainder;
}

void dram_refresh_sync(void) {
    dram_refresh_set(g_dram_refresh.base - g_dram_refresh.start, g_cpu.master_cycles);
}

void dram_refresh_get(uint64_t *remainder, uint64_t *base) {
    if (remainder) *remainder = g_dram_refresh.base - g_dram_refresh.start;
    if (base) *base = g_dram_refresh.base;
}

void dram_refresh_set(uint64_t remainder, uint64_t base) {
    g_dram_refresh.base = base;
    g_dram_refresh.start = base - remainder;
}

uint64_t runtime_state_epoch(void) { return g_timing.epoch; }
void runtime_state_epoch_bump(void) { g_timing.epoch++; }
void runtime_state_epoch_set(uint64_t epoch) { g_timing.epoch = epoch; }

void snes_switches_reset(void) {
    g_timing.reg_trace = -1;
    g_timing.nmitimen_traces = 0;
    g_timing.mdmaen_traces = 0;
    g_timing.catch_up_clamp_reported = 0;
}

void snes_cpu_image_save_load(SnesCpuImage *img, StateStream *s) {
    uint16_t *words[] = {&img->A, &img->X, &img->Y, &img->S, &img->PC, &img->D};
    for (uint16_t *w : words) state_u16(s, w);
    uint8_t *bytes[] = {&img->PB, &img->DB, &img->C, &img->Z, &img->V, &img->N,
                        &img->I, &img->D_flag, &img->X_flag, &img->M, &img->E, &img->spare};
    for (uint8_t *b : bytes) state_u8(s, b);
}

namespace {
// Field-by-field image of the 96-byte timing block, little-endian.
struct TimingBlock {
    uint8_t bytes[96];
    void put8(int at, uint8_t v) { bytes[at] = v; }
    void put16(int at, uint16_t v) { le_put16(bytes + at, v); }
    void put32(int at, uint32_t v) { le_put32(bytes + at, v); }
    void put64(int at, uint64_t v) { le_put64(bytes + at, v); }
    uint8_t get8(int at) const { return bytes[at]; }
    uint16_t get16(int at) const { return le_get16(bytes + at); }
    uint32_t get32(int at) const { return le_get32(bytes + at); }
    uint64_t get64(int at) const { return le_get64(bytes + at); }
};

// A beam position outside the frame cannot be made consistent (the engine
// would count lines up to 65535 before the frame wraps): such a block is
// refused before anything of it reaches the record.
bool timing_head_valid(const TimingBlock &b) {
    return b.get16(0) < SNES_CLOCKS_PER_LINE && b.get16(2) < SNES_LINES_PER_FRAME;
}

// Everything else is made consistent where it is applied: flags as their
// bit, the compare values as the registers' 9 bits, owed APU clocks as a
// finite non-negative count.
void load_common_head(Snes *s, const TimingBlock &b) {
    s->hpos = b.get16(0);
    s->vpos = b.get16(2);
    uint64_t bits = b.get64(8);
    double pending;
    std::memcpy(&pending, &bits, 8);
    s->apu_pending = std::isfinite(pending) && pending > 0 ? pending : 0.0;
    s->hirq_enabled = b.get8(16) & 1;
    s->virq_enabled = b.get8(17) & 1;
    s->nmi_enabled = b.get8(18) & 1;
    s->htime = b.get16(20) & 0x1FF;
    s->vtime = b.get16(22) & 0x1FF;
    s->nmi_in_handler = b.get8(24) & 1;
    s->irq_flag = b.get8(25) & 1;
}
}  // namespace

void snes_timing_save_load(Snes *s, StateStream *stream) {
    TimingBlock b{};
    if (stream->saving) {
        uint64_t pending;
        std::memcpy(&pending, &s->apu_pending, 8);
        b.put16(0, s->hpos); b.put16(2, s->vpos); b.put64(8, pending);
        b.put8(16, s->hirq_enabled); b.put8(17, s->virq_enabled); b.put8(18, s->nmi_enabled);
        b.put16(20, s->htime); b.put16(22, s->vtime);
        b.put8(24, s->nmi_in_handler); b.put8(25, s->irq_flag);
        b.put32(28, s->irq_count); b.put32(32, s->irq_late_frames); b.put16(36, s->irq_late_vtime);
        b.put8(38, s->irq_fired);
        b.put32(40, s->irq_missed); b.put32(44, s->irq_missed_pos);
        b.put16(48, s->irq_missed_line); b.put16(50, s->irq_missed_by);
        b.put32(52, static_cast<uint32_t>(s->vtime_late_writes));
        b.put16(56, s->vtime_late_value); b.put16(58, s->vtime_late_line);
        b.put8(80, s->in_vblank); b.put8(81, s->hdma_off); b.put8(82, s->autojoy_enabled);
        b.put16(84, s->autojoy_busy); b.put8(86, s->wrio_bit7); b.put8(87, s->wrmpya);
        b.put16(88, s->rdmpy); b.put16(90, s->wrdiv); b.put16(92, s->rddiv);
    }
    state_transfer(stream, b.bytes, sizeof b.bytes);
    if (stream->saving || stream->error || !stream->base) return;
    if (!timing_head_valid(b)) {
        stream->error = 1;
        return;
    }
    load_common_head(s, b);
    s->irq_count = b.get32(28); s->irq_late_frames = b.get32(32); s->irq_late_vtime = b.get16(36);
    s->irq_fired = b.get8(38) & 1;
    s->irq_missed = b.get32(40); s->irq_missed_pos = b.get32(44);
    s->irq_missed_line = b.get16(48); s->irq_missed_by = b.get16(50);
    s->vtime_late_writes = static_cast<int32_t>(b.get32(52));
    s->vtime_late_value = b.get16(56); s->vtime_late_line = b.get16(58);
    s->in_vblank = b.get8(80) & 1; s->hdma_off = b.get8(81) & 1; s->autojoy_enabled = b.get8(82) & 1;
    s->autojoy_busy = b.get16(84); s->wrio_bit7 = b.get8(86) & 1; s->wrmpya = b.get8(87);
    s->rdmpy = b.get16(88); s->wrdiv = b.get16(90); s->rddiv = b.get16(92);
}

void snes_timing_load_legacy40(Snes *s, StateStream *stream) {
    TimingBlock b{};
    state_transfer(stream, b.bytes, 40);
    if (stream->error || !stream->base) return;
    if (!timing_head_valid(b)) {
        stream->error = 1;
        return;
    }
    // Fields the older block did not carry start from zero.
    s->hirq_enabled = s->virq_enabled = s->nmi_enabled = 0;
    s->htime = s->vtime = 0;
    s->nmi_in_handler = s->irq_flag = 0;
    s->irq_count = s->irq_late_frames = 0;
    s->irq_late_vtime = 0;
    s->irq_fired = 0;
    s->irq_missed = s->irq_missed_pos = 0;
    s->irq_missed_line = s->irq_missed_by = 0;
    s->vtime_late_writes = 0;
    s->vtime_late_value = s->vtime_late_line = 0;
    s->in_vblank = s->hdma_off = s->autojoy_enabled = 0;
    s->autojoy_busy = 0;
    s->wrio_bit7 = s->wrmpya = 0;
    s->rdmpy = s->wrdiv = s->rddiv = 0;
    load_common_head(s, b);
    s->in_vblank = b.get8(26) ? 1 : 0;
    s->autojoy_enabled = b.get8(27) ? 1 : 0;
    s->autojoy_busy = b.get16(28);
    s->rdmpy = b.get16(32);
    s->wrdiv = b.get16(34);
    s->rddiv = b.get16(36);
}
