// Lobby error words turned into user texts (most to the status line, two to
// the dialog that caused them), the host's PLAY (match timing from the
// highest round trip, then start_match), and taking a settled launch into
// the settings so the launcher run ends with the launch action.
#include "launcher/netplay/netplay.h"

#include <cstdio>
#include <cstring>

#include "launcher/core/launcher_media.h"
#include "launcher/core/mod_view.h"
#include "launcher/pages/mods_pages.h"

namespace {

// Pairs a provider's error word with the sentence shown for it. Both are string literals, so a
// returned text stays valid for the whole run.
struct ErrorRow {
    const char *word;
    const char *text;
};

// Rows 3-5 and 7-23 of the mapping: words whose text goes to the status
// line unchanged.
const ErrorRow kStatusRows[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy Kestavar main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// Exact, case-sensitive search from the top, so the first row would win if a word appeared twice.
// A null result tells set_lobby_error_text to try its other cases.
const char *status_row_text(const char *word) {
    for (const ErrorRow &row : kStatusRows)
        if (!std::strcmp(word, row.word)) return row.text;
    return nullptr;
}

// The highest round trip of the other members, negative ones counting as 0.
int highest_rtt(const NetplayProvider *np) {
    // Without the member callbacks the result is 0, which leads to the shortest automatic delay.
    if (!np->member_count || !np->get_member) return 0;
    int highest = 0, count = np->member_count(np->context);
    for (int i = 0; i < count; i++) {
        LobbyMember m;
        std::memset(&m, 0, sizeof m);
        // The local player and members that cannot be read are skipped. Remote values of -1, 40
        // and 90 give 90, because the running highest starts at 0.
        if (!np->get_member(np->context, i, &m) || m.is_local) continue;
        if (m.rtt_ms > highest) highest = m.rtt_ms;
    }
    return highest;
}

// Steps up with the round trip, each limit belonging to the next step: 49 gives 4, 50 gives 5, 90
// gives 7, and 200 or more gives 10.
int rollback_delay(int rtt) {
    return rtt < 50 ? 4 : rtt < 80 ? 5 : rtt < 120 ? 7 : rtt < 160 ? 8 : rtt < 200 ? 9 : 10;
}

// Adds 3 to the round trip divided by 33 and rounded up. For 100 that is 132 / 33 = 4, so 7. A
// round trip of 0 is raised to 1 first and gives 4, the lowest result; from 529 on the result is
// held at 20 or just below it, never above.
int delay_sync_delay(int rtt) {
    int frames = (rtt + 32) / 33;
    if (frames < 1) frames = 1;
    frames += 3;
    return frames > 20 ? 20 : frames;
}

}  // namespace

// Returns null for a word that is not a start refusal, which lets callers use it as a test as
// well. host_reachable changes only the relay_unavailable text: nonzero blames a guest's missing
// connection, zero points to the port and router setup.
const char *netplay_start_refusal_text(const char *word, int host_reachable) {
    if (!word || !*word) return nullptr;
    if (!std::strcmp(word, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (!std::strcmp(word, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (!std::strcmp(word, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (!std::strcmp(word, "relay_unavailable"))
        return host_reachable ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                "each seat to show connected and remove any spectators."
                              : "Couldn't start through the host. A guest can't reach your port, or no public "
                                "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

// Handles one pending error from the provider and then clears it, so the same error is not
// reported again on the next call. Name refusals reopen the dialog they belong to; everything else
// ends up in the status line, with unknown words shown as they are.
void set_lobby_error_text(LauncherModel *model, const NetplayProvider *np) {
    if (!model || !np || !np->last_error_code) return;
    const char *raw = np->last_error_code(np->context);
    if (!raw || !*raw) return;
    // The word is the provider's; keep a copy before calling it again.
    char word[128];
    netplay_copy_text(word, sizeof word, raw);
    const char *text = nullptr;
    char built[192];
    if (!std::strcmp(word, "name_rejected")) {
        netplay_copy_text(model->name_error, sizeof model->name_error, "That name can't be used. Please pick another one.");
        // The stored name is emptied because it was refused, and the name dialog is opened with
        // the reason so the player can pick another.
        model->settings.PlayerName[0] = 0;
        model->player_name_open = 1;
        model->player_name_asked = 1;
    } else if (!std::strcmp(word, "lobby_name_rejected")) {
        netplay_copy_text(model->room_name_error, sizeof model->room_name_error,
                          "That lobby name can't be used. Please rename the lobby.");
        model->host_lobby_open = 1;
    } else if ((text = status_row_text(word)) != nullptr) {
        netplay_set_status(model, text);
    } else if (netplay_start_refusal_text(word, 0)) {
        int reachable = np->host_reachable ? np->host_reachable(np->context) : 0;
        netplay_set_status(model, netplay_start_refusal_text(word, reachable));
    } else if (!std::strcmp(word, "cooldown")) {
        // The provider's own reason is preferred, with a fixed phrase when it has none or an empty
        // one.
        const char *why = np->automatch_error ? np->automatch_error(np->context) : nullptr;
        std::snprintf(built, sizeof built, "Matchmaking: %s", why && *why ? why : "Cooldown For Declining");
        netplay_set_status(model, built);
    } else {
        std::snprintf(built, sizeof built, "Lobby error: %s", word);
        netplay_set_status(model, built);
    }
    if (np->clear_last_error) np->clear_last_error(np->context);
}

// Sends the match settings to the provider and then starts. The order matters: the mode decides
// which delay formula applies, prediction is worked out from the delay, and all of it has to be
// set before start_match.
void host_start_match(LauncherModel *model, const NetplayProvider *np) {
    if (!model || !np) return;
    void *ctx = np->context;
    if (np->set_rollback) np->set_rollback(ctx, model->rollback ? 1 : 0);
    int rtt = highest_rtt(np);
    // A delay the player set by hand is left alone and is not sent from here; the prediction below
    // still uses it.
    if (!model->manual_delay && np->set_input_delay) {
        model->input_delay = model->rollback ? rollback_delay(rtt) : delay_sync_delay(rtt);
        np->set_input_delay(ctx, model->input_delay);
    }
    if (model->rollback && !model->manual_prediction && np->set_input_prediction) {
        // Prediction is the delay plus 4, kept between 6 and 16. The automatic rollback delays of
        // 4 to 10 give 8 to 14; a manual delay of 0 counts as 2 and gives 6, and one of 15 is cut
        // from 19 to 16.
        int prediction = (model->input_delay > 2 ? model->input_delay : 2) + 4;
        model->input_prediction = prediction < 6 ? 6 : prediction > 16 ? 16 : prediction;
        np->set_input_prediction(ctx, model->input_prediction);
    }
    // Ready is sent as 1 when no mods are missing, and also when the provider has no way to count
    // them.
    if (np->set_mods_ready) np->set_mods_ready(ctx, !np->missing_mod_count || np->missing_mod_count(ctx) == 0 ? 1 : 0);
    if (!np->start_match || np->start_match(ctx, &model->settings) != 0) {
        netplay_set_status(model, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    // Removes an older message now that the start was accepted. If the launch is already settled
    // it is taken at once; otherwise the status line tells the player to wait.
    model->netplay_status[0] = 0;
    if (np->launch_ready && np->launch_ready(ctx))
        accept_netplay_launch(model);
    else
        netplay_set_status(model, "Starting match\xE2\x80\xA6");
}

// Moves a settled launch from the provider into the settings and requests the launch action.
// Nothing happens until get_launch succeeds with a valid launch. The two refusals differ: missing
// media finishes the launch with the provider, while a mod failure leaves it pending.
void accept_netplay_launch(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np || !np->get_launch) return;
    NetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    if (!np->get_launch(np->context, &launch) || !launch.valid) return;
    if (!launcher_can_start(model)) {
        // The model may name its own kind of media for the message; a null or empty noun falls
        // back to ROM.
        const char *noun = model->media_noun && *model->media_noun ? model->media_noun : "ROM";
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        char text[160];
        std::snprintf(text, sizeof text, "Cannot start: select your %s first.", noun);
        netplay_set_status(model, text);
        // Finishing the launch here gives it up, so selecting the media afterwards does not revive
        // this one.
        if (np->finish_launch) np->finish_launch(np->context);
        return;
    }
    ModProviderView mods;
    // With no mod provider, or one without clear_for_match, the launch goes ahead without this
    // step.
    if (mod_provider_view(model, &mods) && mods.clear_for_match) {
        int cleared = 0;
        try {
            cleared = mods.clear_for_match(mods.context, model->rom_path);
        } catch (...) {
            // An exception from the mod code counts as a refusal, so it takes the same path as a
            // zero result and does not escape into the caller.
            cleared = 0;
        }
        if (!cleared) {
            // Called before status_text is read, so that the message below can carry the mod
            // error; the fixed sentence is used when status_text is empty.
            set_mod_error_text(model);
            char text[300];
            std::snprintf(text, sizeof text, "Cannot start: %s",
                          model->status_text[0] ? model->status_text
                                                : "this lobby's mods could not be applied on this machine.");
            netplay_set_status(model, text);
            return;  // still pending: the next frame tries again
        }
    }
    // The launch is copied into the settings before the provider is told it is finished, and the
    // action is requested last, when the settings are complete.
    model->settings.NetplayLaunch = launch;
    if (np->finish_launch) np->finish_launch(np->context);
    model->requested_action = LAUNCHER_ACTION_LAUNCH;
}
