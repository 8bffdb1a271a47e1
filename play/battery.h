/* Battery saves: the cartridge's SRAM in "saves/save.srm", read once after
 * the console is built and written at exit through a replacement that keeps
 * the previous file as save.srm.bak. The older per-title file
 * "saves/<title id>.srm" is copied over, and kept, on a load that finds
 * nothing of save.srm at all (no save, backup or damaged file). */
#ifndef TALVEX_PLAY_BATTERY_H
#define TALVEX_PLAY_BATTERY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the newest whole save the folder holds: save.srm, else a whole
 * save.srm.bak (a cut save.srm is set aside as "save.srm.damaged-N" and the
 * backup's save written as save.srm at once), else what a cut file holds as
 * far as it goes. A file longer than the SRAM is read as far as the SRAM
 * goes. A save.srm or backup that is there but cannot be read (no regular
 * file, no read right, a read error) is reported and kept: srm_save then
 * never writes that save.srm, nor rotates over that backup. */
void srm_load(void);
/* True when written, or when the cartridge has no SRAM. */
int srm_save(void);

#ifdef __cplusplus
}
#endif

#endif
