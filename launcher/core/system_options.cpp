// The audio, rewind and system rows' operations (sample rate, volume, output
// device, MSU-1, language, rewind depth and interval, run-ahead, memory-card
// slots, the solar sensor), the controller page switch, the netplay gates,
// and the enumerator that lists any cycler's ring as combo-box entries.
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/launcher_options.h"

namespace {

// Changes the launcher's settings and turns them into display text. Cyclers, toggles and setters
// write straight into model->settings, and the label functions read the same fields back. A null
// model is tolerated throughout, and a row with its own "offered" flag is left alone while that
// flag is off. Cyclers with a fixed ring step through ring_next, which returns the entry after the
// current one, wraps at the end and uses the fallback for a value outside the ring. The enumerator
// at the end pairs one step function with one label function and runs them on a private copy of
// the model.
int ring_next(const int *ring, int n, int value, int fallback) {
    for (int i = 0; i < n; i++)
        if (ring[i] == value) return ring[(i + 1) % n];
    return fallback;
}

bool in_ring(const int *ring, int n, int value) {
    for (int i = 0; i < n; i++)
        if (ring[i] == value) return true;
    return false;
}

// Any nonzero value counts as on, so a stored 5 becomes 0 and the next flip gives 1.
void flip(int32_t *field) { *field = *field == 0 ? 1 : 0; }

// Blanks and tabs trimmed at both ends, cut to the field.
void copy_trimmed(char *dst, size_t size, const char *src) {
    // A null source clears the field, just as an empty or all-blank text does.
    if (!src) src = "";
    while (*src == ' ' || *src == '\t') src++;
    size_t n = std::strlen(src);
    while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\t')) n--;
    // One byte is kept for the terminator: an 8-byte field takes 7 bytes of text. The size must be
    // at least 1, since size - 1 is unsigned.
    if (n >= size) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

const int kDepths[] = {50, 100, 150, 200};
const int kIntervals[] = {1, 4, 8, 12, 15, 30};

}  // namespace

void launcher_cycle_sample_rate(LauncherModel *model) {
    if (!model) return;
    static const int ring[] = {32040, 32000, 44100, 48000};
    // 44100 goes to 48000 and 48000 wraps to 32040. A rate outside the ring, such as 22050, goes
    // to 32000.
    model->settings.AudioFreq = ring_next(ring, 4, model->settings.AudioFreq, 32000);
}

void launcher_step_volume(LauncherModel *model, int step) {
    if (!model) return;
    long v = (long)model->settings.Volume + step;
    // Volume stays within 0 to 100: 95 with a step of 10 is stored as 100, and 3 with a step of -5
    // as 0.
    model->settings.Volume = v < 0 ? 0 : v > 100 ? 100 : (int)v;
}

void launcher_set_audio_device(LauncherModel *model, const char *name) {
    if (model) copy_text(model->settings.AudioDevice, name);
}

void launcher_toggle_msu1(LauncherModel *model) {
    if (model && model->msu1_offered) flip(&model->settings.Msu1Enabled);
}

void launcher_set_msu1_dir(LauncherModel *model, const char *path) {
    if (model) copy_text(model->settings.Msu1Dir, path);
}

void launcher_set_hd_pack_dir(LauncherModel *model, const char *path) {
    if (model) copy_text(model->settings.HdPackDir, path);
}

void launcher_toggle_hq_spu(LauncherModel *model) {
    if (model) flip(&model->settings.HqSpu);
}

void launcher_toggle_skip_fmv(LauncherModel *model) {
    if (model) flip(&model->settings.SkipFmv);
}

void launcher_cycle_language(LauncherModel *model) {
    if (!model || !model->languages || model->language_count < 1) return;
    // The stored index is clamped first, so one left from a longer list still works: with 5
    // languages a stored 9 counts as 4 and steps to 0.
    int v = clamp_int(model->settings.Language, 0, model->language_count - 1);
    model->settings.Language = (v + 1) % model->language_count;
}

void launcher_toggle_rewind(LauncherModel *model) {
    if (model && model->rewind_offered) flip(&model->settings.RewindEnabled);
}

void launcher_cycle_rewind_buffer(LauncherModel *model) {
    if (!model || !model->rewind_offered) return;
    // An unlisted depth counts as 50, which is also what the label shows for it, so the next step
    // goes to 100. Relying on ring_next's fallback would store 50 and the row would appear not to
    // move.
    int v = in_ring(kDepths, 4, model->settings.RewindDepth) ? model->settings.RewindDepth : 50;
    model->settings.RewindDepth = ring_next(kDepths, 4, v, 50);
}

void launcher_cycle_rewind_interval(LauncherModel *model) {
    if (!model || !model->rewind_offered) return;
    int v = in_ring(kIntervals, 6, model->settings.RewindInterval) ? model->settings.RewindInterval : 15;
    model->settings.RewindInterval = ring_next(kIntervals, 6, v, 15);
}

void launcher_set_run_ahead(LauncherModel *model, int frames) {
    if (model && model->run_ahead_row) model->settings.RunAhead = clamp_int(frames, 0, 4);
}

void launcher_toggle_memcard_slot(LauncherModel *model, int slot) {
    // Only slots 0 and 1 are accepted; any other index would reach outside the two switches
    // handled here.
    if (model && slot >= 0 && slot <= 1) flip(&model->settings.MemcardEnabled[slot]);
}

void launcher_set_solar_postal_code(LauncherModel *model, const char *code) {
    if (model && model->solar_offered)
        copy_trimmed(model->settings.SolarPostalCode, sizeof model->settings.SolarPostalCode, code);
}

void launcher_set_solar_country(LauncherModel *model, const char *country) {
    if (model && model->solar_offered)
        copy_trimmed(model->settings.SolarCountry, sizeof model->settings.SolarCountry, country);
}

void launcher_set_solar_fixed(LauncherModel *model, int fixed) {
    if (model && model->solar_offered) model->settings.SolarFixed = fixed ? 1 : 0;
}

void launcher_set_solar_level(LauncherModel *model, int level) {
    if (model && model->solar_offered) model->settings.SolarLevel = clamp_int(level, 0, 8);
}

void launcher_set_solar_full_sun(LauncherModel *model, int watts) {
    if (model && model->solar_offered) model->settings.SolarFullSun = clamp_int(watts, 300, 1200);
}

const char *launcher_sample_rate_label(const LauncherModel *model) {
    // The returned text lives in this static buffer and is overwritten by the next call, so a
    // caller that needs two labels at once must copy the first.
    static char text[16];
    std::snprintf(text, sizeof text, "%d Hz", model ? model->settings.AudioFreq : 0);
    return text;
}

const char *launcher_audio_device_label(const LauncherModel *model) {
    if (!model || !model->settings.AudioDevice[0]) return "(system default)";
    return model->settings.AudioDevice;
}

const char *launcher_rewind_buffer_label(const LauncherModel *model) {
    static char text[16];
    // This fallback has to agree with the one in launcher_cycle_rewind_buffer, or the row would
    // show one depth and step from another.
    if (!model || !in_ring(kDepths, 4, model->settings.RewindDepth)) return "50";
    std::snprintf(text, sizeof text, "%d", model->settings.RewindDepth);
    return text;
}

const char *launcher_rewind_interval_label(const LauncherModel *model) {
    static char text[16];
    if (!model || !in_ring(kIntervals, 6, model->settings.RewindInterval)) return "15";
    std::snprintf(text, sizeof text, "%d", model->settings.RewindInterval);
    return text;
}

const char *launcher_language_label(const LauncherModel *model) {
    if (!model || !model->languages || model->language_count < 1) return "";
    const char *name = model->languages[clamp_int(model->settings.Language, 0, model->language_count - 1)];
    return name ? name : "";
}

void launcher_open_controller_page(LauncherModel *model, int player) {
    if (!model) return;
    model->page = LAUNCHER_PAGE_CONTROLLER;
    // Players are counted from 0, and a number outside 0 to 7 goes to the nearest end.
    model->controller_player = clamp_int(player, 0, 7);
}

int launcher_media_ready_for_netplay(const LauncherModel *model) {
    if (!model || !model->netplay_enabled) return 0;
    // Without a disc profile no media check is made: netplay being enabled is enough.
    if (!model->profile || !model->profile->disc_media) return 1;
    // A disc console: only a disc the identity step recognised.
    return model->disc_identity_cb && model->media_selected && model->disc_identity.verdict == 1 &&
           model->disc_identity.info_text[0];
}

int launcher_netplay_max_players(const LauncherModel *model, int lan) {
    int count = model ? model->player_count : 2;
    if (count < 1) count = 2;
    const NetplayProvider *np = model && model->netplay_enabled ? model->netplay_provider : nullptr;
    if (np && np->default_max_players) {
        // The provider's answer replaces the model's count when it is 2 or more, even if it is
        // lower: a count of 4 with an offer of 2 gives 2. A smaller answer is ignored.
        int offered = np->default_max_players(np->context, lan ? 1 : 0);
        if (offered >= 2) count = offered;
    }
    return clamp_int(count, 2, 8);
}

int launcher_enumerate_option_labels(const LauncherModel *model, LauncherOptionStep step, LauncherOptionLabel label,
                                     void (*emit)(const char *label, void *user), void *user) {
    if (!model || !step || !label || !emit) return 0;
    // Steps change this copy, not the caller's model. Pointers inside it still lead to the
    // caller's data, so a step may only write plain fields. Being static, it also rules out
    // calling this function again from within emit.
    static LauncherModel scratch;
    static char slots[64][64];
    scratch = *model;
    for (int i = 0; i < 64; i++) {
        const char *text = label(&scratch);
        if (!text) text = "";
        // A label seen before means the ring has closed. Starting at depth 100 it emits 100, 150,
        // 200 and 50, meets 100 again and returns 4. A step that changes nothing ends the list at
        // 1. Comparing 63 characters matches what a slot can hold.
        for (int j = 0; j < i; j++)
            if (!std::strncmp(slots[j], text, 63)) return i;
        std::snprintf(slots[i], sizeof slots[i], "%s", text);
        emit(slots[i], user);
        step(&scratch);
    }
    // Reached when 64 different labels came without a repeat; the rest of the ring is not listed.
    return 64;
}
