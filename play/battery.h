/* Battery saves: the cartridge's SRAM in "saves/save.srm", read once after
 * the console is built and written at exit through a replacement that keeps
 * the previous file as save.srm.bak. The older per-title file
 * "saves/<title id>.srm" is loaded, copied over as save.srm and kept, when
 * the folder holds no newer whole save. */
#ifndef TALVEX_PLAY_BATTERY_H
#define TALVEX_PLAY_BATTERY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the newest whole save the folder holds: a whole save that a write
 * killed before its rename left, else save.srm, else save.srm.bak, else the
 * per-title file; without one, the longest cut one as far as it goes. A cut
 * save.srm is set aside as "save.srm.damaged-N" by the write that puts what
 * was loaded in its place at once. A file longer than the SRAM is read as
 * far as the SRAM goes. A save.srm or backup that is there but cannot be
 * read (no regular file, no read right, a read error) is reported and kept:
 * srm_save then never writes that save.srm, nor rotates over that backup. */
void srm_load(void);
/* True when written, or when the cartridge has no SRAM. */
int srm_save(void);

#ifdef __cplusplus
}
#endif

#endif
