// The Screenshot command's rate limit: presses less than 0.5 s apart are
// ignored; an accepted press goes to the host's request hook.
#include "diagnostics/diagnostics.h"
#include "platform/clock.h"

namespace {
struct HotkeyState {
    ScreenshotRequestHook hook = nullptr;
    bool pressed_before = false;
    uint64_t last = 0;
} g_hotkey;
}  // namespace

void diagnostics_set_screenshot_hook(ScreenshotRequestHook hook) { g_hotkey.hook = hook; }

void screenshot_hotkey(void) {
    uint64_t now = platform_perf_counter();
    if (g_hotkey.pressed_before && now - g_hotkey.last < platform_perf_frequency() / 2) return;
    g_hotkey.pressed_before = true;
    g_hotkey.last = now;
    if (g_hotkey.hook) g_hotkey.hook();
}
