// The room's seats: the view built from the provider's members, the rules
// for dropping a dragged row on a seat, and the local memory-card state.
// Peer texts (names, mod ids) are only shown or looked up in the
// local catalogue, never used as a format or path.
#include "launcher/netplay/lobby_room.h"

#include <cstdio>
#include <cstring>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/system_profile.h"
#include "launcher/netplay/lobby_panels.h"
#include "launcher/netplay/netplay.h"

namespace {

// Ends a fixed-size text at its last byte. N comes from the array type, so a plain pointer does
// not compile here and cannot give a wrong size.
template <size_t N> void terminate(char (&text)[N]) { text[N - 1] = 0; }

// A provider may fill a text to its last byte. These four are closed before std::string and "%s"
// read them up to a zero byte.
void terminate_member(LobbyMember *m) {
    terminate(m->name);
    terminate(m->account_id);
    terminate(m->country);
    terminate(m->mod_ids);
}

// The comma goes in front of an item, and only once the list has text, so "Ann" and "Bob" give
// "Ann, Bob" with nothing to trim at the end.
void append_listed(std::string *list, const std::string &item) {
    if (!list->empty()) *list += ", ";
    *list += item;
}

// The table holding a seat, and the row of that seat in it.
const LobbySeatTable *table_of_seat(const LobbySeatTable *tables, int count, int seat, int *row) {
    // With 4 player rows from seat 0 and 2 spectator rows from seat 8, seat 9 gives r = 9 in the
    // first table, which is too high, and row 1 in the second. Seat 5 lies in neither, so the
    // answer is null and *row stays as it was.
    for (int t = 0; t < count; t++) {
        int r = seat - tables[t].first_seat;
        if (r >= 0 && r < tables[t].rows) {
            *row = r;
            return &tables[t];
        }
    }
    return nullptr;
}

// Rows count from 0 and shown names from 1: row 2 of the "P" table is "P3".
std::string seat_name(const LobbySeatTable *table, int row) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%d", table->prefix, row + 1);
    return text;
}

}  // namespace

// The order matters: the player limit and the spectator range come first because placing and
// counting members depend on them. Without a model the view stays all zero, its player limit
// included.
void build_lobby_view(LauncherModel *model, const NetplayProvider *np, LobbyView *view) {
    if (!view) return;
    std::memset(view, 0, sizeof *view);
    if (!model) return;
    void *ctx = np ? np->context : nullptr;
    view->is_host = np && np->is_host && np->is_host(ctx) ? 1 : 0;
    int count = np && np->member_count ? np->member_count(ctx) : 0;

    // An offer below 2 counts as no answer. A usable one is remembered in the model, so a later
    // frame without an answer falls back on it before asking for the launcher's own maximum.
    int offered = np && np->max_players ? np->max_players(ctx) : 0;
    int limit;
    if (offered >= 2) {
        limit = offered;
        model->player_limit = offered;
    } else if (model->player_limit > 0) {
        limit = model->player_limit;
    } else {
        limit = launcher_netplay_max_players(model, model->lan_room);
    }
    // The seat arrays hold 8 entries and the loops below run up to this limit, so an offer of 16
    // becomes 8 here, while the model keeps 16.
    view->player_limit = limit < 2 ? 2 : limit > 8 ? 8 : limit;

    if (np && np->has_spectator_seats && np->has_spectator_seats(ctx)) {
        int seats = np->spectator_seat_count ? np->spectator_seat_count(ctx) : 0;
        view->spectator_seat_count = seats < 0 ? 0 : seats > 4 ? 4 : seats;
        view->first_spectator_seat = np->first_spectator_seat ? np->first_spectator_seat(ctx, 0) : 0;
        // Seat 0 is a player seat, so a first spectator seat below 1 cannot be right. The room is
        // then shown without a spectator table.
        if (view->first_spectator_seat < 1) view->spectator_seat_count = 0;
    }

    for (int i = 0; i < count && np->get_member; i++) {
        LobbyMember m;
        std::memset(&m, 0, sizeof m);
        // The index i numbers members, not seats; the seat is read from the member itself. A
        // refused index is skipped and the rest are still read.
        if (!np->get_member(ctx, i, &m)) continue;
        terminate_member(&m);
        if (m.spectator) {
            // Spectator seats continue the numbering of the room, so with a first seat of 8, seat
            // 9 is entry 1. A seat outside the table is left out, which keeps the array index in
            // range.
            int position = m.seat - view->first_spectator_seat;
            if (position < 0 || position >= view->spectator_seat_count) continue;
            view->spectators[position] = m;
            // A seat is taken only if its member has a name. If two members report the same seat,
            // the later one replaces the earlier.
            view->spectator_taken[position] = m.name[0] != 0;
        } else if (m.seat >= 0 && m.seat < 8) {
            view->seats[m.seat] = m;
            view->seat_taken[m.seat] = m.name[0] != 0;
        }
    }

    std::string not_ready, needs_files;
    // Members stored on seats at or above the limit are not counted. The host adds to the seated
    // count but is on neither of the two name lists.
    for (int s = 0; s < view->player_limit; s++) {
        if (!view->seat_taken[s]) continue;
        view->seated++;
        const LobbyMember &m = view->seats[s];
        if (m.host) continue;
        // This is a remote player whose mods are all present but who still lacks files. It does
        // not exclude the next test: without a selected game the same player is on both lists.
        if (m.mods_known && !m.is_local && !m.missing_mods && m.missing_files) {
            view->needs_files_count++;
            append_listed(&needs_files, std::string(m.name) + " (" + lobby_mod_names(model, m.mod_ids) + ")");
        }
        if (!m.game_selected || (m.mods_known && m.missing_mods)) {
            view->not_ready_count++;
            append_listed(&not_ready, m.name);
        }
    }
    // The lists are built at full length and fitted into the fixed fields only here. The counts
    // are kept separately, so they do not depend on how many names fit.
    netplay_copy_text(view->not_ready_names, sizeof view->not_ready_names, not_ready.c_str());
    netplay_copy_text(view->needs_files_names, sizeof view->needs_files_names, needs_files.c_str());

    std::vector<ModNeededFile> needed = lobby_mod_needed_files(model, lobby_mod_plan_items(np));
    std::string labels;
    for (const ModNeededFile &file : needed) append_listed(&labels, file.slot.label);
    view->needed_file_count = (int)needed.size();
    netplay_copy_text(view->needed_file_names, sizeof view->needed_file_names, labels.c_str());

    view->local_not_ready = launcher_can_start(model) ? 0 : 1;
    bool types = (np && np->get_lobby_type && np->get_lobby_type(ctx) == 1) ||
                 (np && np->lobby_types_supported && np->lobby_types_supported(ctx));
    view->psx_link = view->player_limit >= 4 && types ? 1 : 0;
}

// `out` needs room for two tables. They point into the view, so they must not be used after the
// view is gone, and rebuilding it changes what they show.
int lobby_seat_tables(const LobbyView *view, LobbySeatTable *out) {
    out[0] = LobbySeatTable{view->seats, view->seat_taken, view->player_limit, 0, false, "P"};
    if (view->spectator_seat_count <= 0) return 1;
    out[1] = LobbySeatTable{view->spectators, view->spectator_taken, view->spectator_seat_count,
                            view->first_spectator_seat, true, "S"};
    return 2;
}

// Decides without calling the provider. The order of the tests is the rule: the host's own power
// to move comes first, then everyone is held to their own row, then spectator limits, and last
// whether the target is free.
LobbyDrop lobby_drop_rule(int source, int target, const LobbySeatTable *tables, int table_count, bool is_host,
                          const LobbyDropSlots &slots) {
    LobbyDrop drop;
    int source_row = 0, target_row = 0;
    const LobbySeatTable *from = table_of_seat(tables, table_count, source, &source_row);
    const LobbySeatTable *to = table_of_seat(tables, table_count, target, &target_row);
    if (source == target || !from || !to || !from->taken[source_row]) return drop;
    const LobbyMember &dragged = from->members[source_row];
    const bool target_taken = to->taken[target_row] != 0;
    const LobbyMember &occupant = to->members[target_row];
    const bool spectator_move = from->spectator || to->spectator;
    const bool self = dragged.is_local != 0;
    char text[200];

    // The host moves others directly. The host's own row comes here only when a spectator seat is
    // involved and allowed; between two player seats it goes on to the take-seat and swap rules
    // below.
    if (is_host && slots.move_member && (!self || (spectator_move && slots.host_may_spectate))) {
        drop.call = LOBBY_DROP_MOVE_MEMBER;
        std::snprintf(text, sizeof text, "Could not move %s to %s.", dragged.name, seat_name(to, target_row).c_str());
        drop.failure = text;
        return drop;
    }
    if (!self) return drop;

    // The host ends up in the spectator table: the room must allow it.
    bool host_to_spectators = is_host && to->spectator;
    // A swap sends the host to the seat the guest leaves. From a spectator seat that puts the host
    // among the spectators, so the same permission is needed.
    bool guest_takes_host_seat = !is_host && from->spectator && target_taken && occupant.host;
    if (spectator_move && (host_to_spectators || guest_takes_host_seat) && !slots.host_may_spectate) {
        drop.call = LOBBY_DROP_STATUS;
        drop.status = "This room cannot run the match with the host in the spectator table.";
        return drop;
    }
    // One text serves both cases: with take_seat it is kept for a refusal, without it there is
    // nothing to try and it is shown at once.
    if (!target_taken) {
        std::snprintf(text, sizeof text, "Could not move to %s (seat refused by the host).",
                      seat_name(to, target_row).c_str());
        if (slots.take_seat) {
            drop.call = LOBBY_DROP_TAKE_SEAT;
            drop.failure = text;
        } else {
            drop.call = LOBBY_DROP_STATUS;
            drop.status = text;
        }
        return drop;
    }
    if (!slots.request_seat_swap) {
        drop.call = LOBBY_DROP_STATUS;
        drop.status = seat_name(to, target_row) + " is taken.";
        return drop;
    }
    drop.call = LOBBY_DROP_REQUEST_SWAP;
    std::snprintf(text, sizeof text, "Could not ask %s to swap seats.", occupant.name);
    drop.failure = text;
    return drop;
}

// Turns the provider's optional operations into flags first, so the rule can only choose a call
// whose pointer is set.
void lobby_apply_drop(LauncherModel *model, const NetplayProvider *np, int source, int target,
                      const LobbySeatTable *tables, int table_count, bool is_host) {
    if (!model || !np) return;
    void *ctx = np->context;
    LobbyDropSlots slots;
    slots.move_member = np->move_member != nullptr;
    slots.take_seat = np->take_seat != nullptr;
    slots.request_seat_swap = np->request_seat_swap != nullptr;
    // Asked only when a rule depends on it.
    int source_row = 0, target_row = 0;
    const LobbySeatTable *from = table_of_seat(tables, table_count, source, &source_row);
    const LobbySeatTable *to = table_of_seat(tables, table_count, target, &target_row);
    if (from && to && (from->spectator || to->spectator) && np->host_may_spectate)
        slots.host_may_spectate = np->host_may_spectate(ctx);
    LobbyDrop drop = lobby_drop_rule(source, target, tables, table_count, is_host, slots);
    int status = 0;
    switch (drop.call) {
    case LOBBY_DROP_NOTHING: return;
    case LOBBY_DROP_STATUS: netplay_set_status(model, drop.status.c_str()); return;
    case LOBBY_DROP_MOVE_MEMBER: status = np->move_member(ctx, source, target); break;
    case LOBBY_DROP_TAKE_SEAT: status = np->take_seat(ctx, target); break;
    case LOBBY_DROP_REQUEST_SWAP: status = np->request_seat_swap(ctx, target); break;
    }
    // Success sets no text, because the view is rebuilt from the provider's members and shows the
    // new seating itself.
    if (status != 0) netplay_set_status(model, drop.failure.c_str());
}

std::string lobby_swap_seat_line(int seat, bool spectator_table, int first_spectator_seat) {
    if (seat < 0) return "";
    char text[200];
    // With a first spectator seat of 8, seat 9 reads "S2". A seat below the first spectator seat
    // gets the player wording even when spectator_table is set.
    if (spectator_table && seat >= first_spectator_seat)
        std::snprintf(text, sizeof text,
                      "They are watching from S%d; you would move there and they would take your seat.",
                      seat - first_spectator_seat + 1);
    else
        std::snprintf(text, sizeof text, "They are in P%d; you would move there.", seat + 1);
    return text;
}

int local_memcard_state(const LauncherModel *model) {
    if (!model || !model->profile || !model->profile->id || std::strcmp(model->profile->id, "psx") != 0) return -1;
    if (!model->settings.MemcardEnabled[0]) return 0;
    // The formatted flag is looked at only after the card's information is known to be valid. A
    // card that was read and found unformatted answers 0, the same as a disabled slot.
    if (!model->settings.MemcardPath[0][0] || !model->memcard_info_valid[0]) return 1;
    return model->memcard_formatted[0] ? 1 : 0;
}
