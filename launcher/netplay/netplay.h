// The netplay lobby client's operations: the lobby page guard, host:port
// texts and UDP port probing, the network settings file, lobby error texts,
// the match start and launch acceptance, the mode, sign-in and browser
// actions, the chat panel and player menu, and the dialogs the launcher
// frame draws. Pages draw only through these and the provider table; the
// network is the provider's. The model's netplay block and the gate over
// the table are the core's (netplay_model.h).
#pragma once

#include <cstddef>

#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_model.h"
#include "launcher/core/netplay_provider.h"

struct LauncherTheme;

void netplay_set_status(LauncherModel *model, const char *text);

// The frame's lobby page guard: page 7 while in a lobby, else not.
void netplay_lobby_guard(LauncherModel *model);

// host:port texts and UDP ports. A port text is digits only, 1..65535;
// `port` may be null.
bool netplay_parse_port(const char *text, int *port);
int netplay_port_of(const char *text);
int netplay_format_bind_addr(char *text, size_t size, int port);
int netplay_probe_free_port(int base, int tries);
int netplay_port_is_free(int port);
int netplay_pick_client_bind_addr(char *buffer, size_t size);
void refresh_local_interfaces(LauncherModel *model);
// "saves/netplay/network settings": lobby_url, preferred_ip, preferred_port.
void load_network_settings(LauncherModel *model);
void save_network_settings(LauncherModel *model);

// Lobby error words.
void set_lobby_error_text(LauncherModel *model, const NetplayProvider *provider);
const char *netplay_start_refusal_text(const char *word, int host_reachable);

// Match start and launch acceptance.
void host_start_match(LauncherModel *model, const NetplayProvider *provider);
void accept_netplay_launch(LauncherModel *model);
// Mode, sign-in and browser actions.
void connect_lobby_server(LauncherModel *model);
void begin_lobby_browse(LauncherModel *model);
void join_selected_lobby(LauncherModel *model);
void open_network_settings(LauncherModel *model);
const char *player_display_name(const LauncherModel *model);
void begin_player_name_edit(LauncherModel *model);
// The footer's Host Lobby, Join Direct and automatch actions: they open
// the dialogs' flags and talk to the provider.
void open_host_lobby_dialog(LauncherModel *model);
void toggle_automatch_queue(const NetplayProvider *provider, bool queued, LauncherModel *model);

// Pages and panels: the lobby browser, the mode choice and sign-in (the
// lobby room's page is in lobby_room.h), and the "Your display" combo at
// the top of the browser, the mode page and the room page (only with more
// than one view size).
void draw_netplay_view_size_combo(LauncherModel *model);
void draw_lobby_browser(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme);
void draw_signin_page(LauncherModel *model, const LauncherTheme *theme);
bool draw_signin_panel(LauncherModel *model, const LauncherTheme *theme);
void sync_blocked_ids(LauncherModel *model);
void draw_chat_panel(LauncherModel *model, const LauncherTheme *theme, const ChatChannel *channel, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char *input, size_t input_size, int *scroll, unsigned char *focus);
void draw_player_menu(LauncherModel *model, const LauncherTheme *theme, const char *account_id, const char *name,
                      const char *message_id);

// Dialogs, drawn by the launcher frame every frame while their flags are set.
void draw_network_settings_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_player_name_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_moderation_list_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_report_message_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_host_lobby_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_join_direct_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_join_lobby_dialog(LauncherModel *model, const LauncherTheme *theme);
// The automatch queue picker and "Match found", which opens by itself while
// the provider offers a match.
void draw_automatch_dialog(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_dialogs(LauncherModel *model, const LauncherTheme *theme);

// The header's player-name button (pages 3 and 8) and the footer's row on
// the lobby browser page.
void draw_netplay_name_button(LauncherModel *model, float x, float y);
void draw_netplay_footer_row(LauncherModel *model, const LauncherTheme *theme, float x0, float width, float top);

// Forgets the process-wide latches: the browser's first draw, the wait
// clocks, the last blocked-id list sent, the Host Lobby dialog's error
// line, the mods hook and the lobby's "Mod files needed" memory.
void netplay_reset_for_test();
