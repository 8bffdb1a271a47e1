// The host side of the title descriptor: the descriptor in use, the
// per-frame hook caller, the host's console reset, the VRAM-watch note, and
// this title's descriptor (Quorvane) with its GameInfo entries, which forward
// to the interpreter-floor frame driver.
#include "host/title_descriptor.h"

#include <atomic>
#include <cstring>

#include "host/config.h"
#include "host/frame_blend.h"
#include "host/frame_loop.h"
#include "host/host_log.h"
#include "host/video_present.h"
#include "launcher/core/launcher.h"
#include "runtime/core/interp_frame.h"
#include "setup/updater.h"

namespace {
struct TitleState {
    const TitleDescriptor *title = nullptr;
} g_title;

struct WatchState {
    std::atomic<bool> enabled{false};
    std::atomic<bool> changed{true};
};

WatchState &watch_state() {
    static WatchState state;  // created on first use; thread-safe initialisation
    return state;
}

}  // namespace

void title_frame_entry(void) { interp_run_frame(); }
void title_render_entry(void) { ppu_only_frame(); }
void title_reset_entry(void) { interp_frame_reset(); }

namespace {
// This title runs every frame through the interpreter-floor frame driver,
// whose state and snapshot hooks carry the interpreted program's position.
const GameInfo kQuorvaneGameInfo = [] {
    GameInfo info{};
    info.title_id = "quorvane";
    info.slot_prefix = "save";
    interp_frame_fill_game_info(&info);
    info.frame_entry = title_frame_entry;
    info.render_entry = title_render_entry;
    info.frame_reset_entry = title_reset_entry;
    return info;
}();
}  // namespace

const TitleDescriptor *host_title(void) { return g_title.title; }
void host_set_title(const TitleDescriptor *title) { g_title.title = title; }

void host_frame_hooks(uint32_t frame) {
    // The title's hooks and the render see this frame's picture size, also
    // after a size change in a frame that has no present.
    video_sync_geometry();
    const TitleDescriptor *t = g_title.title;
    if (t && t->frame_begin_hook) t->frame_begin_hook(frame);
    const GameInfo *info = runtime_game_info();
    if (info && info->render_entry) info->render_entry();
    if (t && t->frame_hook) t->frame_hook(video_frame_buffer(), frame);
    if (t && t->frame_end_hook) t->frame_end_hook(video_frame_buffer(), frame);
}

void runahead_capture_frame(void *context, int present) {
    const uint32_t counter = *static_cast<const uint32_t *>(context);
    if (present) {
        host_frame_hooks(counter + 1);
        return;
    }
    const GameInfo *info = runtime_game_info();
    if (info && info->render_entry) info->render_entry();
}

void host_console_reset(void) {
    host_log("console reset");
    console_reset(1);
    const TitleDescriptor *t = g_title.title;
    if (t && t->post_load_hook) t->post_load_hook();
    frame_blend_drop_history();
    frame_loop_request_resync();
}

void host_after_state_load(void) {
    const TitleDescriptor *t = g_title.title;
    if (t && t->post_load_hook) t->post_load_hook();
    frame_blend_drop_history();
    frame_loop_request_resync();
}

void vram_watch_note_write(void) {
    WatchState &w = watch_state();
    if (w.enabled.load(std::memory_order_relaxed)) w.changed.store(true, std::memory_order_relaxed);
}

void title_pre_start_hook(void) {
    if (!g_config.Renderer[0]) {
        std::strcpy(g_config.Renderer, "opengl");
        g_config.OutputMethod = OUTPUT_OPENGL;
    }
    update_check_on_start("0.1.1");
}

void title_launcher_hook(LauncherDescriptor *d) {
    d->renderer_hint = "Shaders need OpenGL: choosing one switches the renderer to OpenGL.";
    d->extra_option_label = "Check for updates on start";
    d->extra_option_help =
        "Look for a newer release on GitHub when the game starts and offer to install it. Save states and settings "
        "are kept.";
    d->extra_option_get = update_get_check_on_start;
    d->extra_option_set = update_set_check_on_start;
}

const TitleDescriptor kQuorvaneTitle = [] {
    TitleDescriptor t{};
    t.display_name = "Quorvane";
    t.window_title = "Quorvane";
    t.region = "USA";
    t.rom_file_name = "Quorvane (USA).sfc";
    t.catalog_id = "quorvane-usa";
    t.version = "0.1.1";
    t.game_info = &kQuorvaneGameInfo;
    t.player_count = 1;
    t.shader_presets = 1;
    t.ingame_launcher = 1;
    t.pre_start_hook = title_pre_start_hook;
    t.launcher_hook = title_launcher_hook;
    return t;
}();
