// SuperFX launch ring, PC hooks and replays: what title code installs to watch
// and re-run the chip's programs. The ring records every launch and its stop
// time; hooks call out at listed addresses and may redirect the chip; the
// replay instance re-runs a launch on a copy of game RAM; the widescreen
// replay re-runs it with widened bounds into the wide bitmap.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/coproc/gsu.h"

GsuLaunchRing gsu_launch_ring;

namespace {

constexpr uint32_t kReplayStepCap = 20000000;

// The core part of a record: every field from the ROM image through the
// replay-instance pointer (the instance-only fields that follow are not).
constexpr size_t kCoreBytes = offsetof(GsuState, replay_instance) + sizeof(GsuState *);

void copy_core(GsuState *to, const GsuState *from) { std::memcpy(to, from, kCoreBytes); }

uint16_t ram_word(const GsuState *g, uint16_t offset) {
    return (uint16_t)(g->ram[offset & g->ram_mask] | g->ram[(offset + 1u) & g->ram_mask] << 8);
}

void put_word(uint8_t *ram, uint32_t ram_size, uint16_t offset, uint16_t value) {
    if (offset + 1u >= ram_size) return;  // a word past game RAM is skipped
    ram[offset] = (uint8_t)value;
    ram[offset + 1] = (uint8_t)(value >> 8);
}

// Steps a record until GO clears; false when the cap was reached first.
bool run_to_stop(GsuState *g) {
    for (uint32_t i = 0; i < kReplayStepCap && (g->sfr & GSU_SFR_GO); i++) gsu_step(g);
    return !(g->sfr & GSU_SFR_GO);
}

void arm_instance(GsuState *main) {
    GsuState *inst = main->replay_instance;
    if (!inst || !inst->arm_callback || !inst->instance_ram) return;
    if (main->pbr != inst->instance_trigger_bank || main->r[15].value != inst->instance_trigger_address) return;
    copy_core(inst, main);
    std::memcpy(inst->instance_ram, main->ram, main->ram_size);
    inst->ram = inst->instance_ram;
    inst->replay_instance = nullptr;
    inst->replay_mode = GSU_REPLAY_NONE;
    inst->widescreen_armed = inst->rerender_request = 0;
    inst->replay_plot = 0;
    inst->hook_count = 0;
    inst->instance_armed = inst->arm_callback(inst->callback_context, main, inst->instance_ram);
    inst->instance_running = 0;
}

void arm_widescreen(GsuState *g) {
    if (!g->extra_columns || g->pbr != g->trigger_bank || g->r[15].value != g->trigger_address) return;
    if (!g->wide_bitmap || !g->coverage_map || !g->snapshot || !g->snapshot_ram) return;
    g->left_bound = ram_word(g, g->left_bound_offset);
    g->right_bound = ram_word(g, g->right_bound_offset);
    uint32_t width = 2u * g->extra_columns + 1u + g->right_bound;
    if (width > GSU_WIDE_MAX_WIDTH || g->left_bound > g->right_bound) return;  // not armed; the last picture stays
    g->wide_width = (uint16_t)width;
    copy_core(g->snapshot, g);
    std::memcpy(g->snapshot_ram, g->ram, g->ram_size);
    g->widescreen_armed = 1;
}

}  // namespace

void gsu_note_launch(GsuState *g) {
    g->sfr |= GSU_SFR_GO;
    g->last_launch_address = g->r[15].value;
    GsuLaunchRing &ring = gsu_launch_ring;
    ring.entry[ring.launches & (GSU_LAUNCH_RING_ENTRIES - 1)] =
        GsuLaunchRecord{g->clock_position, 0, (uint32_t)g->pbr << 16 | g->r[15].value};
    ring.launches++;
    ring.last_launcher = g;
    if (g->replay_mode == GSU_REPLAY_INSTANCE) arm_instance(g);
    if (g->replay_mode == GSU_REPLAY_WIDESCREEN) arm_widescreen(g);
}

void gsu_note_stop(GsuState *g) {
    if (g->replay_instance && g->replay_instance->instance_armed) {
        g->replay_instance->instance_armed = 0;
        g->replay_instance->instance_running = 1;
    }
    if (g->widescreen_armed) {
        g->widescreen_armed = 0;
        if (g->replay_mode == GSU_REPLAY_WIDESCREEN) g->rerender_request = 1;
    }
    GsuLaunchRing &ring = gsu_launch_ring;
    if (ring.launches && ring.last_launcher == g) {
        GsuLaunchRecord &newest = ring.entry[(ring.launches - 1) & (GSU_LAUNCH_RING_ENTRIES - 1)];
        if (newest.stop == 0) newest.stop = g->clock_position - (uint64_t)(g->clock_carry > 0 ? g->clock_carry : 0);
    }
}

int gsu_copy_launch_ring(GsuLaunchRecord *out, int n) {
    const GsuLaunchRing &ring = gsu_launch_ring;
    uint32_t count = n > 0 ? (uint32_t)n : 0;
    if (count > ring.launches) count = ring.launches;
    if (count > GSU_LAUNCH_RING_ENTRIES) count = GSU_LAUNCH_RING_ENTRIES;
    if (!out) return 0;
    uint32_t first = ring.launches - count;
    for (uint32_t i = 0; i < count; i++) out[i] = ring.entry[(first + i) & (GSU_LAUNCH_RING_ENTRIES - 1)];
    return (int)count;
}

bool gsu_check_hooks(GsuState *g) {
    if (g->last_pc_key == UINT32_MAX || !g->hooks) return false;
    for (uint16_t i = 0; i < g->hook_count; i++) {
        const GsuPcHook &hook = g->hooks[i];
        if (hook.pc24 != g->last_pc_key) continue;
        g->redirect_request = 0;
        if (hook.function) hook.function(g, g->last_pc_key, hook.context);
        if (!g->redirect_request) return false;  // later entries are not consulted
        g->redirect_request = 0;
        uint16_t to = g->redirect_address;
        g->last_pc_key = (uint32_t)g->pbr << 16 | to;
        g->pipeline = gsu_fetch(g, to);
        g->r[15].value = (uint16_t)(to + 1);
        g->r[15].written = 0;
        return true;
    }
    return false;
}

void gsu_run_replay_instance(GsuState *main) {
    GsuState *inst = main->replay_instance;
    if (!inst) return;
    inst->instance_running = 0;
    bool stopped = run_to_stop(inst);
    if (inst->completion_callback) inst->completion_callback(inst->callback_context, stopped ? inst : nullptr);
}

bool gsu_widescreen_replay(GsuState *main) {
    if (main->replay_mode != GSU_REPLAY_WIDESCREEN || !main->snapshot || !main->snapshot_ram) return false;
    auto *buffer = static_cast<uint8_t *>(std::malloc(main->ram_size));
    if (!buffer) return false;
    std::memcpy(buffer, main->snapshot_ram, main->ram_size);

    GsuState work{};
    copy_core(&work, main->snapshot);
    work.ram = buffer;
    work.wide_bitmap = main->wide_bitmap;
    work.coverage_map = main->coverage_map;
    work.wide_width = main->wide_width;
    work.rows = main->rows;
    work.extra_columns = main->extra_columns;
    work.left_bound = main->left_bound;
    work.right_bound = main->right_bound;
    work.widescreen_armed = work.rerender_request = 0;
    work.replay_plot = 1;
    work.hook_count = 0;
    work.replay_instance = nullptr;  // the replay must not start the instance's run

    const unsigned clears = main->clear_count < unsigned{GSU_CLEAR_LIST_MAX} ? main->clear_count : unsigned{GSU_CLEAR_LIST_MAX};
    for (unsigned i = 0; i < clears; i++) put_word(buffer, main->ram_size, main->clear_list[i], 0);

    // Pixels still cached at the launch belong to the picture being redrawn.
    gsu_flush_pixel_cache(&work, &work.secondary);
    gsu_flush_pixel_cache(&work, &work.primary);

    // Background: the chip's own screen, shifted right by the extra columns.
    static const uint8_t kBpp[4] = {2, 4, 4, 8};
    const unsigned bpp = kBpp[work.scmr & 3];
    for (unsigned y = 0; y < work.rows; y++) {
        for (unsigned x = 0; x <= work.right_bound; x++) {
            uint32_t index = y * work.wide_width + x + work.extra_columns;
            if (index >= GSU_WIDE_BYTES) break;
            uint32_t row = gsu_plot_address(&work, (uint8_t)x, (uint8_t)y);
            unsigned bit = 7 - (x & 7);
            uint8_t colour = 0;
            for (unsigned p = 0; p < bpp; p++) {
                uint32_t address = row + (p & 1) + (p >> 1) * 16;
                colour |= (uint8_t)(((buffer[address & work.ram_mask] >> bit) & 1) << p);
            }
            work.wide_bitmap[index] = colour;
        }
    }

    put_word(buffer, main->ram_size, main->left_bound_offset, (uint16_t)(work.left_bound + work.extra_columns));
    put_word(buffer, main->ram_size, main->right_bound_offset,
             (uint16_t)(work.right_bound + 2 * work.extra_columns));

    bool stopped = run_to_stop(&work);
    if (!stopped) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            std::fputs("[superfx] widescreen replay exceeded guard\n", stderr);
        }
    }
    std::free(buffer);
    return stopped;
}
