// The runtime's side of the diagnostics hooks: plain readers of the
// process-wide console state (registers, bus, PPU, DMA, cartridge, traces),
// handed to the diagnostics layer, which cannot include the runtime's headers.
#include "runtime/core/diagnostics_hooks.h"

#include "diagnostics/diagnostics.h"
#include "runtime/apu/emu_lock.h"
#include <vector>

#include "runtime/coproc/gsu.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/cpu65816.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interp_diag.h"
#include "runtime/core/interp_floor.h"
#include "runtime/core/runtime.h"
#include "runtime/core/dma.h"
#include "runtime/core/snes.h"
#include "runtime/ppu/ppu.h"
#include "runtime/ppu/ppu_capture.h"
#include "runtime/ppu/ppu_render.h"

namespace {
int32_t frame() { return static_cast<int32_t>(runtime_frame_counter()); }

// M and X come from the flag bytes, which are authoritative; the packed P is left out because it
// is rebuilt only when needed and may be stale.
void registers(DiagnosticsRegisters *out) {
    *out = DiagnosticsRegisters{g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB,
                                static_cast<uint8_t>(g_cpu.flag_m & 1), static_cast<uint8_t>(g_cpu.flag_x & 1)};
}

uint8_t read_byte(uint8_t bank, uint16_t address) { return bus_read_byte(&g_cpu, bank, address); }
uint16_t read_word(uint8_t bank, uint16_t address) { return bus_read_word(&g_cpu, bank, address); }

// Fills the view in a local and stores it whole, so a null ppu returns 0 with *out untouched.
// VRAM, CGRAM and OAM are handed over as pointers into the live Ppu and follow later writes, while
// the register values are copies from the moment of the call.
int ppu_view(const Ppu *ppu, DiagnosticsPpuView *out) {
    if (!ppu) return 0;
    const PpuRegs &r = ppu->regs;
    DiagnosticsPpuView v{};
    v.vram = ppu->vram;
    v.cgram = ppu->cgram;
    v.oam = ppu->oam;
    v.oam_high = ppu->oam_high;
    v.inidisp = r.inidisp;
    v.obsel = r.obsel;
    v.bgmode = r.bgmode;
    v.mosaic = r.mosaic;
    for (int i = 0; i < 4; i++) {
        v.bgsc[i] = r.bgsc[i];
        v.hscroll[i] = r.hofs[i];
        v.vscroll[i] = r.vofs[i];
        v.window[i] = r.wh[i];
    }
    v.bg_tile_adr = r.char_base;
    v.m7sel = r.m7sel;
    v.setini = r.setini;
    // M7A-M7D, then the 13-bit centre and scroll, sign-extended.
    const uint16_t wide[4] = {r.m7x, r.m7y, r.m7hofs, r.m7vofs};
    for (int i = 0; i < 4; i++) {
        v.m7matrix[i] = r.m7[i];
        // Shifting left by 3 drops the top three bits and puts bit 12, the sign, at bit 15; the
        // signed shift back then spreads it. $0FFF becomes $7FF8 and gives 4095, $1000 becomes
        // $8000 and gives -4096, $1FFF gives -1.
        v.m7matrix[4 + i] = static_cast<int16_t>(static_cast<uint16_t>(wide[i] << 3)) >> 3;
    }
    v.fixed_color = r.fixed_colour;
    // Packs the three select bytes lowest first: $12, $34, $56 become $563412.
    v.windowsel = r.wsel[0] | r.wsel[1] << 8 | r.wsel[2] << 16;
    v.wbgobjlog = r.wlog;
    v.tm = r.tm;
    v.ts = r.ts;
    v.tmw = r.tmw;
    v.tsw = r.tsw;
    v.cgwsel = r.cgwsel;
    v.cgadsub = r.cgadsub;
    *out = v;
    return 1;
}

// The view is cleared before the console is looked up, so a return of 0 leaves the caller null
// pointers and zero counts. The pointers it does fill in are borrowed from the console.
int console_view(DiagnosticsConsoleView *out) {
    *out = DiagnosticsConsoleView{};
    if (!g_snes) return 0;
    out->wram = g_snes->wram;
    out->ppu = g_snes->ppu;
    if (Cart *cart = g_snes->cart) {
        out->sram = cart->sram;
        // A cartridge without SRAM reports size 0, so the size never promises bytes behind a null
        // pointer.
        out->sram_size = cart->sram ? cart->sram_size : 0;
        out->superfx = cart->type == CART_SUPERFX;
    }
    if (const Dma *dma = g_snes->dma) {
        out->has_dma = 1;
        for (int ch = 0; ch < 8; ch++) {
            const DmaChannel &c = dma->channel[ch];
            out->dma[ch] = DiagnosticsDmaView{c.mode, c.indirect, c.from_b, c.b_address, c.a_bank, c.a_address,
                                              c.indirect_bank, c.count, c.hdma_enabled};
            // Rebuilds the enable mask from the flags that dma_run spreads over the channels:
            // channels 0 and 3 enabled give $09.
            if (c.hdma_enabled) out->hdmaen_last |= 1u << ch;
        }
    }
    out->master_clock = g_cpu.master_cycles;
    out->vpos = g_snes->vpos;
    out->hpos = g_snes->hpos;
    out->layer_mask = ppu_layer_mask();
    return 1;
}

uint32_t reg_trace(uint32_t frame, DiagnosticsRegWrite *out, uint32_t capacity, int *evicted) {
    // The collector writes straight into the caller's records through the cast below. This checks
    // only their size, so a change to the field order of one type must be made in the other too.
    static_assert(sizeof(DiagnosticsRegWrite) == sizeof(RegTraceEntry), "register write records match");
    return reg_trace_collect(frame, reinterpret_cast<RegTraceEntry *>(out), capacity, evicted);
}

int gsu_runs(DiagnosticsGsuRun *out, int max) {
    // max becomes the vector's size, so it must not be negative. The records are collected here
    // first and then converted field by field.
    std::vector<GsuLaunchRecord> records(static_cast<size_t>(max));
    int n = gsu_copy_launch_ring(records.data(), max);
    for (int i = 0; i < n; i++) out[i] = DiagnosticsGsuRun{records[i].start, records[i].stop, records[i].pc24};
    return n;
}

void set_frame_dump_hook(void (*hook)(uint32_t frame, const uint8_t *wram)) { runtime_set_frame_dump_hook(hook); }

void execution(DiagnosticsExecution *out) {
    *out = DiagnosticsExecution{cpu_interp_insns(), cpu_interp_cycles(), g_cpu.cpu_cycles, g_cpu.master_cycles};
}

// Returns 0 past the last record, so a caller can count index up from 0 until it gets 0. overflow
// is passed on before the index is tested, even when the index is then refused.
int ram_routine(int index, DiagnosticsRamRoutine *out, uint64_t *overflow) {
    int count = 0;
    const RamRoutineRecord *table = interp_ram_routines(&count, overflow);
    if (index < 0 || index >= count) return 0;
    const RamRoutineRecord &r = table[index];
    *out = DiagnosticsRamRoutine{r.entry_pc, r.first_caller, r.mode,         r.nondeterministic,
                                 r.length,   r.hash,         r.hits,         r.first_frame,
                                 r.bytes};
    return 1;
}
}  // namespace

void runtime_install_diagnostics_hooks(void) {
    // Static because only its address is handed over: the table has to outlive this call. The
    // initializer is positional, so its order must follow the fields of DiagnosticsRuntimeHooks.
    static const DiagnosticsRuntimeHooks hooks = {
        frame,        registers, interp_current_pc, read_byte, read_word, interp_dump_recent, emu_lock,
        emu_unlock,   console_view, ppu_view, reg_trace, gsu_runs, set_frame_dump_hook, runtime_game_name,
        execution,    ram_routine};
    diagnostics_set_runtime_hooks(&hooks);
}
