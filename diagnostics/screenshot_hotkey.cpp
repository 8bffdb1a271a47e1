// The Screenshot command's rate limit: presses less than 0.5 s apart take
// no picture; an accepted press goes to the host's request hook, one too
// soon to its skip hook, which tells the player why nothing was taken.
#include "diagnostics/diagnostics.h"
#include "platform/clock.h"

namespace {
struct HotkeyState {
    ScreenshotRequestHook hook = nullptr;
    ScreenshotSkipHook skipped = nullptr;
    bool pressed_before = false;
    uint64_t last = 0;
} g_hotkey;
}  // namespace

void diagnostics_set_screenshot_hook(ScreenshotRequestHook hook, ScreenshotSkipHook skipped) {
    g_hotkey.hook = hook;
    g_hotkey.skipped = skipped;
}

void screenshot_hotkey(void) {
    uint64_t now = platform_perf_counter();
    if (g_hotkey.pressed_before && now - g_hotkey.last < platform_perf_frequency() / 2) {
        if (g_hotkey.skipped) g_hotkey.skipped((double)(now - g_hotkey.last) / (double)platform_perf_frequency());
        return;
    }
    g_hotkey.pressed_before = true;
    g_hotkey.last = now;
    if (g_hotkey.hook) g_hotkey.hook();
}
