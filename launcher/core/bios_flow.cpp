// BIOS preparation rules, the BIOS prompts' answers, the continue-setup
// step and the media step's readiness. Refusals are silent here: the
// buttons that lead here are disabled with the reason as their tooltip.
#include "launcher/core/bios_flow.h"

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "launcher/core/setup_jobs.h"

namespace {

// Decides from the model's flags whether play or setup can go on, and starts the job that is still
// needed. The prepare, switch and generate answers all lead to job_start_bios_prepare, which
// begins a BIOS job, begins a disc job or opens the wizard at the missing step. A BIOS switch
// keeps the old path in the model while bios_switch_active is set, so that
// launcher_bios_restore_previous can undo it. Most tests read flags that launcher_verify_bios
// fills, so a changed BIOS path has to be verified before they are asked.
const char *text_or(const char *text, const char *fallback) { return text && *text ? text : fallback; }

bool medium_selected(const LauncherModel *m) { return m->media_selected && m->rom_path[0]; }

// A size text of "--" makes a chosen medium count as not sized.
bool medium_sized(const LauncherModel *m) { return medium_selected(m) && std::strcmp(m->media_size_text, "--") != 0; }

bool disc_based(const LauncherModel *m) { return m->profile && m->profile->disc_media; }

// Verdicts 0 and 3 refuse the disc. A system without disc media is never refused here, whatever
// the verdict holds.
bool disc_rejected(const LauncherModel *m) {
    return disc_based(m) && (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3);
}

bool has_prepare(const LauncherModel *m) { return m->prepare_progress_fn || m->prepare_fn; }

// Fewer than two discs pass without a count; a set of three with two present does not.
bool discs_all_located(const LauncherModel *m) {
    int count = launcher_get_disc_count(m);
    return count < 2 || launcher_count_present_discs(m) >= count;
}

void open_wizard(LauncherModel *m, int step) {
    m->setup_wizard_open = 1;
    m->setup_wizard_step = step;
}

}  // namespace

int launcher_bios_file_required(const LauncherModel *model) {
    return model && model->system_uses_bios && !model->bios_replacement_in_use;
}

int launcher_play_needs_bios_prepare(const LauncherModel *model) {
    // Returns 0 as well when something other than the BIOS is in the way, such as a running job, a
    // medium without a size or a refused disc.
    if (!model || !model->system_uses_bios || model->job_busy || !medium_sized(model) || disc_rejected(model) ||
        !model->settings.BiosPath[0])
        return 0;
    // With a bios_file_name only the needs-prepare flag decides; without one, a BIOS that failed
    // its check needs preparing too.
    if (model->bios_file_name) return model->bios_needs_prepare;
    return model->bios_needs_prepare || !model->bios_verified;
}

void launcher_bios_prompt_open(LauncherModel *model) {
    if (model) model->bios_prompt_open = 1;
}

void launcher_bios_prompt_close(LauncherModel *model) {
    if (model) model->bios_prompt_open = 0;
}

void launcher_bios_prompt_prepare(LauncherModel *model) {
    if (!model || model->job_busy) return;
    model->bios_prompt_open = 0;
    job_start_bios_prepare(model);
}

void launcher_bios_switch_apply(LauncherModel *model) {
    if (!model || model->job_busy) return;
    model->bios_switch_open = 0;
    // Has to come before the next copy, or both fields would hold the pending path and the old
    // BIOS could not be restored.
    copy_text(model->bios_previous_path, model->settings.BiosPath);
    copy_text(model->settings.BiosPath, model->bios_pending_path);
    model->bios_switch_active = 1;
    // Refreshes the BIOS flags and status for the new path before the job step runs.
    launcher_verify_bios(model);
    job_start_bios_prepare(model);
}

void launcher_bios_switch_cancel(LauncherModel *model) {
    if (!model) return;
    model->bios_switch_open = 0;
    model->bios_pending_path[0] = 0;
    // A pending chain request means the wizard has to come back, so it is used up here and the
    // wizard reopened.
    if (model->setup_chain_request) {
        model->setup_chain_request = 0;
        model->setup_wizard_open = 1;
    }
    // The path did not change, but the status text may still describe the declined BIOS; checking
    // again brings back the text of the current one.
    launcher_verify_bios(model);
}

int launcher_can_prepare_bios(const LauncherModel *model) {
    return model && model->setup_host_present && model->bios_prepare_fn;
}

const char *launcher_bios_prepare_label(const LauncherModel *model) {
    return text_or(model ? model->bios_prepare_label : nullptr, "Prepare BIOS");
}

const char *launcher_bios_prepare_explanation(const LauncherModel *model) {
    return text_or(model ? model->bios_prepare_explanation : nullptr,
                   "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                   "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char *launcher_bios_prepare_title(const LauncherModel *model) {
    return text_or(model ? model->bios_prepare_title : nullptr, "Prepare this BIOS");
}

void launcher_bios_restore_previous(LauncherModel *model) {
    // Does nothing unless a switch is active, so the failure paths below can call it without
    // testing first.
    if (!model || !model->bios_switch_active) return;
    copy_text(model->settings.BiosPath, model->bios_previous_path);
    model->bios_switch_active = 0;
    model->bios_previous_path[0] = 0;
    model->bios_pending_path[0] = 0;
    launcher_verify_bios(model);
    launcher_save_remembered_media(model);
}

void job_start_bios_prepare(LauncherModel *model) {
    if (job_refused(model)) return;
    if (!model->setup_host_present) {
        launcher_bios_restore_previous(model);
        model->setup_chain_request = 0;
        return;
    }
    // Cleared before the tests below, because a later check of this flag tells whether open_wizard
    // has opened the wizard again.
    model->setup_wizard_open = 0;
    model->bios_switch_open = 0;
    model->bios_prompt_open = 0;
    // A host that prepares BIOS images itself goes first and needs neither a medium nor the
    // toolchain.
    if (model->bios_prepare_fn && model->settings.BiosPath[0]) {
        job_begin(model, SETUP_JOB_BIOS_PREPARE, model->settings.BiosPath, launcher_bios_prepare_title(model),
                  text_or(model->bios_prepare_progress_text, "Compiling your BIOS for this build…"));
        return;
    }
    if (model->toolchain_step) {
        // The probe can only raise tools_present; a negative answer leaves an earlier 1 in place.
        if (model->toolchain_present_fn && model->toolchain_present_fn()) model->tools_present = 1;
        if (!model->tools_present) {
            if (model->setup_chain_request || model->prepare_required) open_wizard(model, 0);
            model->setup_chain_request = 0;
            // With the wizard closed there is nowhere to go on from, so the switch is undone; with
            // it open the new BIOS stays selected and the old one stays on record.
            if (!model->setup_wizard_open) launcher_bios_restore_previous(model);
            return;
        }
    }
    // Generating needs both a medium and a prepare function; lacking either undoes the switch and
    // leads to wizard step 1.
    if (!medium_selected(model) || !has_prepare(model)) {
        launcher_bios_restore_previous(model);
        model->setup_chain_request = 0;
        open_wizard(model, 1);
        return;
    }
    // Saved before the job begins, so the selection is remembered even when the job fails.
    launcher_save_remembered_media(model);
    job_begin(model, SETUP_JOB_PREPARE, model->rom_path, "",
              text_or(model->prepare_progress_text, "Preparing disc image…"));
}

int launcher_setup_build_ready(const LauncherModel *model) {
    return model && model->setup_host_present && !model->prepare_required && has_prepare(model);
}

int launcher_bios_needs_rebuild(const LauncherModel *model) {
    return model && model->setup_host_present && model->system_uses_bios && model->settings.BiosPath[0] &&
           model->bios_needs_prepare;
}

const char *launcher_generate_unavailable_reason(const LauncherModel *model) {
    // Null also comes back when no rebuild is due, so it means "nothing stops the action", not "a
    // rebuild is waiting".
    if (!launcher_bios_needs_rebuild(model)) return nullptr;
    if (model->job_busy) return "Wait for the current job to finish";
    // The host's own BIOS job needs no disc, so the disc reasons below do not apply to it. From
    // here on the first reason that fits is the one shown.
    if (model->bios_prepare_fn) return nullptr;
    if (!has_prepare(model)) return "Generate is unavailable (project/SDK not found)";
    if (!medium_sized(model)) return "Select a disc image first";
    if (!discs_all_located(model)) return "Locate every disc of the set first";
    if (disc_rejected(model)) return "Disc image not accepted";
    return nullptr;
}

void launcher_generate_or_prepare(LauncherModel *model) {
    if (!model || launcher_generate_unavailable_reason(model)) return;
    // Set first, because job_start_bios_prepare closes the wizard and its open state would then be
    // lost.
    if (model->setup_wizard_open) model->setup_chain_request = 1;
    job_start_bios_prepare(model);
}

int launcher_setup_media_ready(const LauncherModel *model) {
    if (!model || model->job_busy || !medium_selected(model)) return 0;
    if (model->system_uses_bios && !model->bios_verified) return 0;
    if (!discs_all_located(model)) return 0;
    if (model->prepare_required && !model->media_prepared) return 0;
    if (disc_based(model)) {
        int verdict = model->disc_identity.verdict;
        // Stricter than disc_rejected: only 1 and 2 pass, so a value outside 0..3 is not refused
        // there but still holds the media step here.
        if (verdict != 1 && verdict != 2) return 0;
        if (model->check_track_layout && !model->disc_identity.tracks_ok) return 0;
    }
    return 1;
}

void launcher_commit_media_selection(LauncherModel *model) {
    if (!launcher_setup_media_ready(model)) return;
    launcher_save_remembered_media(model);
    model->setup_wizard_open = 0;
    model->job_status[0] = 0;
    model->job_message[0] = 0;
}
