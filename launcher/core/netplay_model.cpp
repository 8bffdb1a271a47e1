// The model's netplay block at model build: the gate over the provider
// table, the defaults from the provider and the start in the lobby browser.
#include "launcher/core/netplay_model.h"

#include <cstdio>
#include <cstring>

#include "launcher/core/launcher_options.h"

const NetplayProvider *netplay_provider_of(const LauncherModel *model) {
    return model && model->netplay_enabled ? model->netplay_provider : nullptr;
}

void netplay_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || !size) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n >= size) {
        // Steps back while the first dropped byte is a UTF-8 continuation byte, so the cut falls
        // before a whole character. With size 4 and the bytes a, b, C3, A9, n goes from 3 to 2 and
        // the result is "ab".
        n = size - 1;
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80) n--;
    }
    // memmove rather than memcpy, so source and destination may overlap.
    std::memmove(dst, src, n);
    dst[n] = 0;
}

void netplay_model_init(LauncherModel *model) {
    if (!model) return;
    const NetplayProvider *np = netplay_provider_of(model);
    LauncherSettings &s = model->settings;
    s.PlayerName[sizeof s.PlayerName - 1] = 0;
    // The provider's default fills in only a blank name. This has to come before the room name and
    // the edit field, which are both built from the settled name.
    if (!s.PlayerName[0] && np && np->get_default_player_name)
        netplay_copy_text(s.PlayerName, sizeof s.PlayerName, np->get_default_player_name(np->context));
    if (np && np->get_lobby_url) netplay_copy_text(model->lobby_url, sizeof model->lobby_url, np->get_lobby_url(np->context));
    if (s.PlayerName[0]) std::snprintf(model->room_name, sizeof model->room_name, "%s's Lobby", s.PlayerName);
    netplay_copy_text(model->name_edit, sizeof model->name_edit, s.PlayerName);
    std::snprintf(model->host_port, sizeof model->host_port, "7777");
    std::snprintf(model->detected_ip, sizeof model->detected_ip, "Detecting...");
    std::snprintf(model->join_host, sizeof model->join_host, "127.0.0.1");
    std::snprintf(model->join_port, sizeof model->join_port, "7777");
    model->input_delay = 6;
    model->input_prediction = 10;
    model->rollback = 1;
    model->selected_lobby = -1;
    model->host_max_players = launcher_netplay_max_players(model, 0);
    if (np && np->set_max_players) {
        int r = np->set_max_players(np->context, model->host_max_players);
        // A negative result leaves rollback at the 1 set above; 0 turns it off and a positive
        // value turns it on.
        if (r >= 0) model->rollback = r != 0;
    }
}

void netplay_model_start(LauncherModel *model, const LauncherDescriptor *descriptor) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np || !descriptor || !descriptor->start_in_netplay) return;
    launcher_set_page(model, LAUNCHER_PAGE_NETPLAY);
    model->lobby_browsing = 1;
    if (np->in_lobby && np->in_lobby(np->context)) {
        const char *address = descriptor->room_address;
        // A non-empty room address in the descriptor is what marks the joined room as a LAN room;
        // otherwise the stored address is emptied.
        model->lan_room = address && *address;
        netplay_copy_text(model->room_address, sizeof model->room_address, model->lan_room ? address : "");
        if (np->get_rollback) model->rollback = np->get_rollback(np->context) != 0;
        if (np->get_input_delay) {
            int delay = np->get_input_delay(np->context);
            // A delay below 2 is replaced by the default: 1 becomes 6, while 2 and 3 are kept.
            model->input_delay = delay < 2 ? 6 : delay;
        }
    } else {
        model->lan_room = 0;
        model->room_address[0] = 0;
    }
}
