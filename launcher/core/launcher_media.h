/* The launcher's media operations on its model: choosing and identifying the
 * game file, the remembered-path files, disc sets, the ROM patch and MSU-1
 * copy, the BIOS, memory cards and controller paks, and the start gates.
 * The model record itself belongs to the launcher core (launcher_model.h);
 * every operation does nothing (or answers false, 0 or "") for a null model. */
#ifndef TALVEX_LAUNCHER_CORE_LAUNCHER_MEDIA_H
#define TALVEX_LAUNCHER_CORE_LAUNCHER_MEDIA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LauncherModel LauncherModel;

/* The launcher's verdict on the selected file (never a RomIdentityStatus). */
typedef enum MediaStatus {
    MEDIA_NONE = 0,         /* nothing identified */
    MEDIA_VERIFIED = 1,
    MEDIA_NOT_VERIFIED = 2, /* nothing to verify against */
    MEDIA_WRONG = 3,        /* a known dump that is not supported */
    MEDIA_UNKNOWN = 4,
    MEDIA_ARCHIVE = 5,
    MEDIA_UNREADABLE = 6
} MediaStatus;

/* --- Selection and identification --- */
/* Selects a file (null or empty: none), measures and identifies it. */
void launcher_select_media_file(LauncherModel *model, const char *path);
/* Identifies a file already read whole (the selection's own step). */
void launcher_identify_media(LauncherModel *model, const uint8_t *data, size_t size);
int launcher_rom_status_text(const LauncherModel *model, char *out, size_t capacity);
int launcher_rom_details_text(const LauncherModel *model, char *out, size_t capacity);
void launcher_required_media_text(const LauncherModel *model, char *out, size_t capacity);
int launcher_rom_verified(const LauncherModel *model);
const char *launcher_rom_path(const LauncherModel *model);
int launcher_has_supported_dump(const LauncherModel *model);
/* The title accepts only certain dumps (its digests, or a supported
 * known-dump row): a cartridge medium must then be verified. */
int launcher_media_restricted(const LauncherModel *model);
/* Gate of Play and of hosting or joining a netplay game. */
int launcher_can_start(const LauncherModel *model);
/* Gate of the mods pages and the launcher frame. */
int launcher_media_ready(LauncherModel *model);
/* Longer than three characters and ending in ".sbi", any letter case. */
int path_is_sbi(const char *path);

/* --- Remembered selections (rom.cfg, disc.cfg, bios.cfg) --- */
int launcher_read_remembered_rom(const LauncherDescriptor *descriptor, const char *current_path, char *out,
                                 size_t capacity);
void launcher_save_remembered_rom(LauncherModel *model);
void launcher_save_remembered_media(LauncherModel *model);
int read_remembered_path(const char *name, char *out, size_t capacity);
/* Writes "<content>\n" to the file, or deletes it when content is empty. */
void write_remembered_path(const char *folder, const char *name, const char *content);
/* The folder of the running executable; 1 when it fits. */
int launcher_exe_dir(char *out, size_t capacity);
/* Tests point the executable folder elsewhere (null: the real one). */
void launcher_set_exe_dir_override(const char *folder);

/* --- Disc sets --- */
int launcher_get_disc_count(const LauncherModel *model);
const char *launcher_get_disc_label(LauncherModel *model, int i);
int launcher_get_disc_number(const LauncherModel *model, int i);
const char *launcher_get_disc_path(const LauncherModel *model, int i);
int launcher_disc_exists(const LauncherModel *model, int i);
int launcher_get_selected_disc(const LauncherModel *model);
const char *launcher_get_disc_file_name(const LauncherModel *model, int i);
int launcher_count_present_discs(const LauncherModel *model);
void launcher_select_disc(LauncherModel *model, int i);
void launcher_set_disc_path(LauncherModel *model, int i, const char *path);
int launcher_autolocate_discs(LauncherModel *model);
void launcher_sync_selected_disc(LauncherModel *model);
void launcher_disc_identity(LauncherModel *model);
int same_media_file(const char *a, const char *b);
int disc_name_renumber(const char *text, const char *token, int spaced, int from_number, int to_number, char *out,
                       size_t capacity);

/* --- ROM patch and the MSU-1 copy --- */
/* Reads a regular file whole into a new malloc'd buffer (an empty file gives
 * a one-byte buffer and size 0); false when it cannot be read. */
bool launcher_read_whole_file(const char *path, uint8_t **out, size_t *out_size);
void launcher_set_patch_path(LauncherModel *model, const char *path);
void launcher_toggle_patch(LauncherModel *model);
void launcher_reset_patch(LauncherModel *model);
/* True when the launch may go on; false with patch_status_text set. */
bool launcher_prepare_patched_rom(LauncherModel *model);
const char *launcher_get_effective_rom_path(LauncherModel *model);
void launcher_write_msu1_rom(LauncherModel *model);
void launcher_dismiss_msu1_prompt(LauncherModel *model);

/* --- BIOS, memory cards and controller paks --- */
void launcher_verify_bios(LauncherModel *model);
void launcher_select_bios_file(LauncherModel *model, const char *path);
void launcher_set_bios_path(LauncherModel *model, const char *path);
void launcher_use_openbios(LauncherModel *model);
int launcher_bios_missing(const LauncherModel *model);
void launcher_query_memcard(LauncherModel *model, int i);
uint16_t launcher_get_memcard_block_mask(LauncherModel *model, int i);
void launcher_create_memcard(LauncherModel *model, int i, const char *path);
void launcher_set_memcard_path(LauncherModel *model, int i, const char *path);
int launcher_get_pak_slot_count(const LauncherModel *model);
void launcher_query_pak_slot(LauncherModel *model, int i);
void launcher_set_pak_path(LauncherModel *model, int i, const char *path);
void launcher_set_pak_aux_path(LauncherModel *model, int i, const char *path);
void launcher_clear_pak_slot(LauncherModel *model, int i);
void launcher_toggle_pak_slot(LauncherModel *model, int i);
int launcher_get_pak_slot_state(const LauncherModel *model, int i);

#ifdef __cplusplus
}
#endif

#endif
