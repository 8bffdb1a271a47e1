/* The save-state image: a header ("SLTR", or "SLP1" with a DSP-1, and the
 * version), the console's sections in a fixed order and the title's extra
 * state, wrapped in the guard envelope when the title names an identity.
 * Loads run a dry pass over the whole image before touching the console, and
 * slot files are replaced atomically. Snapshots build on this image. */
#ifndef TALVEX_PLAY_SAVESTATE_H
#define TALVEX_PLAY_SAVESTATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct StateStream StateStream;

enum {
    SAVESTATE_MAX_BYTES = 16 * 1024 * 1024, /* every load path */
    SAVESTATE_QUICK_SLOT = 12,
    SAVESTATE_HEADER_BYTES = 8,
};

/* The folder slot files and battery saves live in, relative to the working
 * folder. */
#define SAVESTATE_DIR "saves"

/* The console sections in both directions; afterwards the CPU image's E flag
 * byte is 0. */
void snes_save_load(Snes *snes, StateStream *stream);

/* Image size, or 0 on failure; a null buffer measures. */
size_t savestate_serialize(uint8_t *buffer, size_t capacity);
int savestate_write_file(const char *path);
/* All checks and a dry run precede the first write into live state, so a
 * failed load leaves the console exactly as it was. */
int savestate_load_buffer(const uint8_t *image, size_t size);
int savestate_load_file(const char *path);
/* Why the last load of a file, a buffer or a slot failed, as a short English
 * reason ("it is cut short or damaged", the system's error text, ...); null
 * after a load that succeeded or that found no file at the path. */
const char *savestate_load_error(void);
/* True when the last load failed because the game declines a state at this
 * moment (its state gate, or no console yet): the file is not at fault. */
int savestate_load_was_declined(void);
/* After a save of a file that another copy of the game held too long to
 * publish: the name its state was kept whole under instead
 * ("<file>.held-N"); "" after any other outcome of a save. */
const char *savestate_kept_path(void);
/* Calls `each` (optional) for every state kept beside the slot's file
 * ("<file>.held-N", then "<file>.unfinished-N", regular files), in the
 * order of N; returns how many. */
int savestate_slot_kept_states(int slot, void (*each)(const char *path, void *context), void *context);
/* At start: keeps what a save the game was ended in left of a slot's state
 * as "<file>.unfinished-N" (as every save of a state file does first),
 * names every state kept beside a slot's file (slots 0..19) with the way to
 * play it, and removes one that holds the same bytes as its slot's file or
 * as a kept state named before it: nothing to keep. */
void savestate_name_kept_states(void);
/* What savestate_slot does with the slot's file. */
typedef enum SaveStateMode { SAVESTATE_SAVE = 1, SAVESTATE_LOAD = 2 } SaveStateMode;
/* Saves or loads a slot's file; slot 12 is the quick slot. */
int savestate_slot(SaveStateMode mode, int slot);
/* A held slot's file is not written over in this run: saving it writes
 * nothing, logs why and is false. Slots 0..31. */
void savestate_hold_slot(int slot, int held);
int savestate_slot_held(int slot);

/* The Autosave file (slot 0) at start: true when it loaded. One the game
 * declines at that moment (its state gate, no console yet) is no damage:
 * it is left where it is, held, and loaded by savestate_autosave_retry once
 * the game takes a state, unless a state is loaded (a file, a slot or a
 * rewind, not a run-ahead rollback) or saved first: that ends the wait and
 * the hold. One that does not load is set aside as "<file>.not-loaded-N"
 * (log and toast with the reason); one that can be neither loaded nor set
 * aside stays held, so the save at exit does not write over a file this run
 * never read. */
int savestate_autosave_start(void);
/* Called at the start of each pass of the frame loop, before its input:
 * loads a waiting Autosave file once the game takes a state. True when it
 * loaded (the host then runs its after-load steps). */
int savestate_autosave_retry(void);
int savestate_slot_path(int slot, char *buffer, size_t length);
void saves_dir_ensure(void);

/* Snapshot loads keep the sample ring, the sound-effect voices, the sprite
 * tracking and the output resampler as they were. */
void savestate_set_snapshot_mode(int on);

/* The host's log for the "savestate save/load: <path>" lines. */
typedef void (*SavestateLogHook)(const char *line);
void savestate_set_log_hook(SavestateLogHook hook);

#ifdef __cplusplus
}
#endif

#endif
