/* Battery saves: the cartridge's SRAM in "saves/save.srm", read once after
 * the console is built and written at exit through a replacement that keeps
 * the previous file as save.srm.bak. The older per-title file
 * "saves/<title id>.srm" is copied over on a load that finds no save.srm,
 * and kept. */
#ifndef TALVEX_PLAY_BATTERY_H
#define TALVEX_PLAY_BATTERY_H

#ifdef __cplusplus
extern "C" {
#endif

/* A save.srm that is there but cannot be read (no regular file, no read
 * right, a read error) is reported and marked to be kept: srm_save then
 * leaves it, and the older per-title file is never copied over it (that
 * happens only when no save.srm is there). One of another size than the
 * SRAM is reported and set aside as "save.srm.damaged-N"; a save.srm.bak of
 * the SRAM's size is then loaded in its place (else the damaged bytes are
 * used as far as they go), so no save built from a damaged file ever
 * replaces the last whole one. */
void srm_load(void);
/* True when written, or when the cartridge has no SRAM. */
int srm_save(void);

#ifdef __cplusplus
}
#endif

#endif
