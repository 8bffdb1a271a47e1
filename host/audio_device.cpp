// The SDL playback device of the audio output. SDL 2 calls the callback on
// its audio thread with its device lock held; the runtime's callback then
// takes the emulator mutex, so every pause and close here runs while the
// main thread holds no emulator lock.
#include "host/audio_device.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "host/config.h"
#include "host/host_log.h"
#include "runtime/apu/audio_output.h"
#include "runtime/core/runtime.h"

namespace {

// Opens an SDL playback device that pulls its sound from audio_stream_callback, and turns the
// volume setting into a gain. host_audio_start comes first and keeps SDL's error in g_dev;
// host_audio_open then either reports that error or opens the device and the mixing block. A
// non-zero g_dev.device means open, and pause and close do nothing without it. first_callback is
// atomic because the audio thread changes it.
struct AudioDevice {
    SDL_AudioDeviceID device = 0;
    int rate = 0;
    std::atomic<int> first_callback{0};
    char failure[320] = "";
    char start_failure[256] = "";  // why SDL's sound did not start
} g_dev;

// Logs, stores and prints the reason, then returns 0 so that host_audio_open can return the result
// directly.
int open_failed(const char *why) {
    host_log("audio device open FAILED: %s", why);
    std::snprintf(g_dev.failure, sizeof g_dev.failure, "Failed to open audio device: %s", why);
    std::printf("%s\n", g_dev.failure);
    return 0;
}

void device_callback(void *userdata, Uint8 *stream, int len) {
    int expected = 0;
    // The plain load spares later callbacks the exchange; the exchange lets only one caller log
    // the line.
    if (g_dev.first_callback.load() == 0 && g_dev.first_callback.compare_exchange_strong(expected, 1))
        host_log("first audio callback (len=%d)", len);
    audio_stream_callback(userdata, stream, len);
}

}  // namespace

// Adding 50 rounds to the nearest step: 100 gives 128, and 55 gives 7090 / 100 = 70.
int audio_gain_for_volume(int volume) { return (volume * 128 + 50) / 100; }

void audio_apply_volume(void) {
    if (g_config.Volume < 0) g_config.Volume = 0;
    if (g_config.Volume > 100) g_config.Volume = 100;
    audio_set_gain(audio_gain_for_volume(g_config.Volume));
}

void host_audio_start(void) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return;
    std::snprintf(g_dev.start_failure, sizeof g_dev.start_failure, "%s", SDL_GetError());
    host_log("SDL audio init FAILED: %s", g_dev.start_failure);
}

int host_audio_open(void) {
    if (g_dev.start_failure[0]) return open_failed(g_dev.start_failure);
    // SDL returns a negative count when it cannot list the devices; the log then shows 0 and the
    // loop does not run.
    int outputs = SDL_GetNumAudioDevices(0);
    host_log("audio outputs: %d device(s)", outputs < 0 ? 0 : outputs);
    for (int i = 0; i < outputs && i < 8; i++) {
        const char *name = SDL_GetAudioDeviceName(i, 0);
        host_log("audio output[%d]: %s", i, name ? name : "(unnamed)");
    }
    SDL_AudioSpec want{}, have{};
    want.freq = g_config.AudioFreq;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = g_config.AudioSamples;
    want.callback = device_callback;
    // Passing 0 for the allowed changes makes SDL convert to the hardware's format itself, so the
    // callback works at the rate and format asked for.
    g_dev.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_dev.device) return open_failed(SDL_GetError());
    set_post_unlock_hook(audio_wait_drain);
    audio_set_output_rate(g_config.AudioFreq);
    // SDL opens devices paused, so no callback runs before the mixing block exists.
    if (!audio_output_open(2)) {
        SDL_CloseAudioDevice(g_dev.device);
        g_dev.device = 0;
        return open_failed("no memory for the mixing block");
    }
    g_dev.rate = g_config.AudioFreq;
    host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
             (int)g_config.AudioFreq, 2, (int)g_config.AudioSamples, audio_output_block_frames());
    return 1;
}

const char *host_audio_failure(void) { return g_dev.failure; }
int host_audio_is_open(void) { return g_dev.device != 0; }
int host_audio_rate(void) { return g_dev.rate; }

void host_audio_pause(int paused) {
    if (g_dev.device) SDL_PauseAudioDevice(g_dev.device, paused ? 1 : 0);
}

void host_audio_close(void) {
    if (!g_dev.device) return;
    SDL_PauseAudioDevice(g_dev.device, 1);
    // Closing waits for a running callback to finish, so the mixing block must be released only
    // after this.
    SDL_CloseAudioDevice(g_dev.device);
    g_dev.device = 0;
    set_post_unlock_hook(nullptr);
    audio_output_close();
}
