/* Sound services beyond the APU that the console core resets: the host
 * audio output's resampler, MSU-1 and the title's sound-effect voices. */
#ifndef TALVEX_APU_AUDIO_SERVICES_H
#define TALVEX_APU_AUDIO_SERVICES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Resampler and fade back to their start (console reset, state loads). */
void audio_output_reset(void);
void audio_set_output_rate(int rate);
/* Resets MSU-1 for a newly attached title; returns whether it is enabled. */
int msu1_init(void);
void sfx_stop_all(void);

#ifdef __cplusplus
}
#endif

#endif
