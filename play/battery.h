/* Battery saves: the cartridge's SRAM in "saves/save.srm", read once after
 * the console is built and written at exit through a replacement that keeps
 * the previous file as save.srm.bak. The older per-title file
 * "saves/<title id>.srm" is copied over on first load and kept. */
#ifndef TALVEX_PLAY_BATTERY_H
#define TALVEX_PLAY_BATTERY_H

#ifdef __cplusplus
extern "C" {
#endif

/* A save.srm that is there but cannot be read (no regular file, a read
 * error) is reported and marked to be kept: srm_save then leaves it. One of
 * another size than the SRAM is used as far as it goes, reported and set
 * aside as "save.srm.damaged-N", so save.srm.bak outlives this run's save. */
void srm_load(void);
/* True when written, or when the cartridge has no SRAM. */
int srm_save(void);

#ifdef __cplusplus
}
#endif

#endif
