/* The emulator lock: one recursive mutex with a per-thread nesting count.
 * Every entry that touches console state from more than one thread takes
 * it; the emulation thread's outermost release may run the post-unlock hook
 * (the audio back-pressure wait). */
#ifndef TALVEX_APU_EMU_LOCK_H
#define TALVEX_APU_EMU_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

int emu_lock_create(void); /* 1 when the lock exists */
void emu_lock(void);
void emu_unlock(void);
int emu_lock_depth(void);  /* holds by the calling thread */
/* Marks the calling thread for the post-unlock wait (the frame loop sets it
 * for the length of one paced guest frame). */
void emu_lock_set_pace_thread(int on);
int emu_lock_pace_thread(void);
/* The mutex alone, without the thread's depth (the audio callback). */
void emu_mutex_lock(void);
void emu_mutex_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
