// The Screenshot command's rate limit: at most one picture per 0.5 s. A
// picture goes to the host's request hook; a press too soon to its skip
// hook, which tells the player why nothing was taken. The time counts
// from the last picture asked for: where the output takes none, every
// press is told that reason, never the rate limit.
#include "diagnostics/diagnostics.h"
#include "platform/clock.h"

namespace {
struct HotkeyState {
    ScreenshotRequestHook hook = nullptr;
    ScreenshotSkipHook skipped = nullptr;
    bool taken_before = false;
    uint64_t last = 0;
} g_hotkey;

void screenshot_key(bool repeat) {
    uint64_t now = platform_perf_counter();
    if (g_hotkey.taken_before && now - g_hotkey.last < platform_perf_frequency() / 2) {
        if (!repeat && g_hotkey.skipped)
            g_hotkey.skipped((double)(now - g_hotkey.last) / (double)platform_perf_frequency());
        return;
    }
    if (g_hotkey.hook && g_hotkey.hook(repeat ? 1 : 0)) {
        g_hotkey.taken_before = true;
        g_hotkey.last = now;
    }
}
}  // namespace

void diagnostics_set_screenshot_hook(ScreenshotRequestHook hook, ScreenshotSkipHook skipped) {
    g_hotkey.hook = hook;
    g_hotkey.skipped = skipped;
}

void screenshot_hotkey(void) { screenshot_key(false); }
void screenshot_hotkey_repeat(void) { screenshot_key(true); }
