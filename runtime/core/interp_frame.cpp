// Interpreter-floor frame driver. A frame runs from the NMI at its start to
// the start of vertical blank (line 225): interpreter slices, IRQs between
// slices, idle steps while the program waits; the picture is drawn later by
// replaying the captured register writes line by line.
#include "runtime/core/interp_frame.h"

#include <cstring>

#include "base/state_stream.h"
#include "runtime/coproc/cx4.h"
#include "runtime/coproc/sa1.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/dma.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"
#include "runtime/ppu/ppu_render.h"

namespace {
constexpr int kMaxFrameIterations = 1024;
constexpr int kMaxCatchUpCalls = 1200;

// About 6,800 years of play: anything beyond is a damaged block, and the
// clock arithmetic of a frame must never wrap.
constexpr uint64_t kMaxMasterCycles = 1ull << 62;

bool entry_mode_known(uint8_t mode) { return mode == 0 || mode == 2 || mode == 3; }

// A block that cannot be made consistent is refused rather than resumed anywhere.
bool floor_block_acceptable(const uint8_t *b) {
    return std::memcmp(b, "FLR1", 4) == 0 && entry_mode_known(b[22]) && le_get64(b + 48) <= kMaxMasterCycles;
}

struct FrameDriver {
    uint32_t frame_pc = 0;
    uint8_t wait_irq = 0;
} g_driver;

// Interrupt vectors: the native ones at $FFEA/$FFEE, the emulation-mode ones
// at $FFFA/$FFFE, chosen by the E flag as the CPU does.
uint16_t read_vector(uint32_t address) {
    return static_cast<uint16_t>(snes_read(g_snes, address) | snes_read(g_snes, address + 1) << 8);
}

void run_console_to(uint64_t clock) {
    snes_run_to_clock(g_snes, clock);
    if (g_snes->cart) cart_run_coprocessors(g_snes->cart, clock);
}

// The interrupt frame is a 6502-era push: in emulation mode S wraps inside
// page 1 at every byte, as the core's RTI expects when it pulls the frame.
void push_byte(uint8_t value) {
    bus_write_byte(&g_cpu, 0, g_cpu.S, value);
    g_cpu.S = g_cpu.flag_e ? static_cast<uint16_t>(0x0100 | ((g_cpu.S - 1) & 0xFF))
                           : static_cast<uint16_t>(g_cpu.S - 1);
}

void load_reset_registers() {
    CpuState &c = g_cpu;
    c.A = c.X = c.Y = c.D = 0;
    c.S = 0x01FF;
    c.DB = c.PB = 0;
    c.flag_e = c.flag_m = c.flag_x = c.flag_i = 1;
    c.flag_d = c.flag_n = c.flag_v = c.flag_z = c.flag_c = 0;
    c.P = cpu_state_pack_p(&c);
}

void replay_until(Ppu *ppu, int line) {
    ppu_capture_replay_to_line(ppu, line);
    uint8_t hdmaen;
    if (ppu_capture_take_pending(&hdmaen)) dma_run(g_snes->dma, hdmaen, 1);
}
}  // namespace

int snes_irq_pending(void) {
    // The console's timer IRQ, the SuperFX, CX4 and SA-1 lines share the
    // CPU's IRQ input. The CX4 counts by its line, which stays set after a
    // $7F5E write clears the status bit, until $7F51 disables the IRQ.
    if (!g_snes) return 0;
    if (g_snes->irq_flag) return 1;
    Cart *cart = g_snes->cart;
    if (cart_superfx_irq(cart)) return 1;
    if (cart && cart->type == CART_CX4 && cx4_irq_pending(static_cast<const Cx4State *>(cart->cx4))) return 1;
    return cart_has_sa1(cart) && sa1_irq_pending(static_cast<const Sa1State *>(cart->sa1));
}

void interp_frame_reset(void) { g_driver = FrameDriver{}; }
uint32_t interp_frame_pc(void) { return g_driver.frame_pc; }

void cpu_interrupt_entry(uint16_t vector, uint64_t deadline) {
    g_cpu.P = cpu_state_pack_p(&g_cpu);
    if (!g_cpu.flag_e) push_byte(static_cast<uint8_t>(g_driver.frame_pc >> 16));
    push_byte(static_cast<uint8_t>(g_driver.frame_pc >> 8));
    push_byte(static_cast<uint8_t>(g_driver.frame_pc));
    // In emulation mode bit 4 of the pushed P is the break flag: clear for
    // NMI and IRQ, so a handler on the shared IRQ/BRK vector can tell them apart.
    push_byte(g_cpu.flag_e ? static_cast<uint8_t>(g_cpu.P & ~0x10) : g_cpu.P);
    g_cpu.flag_i = 1;
    g_cpu.flag_d = 0;
    interp_set_clock_target(deadline);
    interp_enter_from_interrupt(&g_cpu, vector);
    interp_set_clock_target(0);
    if (interp_resume_pc()) g_driver.frame_pc = interp_resume_pc();
}

void interp_run_frame(void) {
    Snes *s = g_snes;
    if (!s) return;
    uint32_t to_vblank = snes_clocks_to_line(s, SNES_FIRST_VBLANK_LINE);
    uint64_t deadline = s->clock + (to_vblank ? to_vblank : uint32_t{SNES_CLOCKS_PER_FRAME});

    if (g_driver.frame_pc == 0) {
        // The program starts from RESET with the registers a hardware reset
        // leaves: emulation mode, 8-bit registers, interrupts disabled.
        load_reset_registers();
        g_driver.frame_pc = read_vector(0x00FFFC);
        snes_set_hdma_in_timing(s, 0);
        snes_set_irq_in_timing(1);
        ppu_capture_begin_frame(s->ppu);
    } else {
        ppu_latch_overscan(s->ppu);
        ppu_latch_frame_start(s->ppu);
        snes_set_hdma_in_timing(s, 0);
        snes_set_irq_in_timing(1);
        ppu_capture_begin_frame(s->ppu);
        if (s->nmi_enabled) {
            s->nmi_in_handler = 1;
            g_driver.wait_irq = 0;
            cpu_interrupt_entry(read_vector(g_cpu.flag_e ? 0x00FFFA : 0x00FFEA), deadline);
            s->nmi_in_handler = 0;
            if (interp_take_yield_flag()) g_driver.wait_irq = 1;
        }
    }

    for (int i = 0; i < kMaxFrameIterations && g_cpu.master_cycles < deadline; i++) {
        if (g_driver.wait_irq && snes_irq_pending()) g_driver.wait_irq = 0;
        if (!g_driver.wait_irq && (g_cpu.flag_i || !snes_irq_pending())) {
            interp_set_clock_target(deadline);
            interp_enter_from_frame(&g_cpu, g_driver.frame_pc);
            interp_set_clock_target(0);
            if (interp_resume_pc()) g_driver.frame_pc = interp_resume_pc();
            if (interp_take_yield_flag()) g_driver.wait_irq = 1;
        }
        if (g_cpu.master_cycles >= deadline) break;
        if (!g_cpu.flag_i && snes_irq_pending()) {
            g_driver.wait_irq = 0;
            cpu_interrupt_entry(read_vector(g_cpu.flag_e ? 0x00FFFE : 0x00FFEE), deadline);
            continue;
        }
        // Idle: the program waits; let time pass up to the next IRQ point.
        if (g_cpu.master_cycles > s->clock) {
            run_console_to(g_cpu.master_cycles);
            continue;
        }
        uint32_t to_irq = snes_clocks_to_irq(s);
        const uint32_t line = SNES_CLOCKS_PER_LINE;
        uint64_t step = to_irq == 0 ? line : (to_irq + 1u < line ? to_irq + 1u : line);
        uint64_t next = g_cpu.master_cycles + step;
        if (next > deadline) next = deadline;
        g_cpu.master_cycles = next;
        dram_refresh_sync();
        run_console_to(next);
    }

    if (g_cpu.master_cycles < deadline) {
        g_cpu.master_cycles = deadline;
        dram_refresh_sync();
        run_console_to(deadline);
    }
    for (int i = 0; i < kMaxCatchUpCalls && s->clock < deadline; i++) {
        uint64_t gap = deadline - s->clock;
        uint64_t before = s->clock;
        snes_run_clocks_rel(s, gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(gap));
        if (s->clock == before || s->clock >= deadline) break;
    }
    if (s->cart) cart_run_coprocessors(s->cart, g_cpu.master_cycles);
}

void ppu_only_frame(void) {
    Snes *s = g_snes;
    if (!s) return;
    Ppu *ppu = s->ppu;
    snes_set_hdma_in_timing(s, 0);
    ppu_capture_restore_snapshot(ppu);
    replay_until(ppu, 261);
    // Line 0 is not drawn but starts the frame: mosaic rows, sprite overflow flags, field.
    ppu_run_line(ppu, 0);
    hdma_init_frame(s->dma);
    hdma_run_line(s->dma);
    for (int line = 1; line <= 224; line++) {
        replay_until(ppu, line - 1);
        ppu_run_line(ppu, line);
        hdma_run_line(s->dma);
    }
    ppu_capture_replay_rest(ppu);
}

void interp_frame_state_save_load(StateStream *stream) {
    uint8_t b[INTERP_FRAME_STATE_SIZE] = {};
    auto put16 = [&](int at, uint16_t v) { le_put16(b + at, v); };
    auto put32 = [&](int at, uint32_t v) { le_put32(b + at, v); };
    auto put64 = [&](int at, uint64_t v) { le_put64(b + at, v); };
    auto get16 = [&](int at) { return le_get16(b + at); };
    auto get32 = [&](int at) { return le_get32(b + at); };
    auto get64 = [&](int at) { return le_get64(b + at); };
    CpuState &c = g_cpu;
    if (stream->saving) {
        std::memcpy(b, "FLR1", 4);
        put32(4, g_driver.frame_pc);
        b[8] = g_driver.wait_irq;
        put16(10, c.A); put16(12, c.X); put16(14, c.Y); put16(16, c.S); put16(18, c.D);
        b[20] = c.DB; b[21] = c.PB; b[22] = c.entry_mode;
        uint8_t flags[9] = {c.flag_m, c.flag_x, c.flag_e, c.flag_n, c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d};
        std::memcpy(b + 23, flags, 9);
        b[32] = c.open_bus;
        uint64_t refresh_remainder, refresh_base;
        dram_refresh_get(&refresh_remainder, &refresh_base);
        put16(34, static_cast<uint16_t>(refresh_remainder));
        int64_t base_delta = static_cast<int64_t>(refresh_base - c.master_cycles);
        put16(36, static_cast<uint16_t>(base_delta < INT16_MIN ? INT16_MIN : base_delta > INT16_MAX ? INT16_MAX : base_delta));
        put16(38, static_cast<uint16_t>(runtime_apu_lead()));
        put64(40, c.cpu_cycles);
        put64(48, c.master_cycles);
        put64(56, c.floor_master_cycles);
    }
    // A dry run of a load applies nothing but must refuse what the real
    // load would refuse, so the console is never left half-loaded.
    if (!stream->saving && !stream->base && stream->read_at && !stream->error &&
        (!stream->read_at(stream, 0, b, sizeof b) || !floor_block_acceptable(b))) {
        stream->error = 1;
        return;
    }
    state_transfer(stream, b, sizeof b);
    if (stream->saving || stream->error || !stream->base) return;
    // Checked whole before anything reaches the live registers.
    uint64_t master = get64(48);
    if (!floor_block_acceptable(b)) {
        stream->error = 1;
        return;
    }
    g_driver.frame_pc = get32(4) & 0xFFFFFF;  // PB:PC
    g_driver.wait_irq = b[8] ? 1 : 0;
    c.A = get16(10); c.X = get16(12); c.Y = get16(14); c.S = get16(16); c.D = get16(18);
    c.DB = b[20]; c.PB = b[21]; c.entry_mode = b[22];
    uint8_t *flags[9] = {&c.flag_m, &c.flag_x, &c.flag_e, &c.flag_n, &c.flag_v, &c.flag_z, &c.flag_c, &c.flag_i, &c.flag_d};
    for (int i = 0; i < 9; i++) *flags[i] = b[23 + i] & 1;
    // Emulation mode has 8-bit registers and the stack in page 1; 8-bit
    // index registers have a zero high byte. Interrupt pushes then always
    // land where the program's own stack is.
    if (c.flag_e) {
        c.flag_m = c.flag_x = 1;
        c.S = static_cast<uint16_t>(0x0100 | (c.S & 0xFF));
    }
    if (c.flag_x) {
        c.X &= 0xFF;
        c.Y &= 0xFF;
    }
    c.P = cpu_state_pack_p(&c);
    // The floor resumes where the loaded driver does, not where the replaced
    // session stopped (its resume point is what the driver takes after an
    // interrupt handler returns).
    interp_set_resume_pc(g_driver.frame_pc, INTERP_YIELD_ROLLBACK, c.S);
    interp_take_yield_flag();
    c.open_bus = b[32];
    c.cpu_cycles = get64(40);
    c.master_cycles = master;
    // The floor copies master_cycles after each step, so its copy never runs ahead.
    uint64_t floor_master = get64(56);
    c.floor_master_cycles = floor_master <= master ? floor_master : master;
    // The console clock follows, as after every state load; a frame that
    // started with the CPU far ahead would run no code until the console
    // had caught up.
    if (g_snes) g_snes->clock = master;
    // The refresh stalls continue where they were: without this the first
    // frame after a load runs a few cycles off the frame it resumes.
    uint16_t remainder = get16(34);
    if (remainder >= SNES_CLOCKS_PER_LINE) remainder = SNES_CLOCKS_PER_LINE - 1;
    dram_refresh_set(remainder, master + static_cast<int64_t>(static_cast<int16_t>(get16(36))));
    runtime_set_apu_lead(static_cast<int16_t>(get16(38)));
}

void interp_frame_state_save_extra(StateStream *stream) { interp_frame_state_save_load(stream); }

void interp_frame_state_load_extra(StateStream *stream, uint32_t) { interp_frame_state_save_load(stream); }

size_t interp_frame_snapshot_size(void) { return INTERP_FRAME_STATE_SIZE; }

size_t interp_frame_snapshot_save(uint8_t *buffer, size_t capacity) {
    StateStream out;
    state_stream_buffer(&out, buffer, capacity, 1);
    interp_frame_state_save_load(&out);
    return out.error ? 0 : static_cast<size_t>(out.position);
}

int interp_frame_snapshot_load(const uint8_t *buffer, size_t size) {
    StateStream in;
    state_stream_buffer(&in, const_cast<uint8_t *>(buffer), size, 0);
    interp_frame_state_save_load(&in);
    return in.error ? 0 : 1;
}

void interp_frame_fill_game_info(GameInfo *info) {
    info->frame_entry = interp_run_frame;
    info->render_entry = ppu_only_frame;
    info->frame_reset_entry = interp_frame_reset;
    // A console reset starts the program again from its reset vector, as
    // the console does; the driver would otherwise resume where it was, in
    // a program whose RAM and registers the reset has just cleared.
    info->reset_hook = interp_frame_reset;
    // The interpreted program's resume point and live registers travel in
    // the title's extra state: no console section carries them.
    info->state_save_extra = interp_frame_state_save_extra;
    info->state_load_extra = interp_frame_state_load_extra;
    info->snapshot_extra_size = interp_frame_snapshot_size;
    info->snapshot_save_extra = interp_frame_snapshot_save;
    info->snapshot_load_extra = interp_frame_snapshot_load;
}
