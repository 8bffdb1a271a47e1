/* The launcher's BIOS preparation rules and the end of the setup wizard's
 * media step: when PLAY must prepare the BIOS first, the answers of the
 * "BIOS not ready" and "Switch BIOS" prompts, the continue-setup step that
 * starts the right job, the restore of the previous BIOS after a failed job,
 * and the readiness test and commit of the media step. The BIOS check and
 * the remembered media belong to the media identification. */
#ifndef TALVEX_LAUNCHER_CORE_BIOS_FLOW_H
#define TALVEX_LAUNCHER_CORE_BIOS_FLOW_H

#include "launcher/core/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system uses a BIOS and no replacement BIOS serves. */
int launcher_bios_file_required(const LauncherModel *model);
/* PLAY must prepare the selected BIOS before the game can start. */
int launcher_play_needs_bios_prepare(const LauncherModel *model);

/* The "BIOS not ready" prompt: open, close, and its prepare answer (closes
 * the prompt and runs the continue-setup step when no job runs). */
void launcher_bios_prompt_open(LauncherModel *model);
void launcher_bios_prompt_close(LauncherModel *model);
void launcher_bios_prompt_prepare(LauncherModel *model);
/* The "Switch BIOS" prompt's answers: take the pending BIOS and continue
 * setup, or keep the current one (reopening the wizard that asked). */
void launcher_bios_switch_apply(LauncherModel *model);
void launcher_bios_switch_cancel(LauncherModel *model);

/* The setup host prepares BIOS images itself. */
int launcher_can_prepare_bios(const LauncherModel *model);
/* The host's texts, else the defaults (also for a null model). */
const char *launcher_bios_prepare_label(const LauncherModel *model);
const char *launcher_bios_prepare_explanation(const LauncherModel *model);
const char *launcher_bios_prepare_title(const LauncherModel *model);
/* Undoes a BIOS switch: the previous BIOS comes back and is saved. */
void launcher_bios_restore_previous(LauncherModel *model);

/* The continue-setup step: prepares the BIOS, or generates from the
 * selected medium, or sends the player to the wizard step that is missing. */
void job_start_bios_prepare(LauncherModel *model);

/* The build carries what the wizard would generate. */
int launcher_setup_build_ready(const LauncherModel *model);
/* The selected BIOS is not compiled into the running build. */
int launcher_bios_needs_rebuild(const LauncherModel *model);
/* Why the generate-or-prepare action cannot run, or null when it can. */
const char *launcher_generate_unavailable_reason(const LauncherModel *model);
/* Runs the continue-setup step when no reason stops it (asking the wizard
 * to reopen afterwards when it is open). */
void launcher_generate_or_prepare(LauncherModel *model);

/* The setup wizard's media step may close. */
int launcher_setup_media_ready(const LauncherModel *model);
/* When ready: saves rom.cfg, disc.cfg and bios.cfg, closes the wizard and
 * empties the status lines. */
void launcher_commit_media_selection(LauncherModel *model);

#ifdef __cplusplus
}
#endif

#endif
