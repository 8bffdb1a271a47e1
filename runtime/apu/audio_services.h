/* The host audio output's resampler, which the console core resets. MSU-1
 * and the sound-effect voices have their own headers (msu1.h, sfx.h). */
#ifndef TALVEX_APU_AUDIO_SERVICES_H
#define TALVEX_APU_AUDIO_SERVICES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Resampler and fade back to their start (console reset, state loads). */
void audio_output_reset(void);
void audio_set_output_rate(int rate);

#ifdef __cplusplus
}
#endif

#endif
