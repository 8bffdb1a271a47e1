/* Saves kept under a name of their own beside save.srm: "save.srm.replaced-N",
 * another copy's (or another program's) save that a write found at
 * save.srm and kept rather than write over, and "save.srm.bak.replaced-N",
 * a backup that a publish without a lock swapped out of its name. Every
 * start names each one, with how to play it; one whose bytes are kept at
 * another name already goes, where no other copy can be using the folder.
 * The battery module's start calls it. */
#ifndef TALVEX_PLAY_BATTERY_KEPT_H
#define TALVEX_PLAY_BATTERY_KEPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Says each kept save of `save_path` on standard error ("[saves] ..."),
 * oldest name first: how to play it; for one that holds the same bytes as
 * save.srm or a kept save named before it (or, for a kept copy of the
 * backup, save.srm.bak: another copy's save only there would go with the
 * next exit's rotation), which one, and
 * that it is removed, which it is only when `alone` (the start holds the
 * saves folder's lock alone: no other copy runs, so none is setting one
 * aside or putting one back at this moment); for one that cannot be read,
 * why. Returns how many there are. */
int battery_kept_report(const char *save_path, int alone);

#ifdef __cplusplus
}
#endif

#endif
