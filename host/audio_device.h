/* The host side of the audio output: the SDL playback device whose callback
 * feeds the runtime's mixing block, pausing and resuming it around modal
 * screens, and the Volume setting applied as the mixer gain. Pause, resume
 * and close must run with the emulator lock released: SDL holds its device
 * lock around the callback, which takes the emulator lock. */
#ifndef TALVEX_HOST_AUDIO_DEVICE_H
#define TALVEX_HOST_AUDIO_DEVICE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts SDL's sound: called at SDL's start only where sound is on, so
 * that a sound driver that cannot start (one the environment forces, with
 * no server to play through) keeps no one from playing without sound.
 * Where it fails, the reason waits for host_audio_open. */
void host_audio_start(void);
/* Opens the default playback device (paused) with AudioFreq, 2 channels and
 * AudioSamples; installs the back-pressure wait. Logs, prints
 * "Failed to open audio device: <why>" and returns false when no device
 * opens (or SDL's sound did not start); host_audio_failure then holds
 * that text. */
int host_audio_open(void);
const char *host_audio_failure(void);
/* Non-zero while a device is open. */
int host_audio_is_open(void);
int host_audio_rate(void);
void host_audio_pause(int paused);
void host_audio_close(void);
/* Clamps Volume to 0..100, stores it back and sets the gain. */
void audio_apply_volume(void);
/* The gain for a volume: (volume x 128 + 50) / 100. */
int audio_gain_for_volume(int volume);

#ifdef __cplusplus
}
#endif

#endif
