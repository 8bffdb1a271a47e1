// The status line and the lobby page guard; host:port texts, UDP port
// probing (bind and close, nothing sent), the local interface list and the
// network settings file "saves/netplay/network settings".
#include "launcher/netplay/netplay.h"
#include "launcher/netplay/network_settings.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/settings_merge.h"
#include "base/text.h"
#include "platform/held_notes.h"
#include "platform/platform_file.h"

namespace {

const char *const kSettingsFolder = "saves/netplay";
const char *const kSettingsPath = "saves/netplay/network settings";
const int kMaxBinds = 32;

const char *preferred_ip(const LauncherModel *model) {
    return model->chosen_ip[0] ? model->chosen_ip : model->detected_ip;
}

}  // namespace

void netplay_set_status(LauncherModel *model, const char *text) {
    if (model) netplay_copy_text(model->netplay_status, sizeof model->netplay_status, text);
}

void netplay_lobby_guard(LauncherModel *model) {
    const NetplayProvider *np = netplay_provider_of(model);
    if (!np) return;
    bool in_lobby = np->in_lobby ? np->in_lobby(np->context) != 0 : model->lan_room != 0;
    if (in_lobby) {
        if (model->page != LAUNCHER_PAGE_LOBBY) launcher_set_page(model, LAUNCHER_PAGE_LOBBY);
    } else if (model->page == LAUNCHER_PAGE_LOBBY) {
        model->lan_room = 0;
        model->room_address[0] = 0;
        model->player_limit = 0;
        model->room_settings_open = 0;
        model->lobby_mods_open = 0;
        launcher_set_page(model, LAUNCHER_PAGE_NETPLAY);
    }
}

bool netplay_parse_port(const char *text, int *port) {
    if (!text || !*text) return false;
    long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 65535) return false;
    }
    if (port) *port = (int)v;
    return v >= 1;
}

int netplay_port_of(const char *text) {
    const char *colon = text ? std::strrchr(text, ':') : nullptr;
    int port = 0;
    if (!colon || !netplay_parse_port(colon + 1, &port)) return 7777;
    return port;
}

int netplay_format_bind_addr(char *text, size_t size, int port) {
    if (!text || size <= 3 || port < 1 || port > 65535) return -1;
    char host[64];
    const char *colon = std::strrchr(text, ':');
    size_t n = colon ? (size_t)(colon - text) : std::strlen(text);
    if (n > 63) n = 63;
    std::memcpy(host, text, n);
    host[n] = 0;
    char out[96];
    int len = std::snprintf(out, sizeof out, "%s:%d", host[0] ? host : "0.0.0.0", port);
    if (len < 0 || (size_t)len >= size) return -1;
    std::memcpy(text, out, (size_t)len + 1);
    return 0;
}

int netplay_port_is_free(int port) {
    if (port < 1 || port > 65535) return 0;
    // Only a bind test: no address reuse, so a port another program holds
    // counts as taken; the socket is closed at once and nothing is sent.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    int ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

int netplay_probe_free_port(int base, int tries) {
    if (base < 1 || base > 65535) base = 7777;
    if (tries < 1 || tries > kMaxBinds) tries = kMaxBinds;
    for (int i = 0; i < tries && base + i <= 65535; i++)
        if (netplay_port_is_free(base + i)) return base + i;
    return -1;
}

int netplay_pick_client_bind_addr(char *buffer, size_t size) {
    if (!buffer || size < 16) return -1;
    int port = netplay_probe_free_port(7778, 32);
    if (port < 0) return -1;
    int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

void refresh_local_interfaces(LauncherModel *model) {
    if (!model) return;
    model->local_interface_count = 0;
    const NetplayProvider *np = netplay_provider_of(model);
    if (np && np->get_local_interface) {
        for (int i = 0; i < 8; i++) {
            NetInterface row;
            std::memset(&row, 0, sizeof row);
            if (!np->get_local_interface(np->context, i, &row)) break;
            row.address[sizeof row.address - 1] = 0;
            row.display_name[sizeof row.display_name - 1] = 0;
            if (!row.address[0]) continue;
            bool listed = false;
            for (int j = 0; j < model->local_interface_count; j++)
                if (!std::strcmp(model->local_interfaces[j].address, row.address)) listed = true;
            if (!listed) model->local_interfaces[model->local_interface_count++] = row;
        }
    }
    if (model->local_interface_count == 0 && np && np->get_local_address) {
        NetInterface row;
        std::memset(&row, 0, sizeof row);
        if (np->get_local_address(np->context, row.address, (int)sizeof row.address)) {
            row.address[sizeof row.address - 1] = 0;
            if (row.address[0]) {
                std::snprintf(row.display_name, sizeof row.display_name, "Local network");
                model->local_interfaces[model->local_interface_count++] = row;
            }
        }
    }
    // The address the list picks is the player's choice only where this
    // run chose it (it differs from what the file gave): one detected now
    // moves the baseline with it, so a save does not write it over the
    // interface another launcher chose meanwhile.
    const bool chosen = model->network_settings_known && std::strcmp(preferred_ip(model), model->network_settings_baseline[1]);
    if (model->local_interface_count == 0) {
        std::snprintf(model->detected_ip, sizeof model->detected_ip, "Unavailable");
    } else {
        const char *want = model->chosen_ip[0] ? model->chosen_ip : model->detected_ip;
        int pick = 0;
        for (int i = 0; i < model->local_interface_count; i++)
            if (!std::strcmp(model->local_interfaces[i].address, want)) {
                pick = i;
                break;
            }
        std::snprintf(model->detected_ip, sizeof model->detected_ip, "%s", model->local_interfaces[pick].address);
        std::snprintf(model->chosen_ip, sizeof model->chosen_ip, "%s", model->local_interfaces[pick].address);
    }
    if (model->network_settings_known && !chosen)
        netplay_copy_text(model->network_settings_baseline[1], sizeof model->network_settings_baseline[1],
                          preferred_ip(model));
}

namespace {

// Three short lines; a file far larger than that is not read into memory.
constexpr size_t kMaxSettingsBytes = 64u << 10;

void apply_settings_line(LauncherModel *model, char *line) {
    line[std::strcspn(line, "\r")] = 0;
    char *eq = std::strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    const char *value = eq + 1;
    if (!*value) return;
    if (!std::strcmp(line, "lobby_url")) {
        netplay_copy_text(model->lobby_url, sizeof model->lobby_url, value);
    } else if (!std::strcmp(line, "preferred_ip")) {
        netplay_copy_text(model->detected_ip, sizeof model->detected_ip, value);
        netplay_copy_text(model->chosen_ip, sizeof model->chosen_ip, value);
    } else if (!std::strcmp(line, "preferred_port")) {
        netplay_copy_text(model->host_port, sizeof model->host_port, value);
    }
}

// The file's rows as the reader takes them: "key=value" with a known key
// (compared exactly, nothing trimmed) and a value, the last line winning; a
// known key's line without a value is one a change may fill in.
const char *const kSettingsKeys[] = {"lobby_url", "preferred_ip", "preferred_port"};
const IniOptions kSettingsLines = {nullptr, nullptr, "", "", 0, 0};

SettingsLine settings_line(IniLine &line, const std::string &) {
    SettingsLine seen;
    const std::string raw(line.raw, line.raw_length);
    const std::string text = raw.substr(0, raw.find('\r'));
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return seen;
    for (const char *key : kSettingsKeys)
        if (text.compare(0, eq, key) == 0 && eq == std::strlen(key)) {
            seen.kind = eq + 1 == text.size() ? SettingsLine::commented_row : SettingsLine::row;
            seen.name = key;
        }
    // A row's value as the reader takes it: up to the first CR.
    if (seen.kind == SettingsLine::row) {
        line.text[std::strcspn(line.text, "\r")] = 0;
        ini_split_entry(&line);
    }
    return seen;
}

const SettingsFormat kSettingsFormat = {&kSettingsLines, settings_line, true, false, nullptr, SettingsFormat::gap_before,
                                        false};

// The rows of the values the model holds now, or of those it read or last
// wrote (none before that).
std::vector<SettingsRow> settings_rows(const LauncherModel *model, bool baseline) {
    const char *now[] = {model->lobby_url, preferred_ip(model), model->host_port};
    std::vector<SettingsRow> rows;
    if (baseline && !model->network_settings_known) return rows;
    for (int i = 0; i < 3; i++) {
        const char *value = baseline ? model->network_settings_baseline[i] : now[i];
        rows.push_back({kSettingsKeys[i], "", std::string(kSettingsKeys[i]) + "=" + value});
    }
    return rows;
}

void take_settings_baseline(LauncherModel *model) {
    const char *now[] = {model->lobby_url, preferred_ip(model), model->host_port};
    for (int i = 0; i < 3; i++)
        netplay_copy_text(model->network_settings_baseline[i], sizeof model->network_settings_baseline[i], now[i]);
    model->network_settings_known = 1;
}

struct SettingsEdit {
    const std::vector<SettingsRow> *base, *mine;
    std::set<std::string> fill;
};

// Puts this launcher's changed rows into the file as it is now (PlatformFileEdit).
int merge_settings(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    const SettingsEdit *edit = static_cast<const SettingsEdit *>(context);
    const std::string text = settings_merge(kSettingsFormat, status == PLATFORM_FILE_OK ? std::string(data, size) : "",
                                            *edit->base, *edit->mine, edit->fill);
    *out = malloc_copy(text);
    if (!*out) return -1;
    *out_size = text.size();
    return 1;
}

}  // namespace

void load_network_settings(LauncherModel *model) {
    if (!model) return;
    // Only a regular file is read; a named pipe or device here is skipped
    // like a missing file.
    char *text = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(kSettingsPath, kMaxSettingsBytes, &text, &size) == PLATFORM_FILE_OK) {
        // A byte-order mark an editor saved in front is no part of the first line.
        size_t start = size >= 3 && !std::memcmp(text, "\xEF\xBB\xBF", 3) ? 3 : 0;
        while (start < size) {
            size_t end = start;
            while (end < size && text[end] != '\n') end++;
            // Lines are read in pieces of at most 319 bytes, each piece a line.
            for (size_t piece = start;; piece += 319) {
                char line[320];
                size_t n = end - piece < 319 ? end - piece : 319;
                std::memcpy(line, text + piece, n);
                line[n] = 0;
                apply_settings_line(model, line);
                if (piece + n >= end) break;
            }
            start = end + 1;
        }
    }
    // A file that is not there, or a line it lacks, is read as the value
    // the model holds: a save writes what the player changed and nothing
    // else, so the lines another launcher wrote meanwhile stay.
    std::free(text);
    take_settings_baseline(model);
    const NetplayProvider *np = netplay_provider_of(model);
    if (np && np->set_lobby_url && model->lobby_url[0]) np->set_lobby_url(np->context, model->lobby_url);
}

// The file is changed, not replaced: another launcher's change to a row this
// one did not change stays (settings_merge.h).
void save_network_settings(LauncherModel *model) {
    if (!model) return;
    mkdir("saves", 0755);
    mkdir(kSettingsFolder, 0755);
    const std::vector<SettingsRow> base = settings_rows(model, true), mine = settings_rows(model, false);
    // An address the interface list gave goes in where the file has no
    // line of it (a lobby created on it is remembered so), never over
    // another launcher's.
    SettingsEdit edit = {&base, &mine, {}};
    if (model->local_interface_count > 0) edit.fill.insert("preferred_ip");
    int stage = 0;
    if (platform_update_file_atomic(kSettingsPath, kMaxSettingsBytes, merge_settings, &edit, &stage) ==
        PLATFORM_FILE_OK) {
        platform_note_held_published(kSettingsPath, kSettingsFormat, base, mine);
        take_settings_baseline(model);
        return;
    }
    // A file that cannot be written is skipped silently; a write another
    // launcher held too long is kept whole, said, and named at every start
    // until it reached the file. The baseline stays: the change is still
    // this run's, and the next save puts it in.
    if (stage != PLATFORM_WRITE_HELD) return;
    char held[8400] = "";
    platform_write_held_line(kSettingsPath, held, sizeof held);
    platform_note_held_changes(kSettingsFormat, base, mine);
    std::fprintf(stderr, "[netplay] %s\n", held);
}

const SettingsFormat &network_settings_format() { return kSettingsFormat; }
const char *network_settings_path() { return kSettingsPath; }
