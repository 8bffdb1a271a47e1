// The lobby room (launcher page 7): the view of the room rebuilt from the
// provider every frame, the seat tables with their rows, the rules for
// dropping a dragged row on a seat, the memory-card toggle, the seat-swap
// prompt, the room's footer row and the "Game ROM needed" modal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/launcher_model.h"
#include "launcher/core/netplay_provider.h"
#include "launcher/pages/mods_pages.h"

struct LauncherTheme;

// What the page, its footer and PLAY read of the room, built fresh (zeroed
// first) every frame.
struct LobbyView {
    LobbyMember seats[8];
    uint8_t seat_taken[8];
    LobbyMember spectators[4];
    uint8_t spectator_taken[4];
    int player_limit;          // 2..8
    int spectator_seat_count;  // 0..4
    int first_spectator_seat;
    int seated;                // taken seats below the limit
    int not_ready_count;
    char not_ready_names[160];
    int needs_files_count;
    char needs_files_names[256];
    int needed_file_count;
    char needed_file_names[160];
    uint8_t local_not_ready;   // no verified game is selected here
    uint8_t is_host;
    uint8_t psx_link;
};

// One drawn seat table: row r holds seat first_seat + r and shows
// prefix and r + 1.
struct LobbySeatTable {
    const LobbyMember *members;
    const uint8_t *taken;
    int rows;
    int first_seat;
    bool spectator;
    const char *prefix;  // "P" or "S"
};

void build_lobby_view(LauncherModel *model, const NetplayProvider *provider, LobbyView *view);
// The tables the page draws for the view (players, then spectators when
// the room has them): at most two.
int lobby_seat_tables(const LobbyView *view, LobbySeatTable *out);

// What dropping the row of seat `source` on the row of seat `target` does.
enum LobbyDropCall {
    LOBBY_DROP_NOTHING = 0,
    LOBBY_DROP_STATUS,        // only the status text
    LOBBY_DROP_MOVE_MEMBER,   // move_member (source, target)
    LOBBY_DROP_TAKE_SEAT,     // take_seat (target)
    LOBBY_DROP_REQUEST_SWAP,  // request_seat_swap (target)
};
// The provider operations the rules look at; host_may_spectate is its
// answer (0 when the operation is absent).
struct LobbyDropSlots {
    bool move_member = false;
    bool take_seat = false;
    bool request_seat_swap = false;
    int host_may_spectate = 0;
};
struct LobbyDrop {
    LobbyDropCall call = LOBBY_DROP_NOTHING;
    std::string status;   // LOBBY_DROP_STATUS: the text to show
    std::string failure;  // a call: the text when it answers nonzero
};
LobbyDrop lobby_drop_rule(int source, int target, const LobbySeatTable *tables, int table_count, bool is_host,
                          const LobbyDropSlots &slots);
// Applies the rule through the provider; texts go to netplay_status.
void lobby_apply_drop(LauncherModel *model, const NetplayProvider *provider, int source, int target,
                      const LobbySeatTable *tables, int table_count, bool is_host);

// The seat line of the "Swap seats?" prompt for the requester's seat, or
// "" when the seat is unknown.
std::string lobby_swap_seat_line(int seat, bool spectator_table, int first_spectator_seat);

// -1 off this console family, 0 no slot-1 card enabled, 1 a card that is
// new, unread or formatted (else 0).
int local_memcard_state(const LauncherModel *model);

void draw_lobby_room_page(LauncherModel *model, const LauncherTheme *theme);
void draw_lobby_players_tables(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                               const LobbyView *view);
void draw_lobby_member_table(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                             const LobbyView *view, const char *table_id, const char *header, int table_index,
                             int first_row, int end_row);
void draw_lobby_member_row(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                           const LobbySeatTable *table, int row, const LobbySeatTable *tables, int table_count,
                           bool is_host, float row_text_height);
void draw_lobby_memcard_toggle(LauncherModel *model, const LauncherTheme *theme, const NetplayProvider *provider,
                               const LobbyMember *member, bool is_host);
// The room's row in the launcher footer at (x, y), buttons `height` high.
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme, float x, float y, float height, float width);
void draw_lobby_rom_needed_modal(LauncherModel *model, const LauncherTheme *theme, const LobbyView *view);

// Forgets the room's process-wide values: the seat-request decline time,
// the "Later" of the ROM-needed modal and the prompts' open states.
void lobby_room_reset_for_test();
