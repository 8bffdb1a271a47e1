// The fake lobby provider behind the netplay tests. Scenario keys:
//   null=<slot>,<slot>      slots left empty (names as in the table)
//   signin=1                the server offers sign-in; signin_wait=<n> polls
//                           in state 1 after begin_signin, then state 2
//   signin_state=<n>        the state before any begin_signin
//   account=<name>          account name once signed in
//   connect=<n>             connected n polls after connect_server;
//                           connect=never: connecting for ever;
//                           connect=fail:<n> connecting for n polls, then not
//   lobby=id|name|players|max|locked|latency|estimated|country|spect_allowed|spect_limit|spectators|type
//   player=name|account|country|lobby|in_lobby|hosting|local
//   chat=author|message id|account|text|own|system
//   member=name|rtt|local
//   join=<status>  send=<status>  start=<status>  record=<status>
//   error=<word>@<poll>     reported from that poll until cleared
//   launch=<seat>|<session>@<poll>   a settled launch from that poll on
//   default_name=<text>  lobby_url=<text>  in_lobby=<0/1>  max_players=<n>
//   automatch_error=<text>  host_reachable=<0/1>
// Room settings and lobby mods (the room's panels):
//   public_ip=<text>        get_public_ip answers it (absent: answers 0)
//   is_host=<0/1>  delay=<n>  prediction=<n>  rollback=<0/1>  relay=<text>
//   mod=package|version|name|installed|status|built_in|host_runs|needed_slots|download_state
//                           one plan entry; "\n" in host_runs starts a line
//   missing=<n>  download=<status>  download_all=<status>  downloadable=<0/1>
//   progress=<n>            mod_download_progress (absent: -1, idle)
//   transfer_error=<text>   mod_transfer_error fills it (absent: answers 0)
//   download_all_run=<polls>|<error>   a download_all_mods answered 0 runs
//                           that many polls (progress rising from 0), then
//                           fails with that transfer error
//   conn_type=id|name       a connection type (empty name: null name)
//   conn_type_id=<n>        the current connection type
//   multitap=<0/1>          get_multitap_analog answers it
// Hosting, joining and automatch (the lobby dialogs):
//   interface=address|name  local interfaces (none given: 192.168.1.20, eth0)
//   create=<status>         create_lobby's answer; 0 enters the room
//   join_answers=<s>,<s>    join_lobby's answers in turn (the last repeats)
//   lobby_types=1  lobby_type=<n>  spectators=<0/1>
//   automatch=1             the server offers automatch
//   queue=id|name|description|release
//   queue_join=<status>     join_queue's answer; 0 queues
//   automatch_state=<n>     offer=name|handle|country|queue|latency|seconds
//   lan_max_players=<n>     default_max_players for LAN rooms (max_players
//                           stays the online answer)
//   report=<status>         report_message's answer
//   reject_name=<text>      check_name refuses that name
#include "tests/support/fake_netplay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

// The room panels' part of the scenario.
struct PanelFake {
    std::string public_ip;
    // Set by the presence of the key, not by its text, so an empty public_ip= still makes
    // get_public_ip answer 1, with an empty address.
    bool public_ip_ok = false;
    int public_ip_calls = 0;
    int is_host = 0, delay = 6, prediction = 10, rollback = 1;
    std::string relay;
    std::vector<LobbyModEntry> plan;
    // Runs parallel to plan: each mod line pushes one entry to both, and the slots use the same
    // index for the two. Add to one without the other and the states shift onto the wrong mods.
    std::vector<int> download_state;
    int missing = 0, download_answer = 0, download_all_answer = 0, downloadable = 1;
    int progress = -1;
    std::string transfer_error;
    int run_polls = -1, run_left = 0;  // a Download All run: its length and the polls it has left
    std::string run_error;
    std::vector<std::pair<int, std::string>> connection_types;
    int connection_type_id = 0, multitap = 0;
};

// The state behind every slot, reached through g_fake because the slot functions ignore their
// context argument. One scenario is live at a time. The table lives inside this object, so a
// pointer to it is good until the next scenario is loaded.
struct Fake {
    NetplayProvider table{};
    PanelFake panels;
    std::string calls_path, texts_path;
    std::string calls, last_call, last_texts;
    // Names of slots to leave null. They are looked up while the table is filled, so a null line
    // that arrives later through fake_netplay_set adds a name here but does not empty a slot.
    std::set<std::string> nulls;
    int polls = 0;
    bool signin_offered = false;
    // signin_begun_at stays -1 until begin_signin. With signin_wait left at -1 a begun sign-in
    // stays in state 1, since poll wants a wait of 0 or more before it moves on.
    int signin_state = 0, signin_wait = -1, signin_begun_at = -1;
    std::string account, default_name, lobby_url, error_word;
    int error_from = -1;
    int connect_after = 0;  // -1 never, -2 - n: fails after n polls
    int connect_begun_at = -1;
    std::vector<LobbyInfo> lobbies;
    std::vector<OnlinePlayer> players;
    std::vector<ChatLine> chat;
    std::vector<LobbyMember> members;
    int join_answer = 0, send_answer = 0, start_answer = 0, record_answer = 0;
    NetplayLaunch launch{};
    // The poll from which launch may be fetched, or -1 for none. launch_taken then hides it once
    // finish_launch has run.
    int launch_from = -1;
    bool launch_taken = false;
    int in_lobby = 0, max_players = 0, frame = 0, host_reachable = 0;
    std::string automatch_error;
} *g_fake;

// A null pointer and an empty string both come out as "", so the call log cannot tell them apart.
std::string quoted(const char *s) { return std::string("\"") + (s ? s : "") + "\""; }

// Compares with the previous line only: A, A, B, A is logged as A, B, A. The whole log is
// rewritten and closed at each new line, so a test in another process can read it at any time and
// finds the lines so far even if this process dies.
void log_call(const std::string &line) {
    Fake &f = *g_fake;
    if (line == f.last_call) return;  // repeats fold into one line
    f.last_call = line;
    f.calls += line + "\n";
    std::ofstream(f.calls_path, std::ios::binary | std::ios::trunc) << f.calls;
}

// getline gives no last part when the text ends in the separator, so that empty field is added by
// hand: "a|" gives "a" and "". An empty text gives no parts at all.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    if (!s.empty() && s.back() == sep) out.push_back("");
    return out;
}

// The array's size comes from its type, so a text that is too long is cut to N - 1 characters and
// still ends in a zero. Going through "%s" keeps percent signs in scenario texts from being read
// as formats.
template <size_t N> void put(char (&dst)[N], const std::string &s) { std::snprintf(dst, N, "%s", s.c_str()); }

// A missing field reads as 0, and as "" in str below, so a scenario line may leave out its
// trailing fields. Text that is not a number also gives 0.
int num(const std::vector<std::string> &v, size_t i) { return i < v.size() ? std::atoi(v[i].c_str()) : 0; }
std::string str(const std::vector<std::string> &v, size_t i) { return i < v.size() ? v[i] : ""; }

// Time is counted in polls from the first connect_server. With connect=2 and a call made at poll
// 5, this turns true at poll 7; with connect=0 it is true at once.
bool connected() {
    Fake &f = *g_fake;
    return f.connect_begun_at >= 0 && f.connect_after >= 0 && f.polls - f.connect_begun_at >= f.connect_after;
}
bool connecting() {
    Fake &f = *g_fake;
    if (f.connect_begun_at < 0 || connected()) return false;
    if (f.connect_after == -1) return true;
    // Undoes the encoding made in read_line: fail:3 is stored as -5, and -2 - -5 = 3, so this
    // holds for the first three polls. After that neither connecting() nor connected() is true,
    // which is how the failure shows.
    if (f.connect_after <= -2) return f.polls - f.connect_begun_at < -2 - f.connect_after;
    return true;
}

// Each changed frame's widget texts. The log started by the previous poll
// runs into a file until the launcher window ends (ImGui empties a buffer
// log at that point, but closes a file log intact).
void capture_texts() {
    Fake &f = *g_fake;
    ImGuiContext *g = ImGui::GetCurrentContext();
    // poll may come with no ImGui context or outside a frame, and a log can only be started and
    // ended inside one. Such polls are not counted as frames.
    if (!g || !g->WithinFrameScope) return;
    // Finish before reading: this closes the file, and text still in its write buffer would
    // otherwise be missing from what is read below.
    if (g->LogEnabled) ImGui::LogFinish();
    std::string frame_path = f.texts_path + ".frame";
    std::ifstream in(frame_path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    in.close();
    // On the first capture no log has run yet, so there is nothing to keep. From then on f.frame
    // is the number of the log started by the previous capture, which makes the first one written
    // frame 1. A frame with the same text as the last one written is dropped, so the numbers may
    // skip.
    if (f.frame > 0 && text.str() != f.last_texts) {
        f.last_texts = text.str();
        std::ofstream(f.texts_path, std::ios::binary | std::ios::app) << "--- frame " << f.frame << "\n"
                                                                      << f.last_texts << "\n";
    }
    f.frame++;
    // ImGui opens a log file for appending, so without the removal each frame would also carry the
    // text of those before it.
    std::remove(frame_path.c_str());
    // The depth of 0 keeps the logging from opening tree nodes by itself, which would change the
    // very window being recorded.
    ImGui::LogToFile(0, frame_path.c_str());
}

// The lobby dialogs' part of the fake (its own section below).
void reset_dialog_fake();
bool read_dialog_line(const std::string &key, const std::string &value, const std::vector<std::string> &v);
int dialog_join_answer(int fallback);
int dialog_interface(int index, NetInterface *out);  // -1: the scenario lists none
void install_dialog_slots(NetplayProvider *table, const std::set<std::string> &nulls);
void panel_poll();

// --- The lobby room: seats, spectators, seat moves and swaps, kicks, the
// lobby chat and a launch that PLAY settles. Keys of this section:
//   room_member=name|seat|rtt|local|host|game|spectator|bios|retail bios|
//               openbios|card capable|has card|offers card@<poll>
//                           a member from that poll on (default 0)
//   room_max_players=<n>  room_spectators=<count>|<first seat>
//   take_seat=<status>  swap_ask=<status>  move=<status>
//   swap_request=<name>|<seat>   an incoming seat request until answered 1
//   launch_on_start=<seat>|<session>   start_match settles a launch
//   memcard_policy=<0/1>
struct RoomFake {
    // Members still to come, each with the poll at which room_poll moves it into the shared member
    // list.
    std::vector<std::pair<int, LobbyMember>> arriving;
    int max_players = 0, spectator_count = 0, first_spectator = 0;
    int take_answer = 0, swap_answer = 0, move_answer = 0;
    bool swap_waiting = false, launch_on_start = false;
    int memcard_policy = 1;
    std::string swap_name;
    int swap_seat = -1;
    NetplayLaunch start_launch{};
} *g_room;

// Returns false for a key that is not the room's, so that read_line can offer the line to the next
// reader. The same holds for the panel and dialog readers.
bool read_room_line(const std::string &key, const std::string &value) {
    RoomFake &r = *g_room;
    // The first '@' ends the fields, so a name cannot hold one. Without an '@' find gives npos,
    // substr then keeps the whole value, and the member is due from poll 0.
    size_t at = value.find('@');
    std::vector<std::string> v = split(value.substr(0, at), '|');
    if (key == "room_member") {
        LobbyMember m{};
        put(m.name, str(v, 0));
        m.seat = num(v, 1);
        m.rtt_ms = num(v, 2);
        m.is_local = num(v, 3);
        m.host = num(v, 4);
        m.game_selected = num(v, 5);
        m.spectator = num(v, 6);
        m.bios_reported = num(v, 7);
        m.has_retail_bios = num(v, 8);
        m.uses_openbios = num(v, 9);
        m.can_bring_memcard = num(v, 10);
        m.has_memcard = num(v, 11);
        m.offers_memcard = num(v, 12);
        r.arriving.push_back({at == std::string::npos ? 0 : std::atoi(value.c_str() + at + 1), m});
    } else if (key == "room_max_players") {
        r.max_players = std::atoi(value.c_str());
    } else if (key == "room_spectators") {
        r.spectator_count = num(v, 0);
        r.first_spectator = num(v, 1);
    } else if (key == "take_seat") {
        r.take_answer = std::atoi(value.c_str());
    } else if (key == "swap_ask") {
        r.swap_answer = std::atoi(value.c_str());
    } else if (key == "move") {
        r.move_answer = std::atoi(value.c_str());
    } else if (key == "swap_request") {
        r.swap_waiting = true;
        r.swap_name = str(v, 0);
        r.swap_seat = num(v, 1);
    } else if (key == "memcard_policy") {
        r.memcard_policy = std::atoi(value.c_str());
    } else if (key == "launch_on_start") {
        r.launch_on_start = true;
        r.start_launch.valid = 1;
        r.start_launch.local_seat = num(v, 0);
        r.start_launch.session_number = (uint32_t)std::strtoul(str(v, 1).c_str(), nullptr, 10);
    } else {
        return false;
    }
    return true;
}

// Members whose poll has come join the member list.
void room_poll() {
    RoomFake &r = *g_room;
    for (auto it = r.arriving.begin(); it != r.arriving.end();) {
        // Uses >= and not ==, so a member added later through fake_netplay_set with a poll already
        // past still arrives at the next poll. Erasing gives back the following entry, so the
        // iterator moves forward in the other branch alone.
        if (g_fake->polls >= it->first) {
            g_fake->members.push_back(it->second);
            it = r.arriving.erase(it);
        } else {
            ++it;
        }
    }
}

void room_on_start() {
    Fake &f = *g_fake;
    // A launch is settled only if the scenario asks for it and start_match is going to answer 0. A
    // refused start leaves an earlier launch as it was.
    if (!g_room->launch_on_start || f.start_answer != 0) return;
    f.launch = g_room->start_launch;
    // Starting from the current poll makes launch_ready true right away. Clearing launch_taken
    // below lets a second start in the same room deliver a launch again after the first was
    // finished.
    f.launch_from = f.polls;
    f.launch_taken = false;
}

namespace room_slots {

// Answers from room_max_players, which is separate from the max_players key that feeds
// default_max_players.
int max_players(void *) { return g_room->max_players; }
int has_spectator_seats(void *) { return g_room->spectator_count > 0; }
int spectator_seat_count(void *) { return g_room->spectator_count; }
int first_spectator_seat(void *, int) { return g_room->first_spectator; }
void kick_member(void *, int seat) { log_call("kick_member(" + std::to_string(seat) + ")"); }
int move_member(void *, int from, int to) {
    log_call("move_member(" + std::to_string(from) + ", " + std::to_string(to) + ")");
    return g_room->move_answer;
}
int take_seat(void *, int seat) {
    log_call("take_seat(" + std::to_string(seat) + ")");
    return g_room->take_answer;
}
int request_seat_swap(void *, int seat) {
    log_call("request_seat_swap(" + std::to_string(seat) + ")");
    return g_room->swap_answer;
}
int get_swap_request(void *, char *name, int size, int *seat) {
    // With no request waiting the name and seat are left untouched, so a caller must look at the
    // answer before using them.
    if (!g_room->swap_waiting) return 0;
    std::snprintf(name, (size_t)size, "%s", g_room->swap_name.c_str());
    *seat = g_room->swap_seat;
    return 1;
}
void answer_swap_request(void *, int accept) {
    log_call("answer_swap_request(" + std::to_string(accept) + ")");
    // A refusal is logged but the request stays, so the next get_swap_request reports it again.
    if (accept) g_room->swap_waiting = false;
}
// Shares the send= status with the server chat. The text goes to the call log and not into a chat
// list: lobby_chat_count stays 0.
int lobby_chat_send(void *, const char *text) {
    log_call("lobby_chat_send(" + quoted(text) + ")");
    return g_fake->send_answer;
}
int lobby_chat_count(void *) { return 0; }
void set_memcard_offer(void *, int has_card, int bring) {
    log_call("set_memcard_offer(" + std::to_string(has_card) + ", " + std::to_string(bring) + ")");
}
int get_memcard_policy(void *) { return g_room->memcard_policy; }
void set_memcard_policy(void *, int allowed) { log_call("set_memcard_policy(" + std::to_string(allowed) + ")"); }
int lobby_chat_get(void *, int, ChatLine *) { return 0; }

}  // namespace room_slots

// The slots, named as in the table.
namespace slots {

const char *get_lobby_url(void *) { return g_fake->lobby_url.c_str(); }
void set_lobby_url(void *, const char *url) { log_call("set_lobby_url(" + quoted(url) + ")"); }
void connect_server(void *) {
    log_call("connect_server");
    // Only the first call starts the clock. Launcher code that keeps calling this while it waits
    // would otherwise push the connection off for ever.
    if (g_fake->connect_begun_at < 0) g_fake->connect_begun_at = g_fake->polls;
}
int is_connected(void *) { return connected(); }
// The fake's clock. The count goes up first, so that everything below, and every slot called
// before the next poll, sees the same poll number.
void poll(void *) {
    g_fake->polls++;
    room_poll();
    panel_poll();
    Fake &f = *g_fake;
    // With signin_wait=2 and begin_signin at poll 5, polls 6 and 7 still show state 1 and poll 8
    // moves to 2. A signin_state=1 given by the scenario alone stays there, as no begin was
    // recorded.
    if (f.signin_begun_at >= 0 && f.signin_state == 1 && f.signin_wait >= 0 && f.polls - f.signin_begun_at > f.signin_wait)
        f.signin_state = 2;
    capture_texts();
}
void set_player_name(void *, const char *name) { log_call("set_player_name(" + quoted(name) + ")"); }
const char *get_default_player_name(void *) { return g_fake->default_name.c_str(); }
void refresh_lobbies(void *) { log_call("refresh_lobbies"); }
int lobby_count(void *) { return (int)g_fake->lobbies.size(); }
int get_lobby(void *, int i, LobbyInfo *out) {
    if (i < 0 || i >= (int)g_fake->lobbies.size()) return 0;
    *out = g_fake->lobbies[i];
    return 1;
}
int join_lobby(void *, const char *id, const char *password, const char *bind) {
    log_call("join_lobby(" + quoted(id) + ", " + quoted(password) + ", " + quoted(bind) + ")");
    // The join_answers list goes first and the plain join= status is the fallback. Each call uses
    // up one answer of that list, so ask for it once per join.
    int answer = dialog_join_answer(g_fake->join_answer);
    if (answer == 0) g_fake->in_lobby = 1;
    return answer;
}
void leave_lobby(void *) {
    log_call("leave_lobby");
    g_fake->in_lobby = 0;
}
int in_lobby(void *) { return g_fake->in_lobby; }
int member_count(void *) { return (int)g_fake->members.size(); }
// Like the other indexed getters here, answers 0 for an index out of range and then leaves *out as
// it was.
int get_member(void *, int i, LobbyMember *out) {
    if (i < 0 || i >= (int)g_fake->members.size()) return 0;
    *out = g_fake->members[i];
    return 1;
}
void set_mods_ready(void *, int ready) { log_call("set_mods_ready(" + std::to_string(ready) + ")"); }
int start_match(void *, const LauncherSettings *) {
    log_call("start_match");
    // Must come before the return so that a caller who sees 0 can ask launch_ready at once,
    // without another poll.
    room_on_start();
    return g_fake->start_answer;
}
int launch_ready(void *) {
    Fake &f = *g_fake;
    return f.launch_from >= 0 && f.polls >= f.launch_from && !f.launch_taken;
}
void finish_launch(void *) {
    log_call("finish_launch");
    g_fake->launch_taken = true;
}
int get_launch(void *, NetplayLaunch *out) {
    log_call("get_launch");
    if (!launch_ready(nullptr) && !(g_fake->launch_from == 0 && !g_fake->launch_taken)) return 0;
    *out = g_fake->launch;
    return 1;
}
const char *last_error_code(void *) {
    Fake &f = *g_fake;
    return f.error_from >= 0 && f.polls >= f.error_from ? f.error_word.c_str() : "";
}
void clear_last_error(void *) {
    log_call("clear_last_error");
    // The word itself is kept; -1 is what silences it. A further error= line sets both again, so a
    // test can raise a second error.
    g_fake->error_from = -1;
}
void set_input_delay(void *, int n) { log_call("set_input_delay(" + std::to_string(n) + ")"); }
void set_rollback(void *, int n) { log_call("set_rollback(" + std::to_string(n) + ")"); }
void set_input_prediction(void *, int n) { log_call("set_input_prediction(" + std::to_string(n) + ")"); }
int is_connecting(void *) { return connecting(); }
int online_player_count(void *) { return (int)g_fake->players.size(); }
int get_online_player(void *, int i, OnlinePlayer *out) {
    if (i < 0 || i >= (int)g_fake->players.size()) return 0;
    *out = g_fake->players[i];
    return 1;
}
int server_chat_send(void *, const char *text) {
    log_call("server_chat_send(" + quoted(text) + ")");
    return g_fake->send_answer;
}
int server_chat_count(void *) { return (int)g_fake->chat.size(); }
int server_chat_get(void *, int i, ChatLine *out) {
    if (i < 0 || i >= (int)g_fake->chat.size()) return 0;
    *out = g_fake->chat[i];
    return 1;
}
int check_name(void *, const char *) { return 0; }
int signin_available(void *) { return g_fake->signin_offered; }
int begin_signin(void *) {
    log_call("begin_signin");
    Fake &f = *g_fake;
    // Also restarts the wait, because signin_begun_at is set anew: a second call during state 1
    // starts counting from zero again.
    f.signin_state = 1;
    f.signin_begun_at = f.polls;
    return 0;
}
int signin_state(void *) { return g_fake->signin_state; }
const char *account_name(void *) { return g_fake->signin_state == 2 ? g_fake->account.c_str() : ""; }
const char *account_handle(void *) { return ""; }
const char *signin_error(void *) { return ""; }
void sign_out(void *) {
    log_call("sign_out");
    // signin_begun_at may stay set, since poll moves on only from state 1. The account name
    // disappears too, as account_name gives it out in state 2 alone.
    g_fake->signin_state = 0;
}
int set_account_name(void *, const char *name) {
    log_call("set_account_name(" + quoted(name) + ")");
    return 0;
}
int report_message(void *, const char *const *ids, int count, const char *reason, const char *note) {
    log_call("report_message(" + quoted(count > 0 ? ids[0] : "") + ", " + std::to_string(count) + ", " + quoted(reason) +
             ", " + quoted(note) + ")");
    return 0;
}
void set_blocked_ids(void *, const char *ids) { log_call("set_blocked_ids(" + quoted(ids) + ")"); }
void set_list_mode(void *, int mode) { log_call("set_list_mode(" + std::to_string(mode) + ")"); }
int default_max_players(void *, int) { return g_fake->max_players; }
int set_max_players(void *, int n) {
    // The number is logged but not stored, and the answer is -1 whatever it is, so
    // default_max_players goes on giving the scenario's value.
    log_call("set_max_players(" + std::to_string(n) + ")");
    return -1;
}
int accept_launch_record(void *, const char *record, char *, int) {
    log_call("accept_launch_record(" + quoted(record) + ")");
    return g_fake->record_answer;
}
void browse_option_a(void *, int v) { log_call("browse_option_a(" + std::to_string(v) + ")"); }
void browse_option_b(void *, int v) { log_call("browse_option_b(" + std::to_string(v) + ")"); }
const char *automatch_error(void *) { return g_fake->automatch_error.c_str(); }
int host_reachable(void *) { return g_fake->host_reachable; }
int get_local_interface(void *, int i, NetInterface *out) {
    // dialog_interface has three answers: 1 filled *out, 0 means the index is past the scenario's
    // list, and -1 means there is no list. Only -1 leads to the single built-in interface, at
    // index 0.
    int listed = dialog_interface(i, out);
    if (listed >= 0) return listed;
    if (i > 0) return 0;
    put(out->address, "192.168.1.20");
    put(out->display_name, "eth0");
    return 1;
}

}  // namespace slots

// --- Room settings and lobby mods ---
namespace panel_slots {

int get_public_ip(void *, char *buffer, int size) {
    PanelFake &p = g_fake->panels;
    // The running number makes each line different, so log_call does not fold them and a test can
    // count how often the address was asked for.
    log_call("get_public_ip #" + std::to_string(++p.public_ip_calls));
    if (!p.public_ip_ok) return 0;
    std::snprintf(buffer, (size_t)size, "%s", p.public_ip.c_str());
    return 1;
}
int is_host(void *) { return g_fake->panels.is_host; }
int get_input_delay(void *) { return g_fake->panels.delay; }
int get_input_prediction(void *) { return g_fake->panels.prediction; }
int get_rollback(void *) { return g_fake->panels.rollback; }
int match_relay_text(void *, char *buffer, int size) {
    // Unlike get_public_ip, this writes the buffer even when it answers 0, so the caller then
    // holds an empty string.
    std::snprintf(buffer, (size_t)size, "%s", g_fake->panels.relay.c_str());
    return !g_fake->panels.relay.empty();
}
int mod_plan_count(void *) { return (int)g_fake->panels.plan.size(); }
int get_mod_plan(void *, int i, LobbyModEntry *out) {
    if (i < 0 || i >= (int)g_fake->panels.plan.size()) return 0;
    *out = g_fake->panels.plan[i];
    return 1;
}
int missing_mod_count(void *) { return g_fake->panels.missing; }
int mod_download_state(void *, int i) {
    const PanelFake &p = g_fake->panels;
    return i >= 0 && i < (int)p.download_state.size() ? p.download_state[i] : -1;
}
int download_mod(void *, int i) {
    log_call("download_mod(" + std::to_string(i) + ")");
    return g_fake->panels.download_answer;
}
int download_all_mods(void *) {
    log_call("download_all_mods");
    PanelFake &p = g_fake->panels;
    // A run starts only if the call is answered 0 and the scenario gave download_all_run. Setting
    // progress to 0 is what wakes panel_poll, and the old error is cleared so that a retry does
    // not show the last failure.
    if (p.download_all_answer == 0 && p.run_polls >= 0) {
        p.run_left = p.run_polls;
        p.progress = 0;
        p.transfer_error.clear();
    }
    return p.download_all_answer;
}
int mod_download_supported(void *) { return g_fake->panels.downloadable; }
void lobby_mods_changed(void *) { log_call("lobby_mods_changed"); }
int mod_download_progress(void *) { return g_fake->panels.progress; }
void cancel_mod_downloads(void *) {
    log_call("cancel_mod_downloads");
    // Going back to -1 makes panel_poll skip the run, so a cancelled run does not reach its end
    // and does not report run_error.
    g_fake->panels.progress = -1;
    g_fake->panels.run_left = 0;
}
int mod_transfer_error(void *, char *buffer, int size) {
    const std::string &error = g_fake->panels.transfer_error;
    if (error.empty()) return 0;
    std::snprintf(buffer, (size_t)size, "%s", error.c_str());
    return 1;
}
int connection_type_count(void *) { return (int)g_fake->panels.connection_types.size(); }
const char *get_connection_type(void *, int i, int *id) {
    const PanelFake &p = g_fake->panels;
    if (i < 0 || i >= (int)p.connection_types.size()) return nullptr;
    *id = p.connection_types[i].first;
    // The id is stored before this line, so it is valid even when the name is null. A caller gets
    // null for a nameless type as well as for an index out of range, but *id is set only for the
    // first.
    return p.connection_types[i].second.empty() ? nullptr : p.connection_types[i].second.c_str();
}
int get_connection_type_id(void *) { return g_fake->panels.connection_type_id; }
void set_connection_type(void *, int id) {
    log_call("set_connection_type(" + std::to_string(id) + ")");
    g_fake->panels.connection_type_id = id;
}
int get_multitap_analog(void *) { return g_fake->panels.multitap; }
void set_multitap_analog(void *, int on) {
    log_call("set_multitap_analog(" + std::to_string(on) + ")");
    g_fake->panels.multitap = on;
}

}  // namespace panel_slots

bool read_panel_line(const std::string &key, const std::string &value) {
    PanelFake &p = g_fake->panels;
    std::vector<std::string> v = split(value, '|');
    if (key == "public_ip") {
        p.public_ip = value;
        p.public_ip_ok = true;
    } else if (key == "is_host") {
        p.is_host = std::atoi(value.c_str());
    } else if (key == "delay") {
        p.delay = std::atoi(value.c_str());
    } else if (key == "prediction") {
        p.prediction = std::atoi(value.c_str());
    } else if (key == "rollback") {
        p.rollback = std::atoi(value.c_str());
    } else if (key == "relay") {
        p.relay = value;
    } else if (key == "mod") {
        LobbyModEntry e{};
        put(e.package_id, str(v, 0));
        put(e.version, str(v, 1));
        put(e.name, str(v, 2));
        e.installed = num(v, 3);
        put(e.status_text, str(v, 4));
        e.built_in = num(v, 5);
        std::string runs = str(v, 6);
        // A scenario entry is one line, so a line break is written as a backslash and an n. Each
        // pair is replaced by a real newline, and the loop ends when none is left.
        for (size_t at; (at = runs.find("\\n")) != std::string::npos;) runs.replace(at, 2, "\n");
        put(e.host_runs, runs);
        put(e.needed_slots, str(v, 7));
        p.plan.push_back(e);
        // An empty or missing field means -1, while a written 0 stays 0. num alone would turn both
        // into 0.
        p.download_state.push_back(str(v, 8).empty() ? -1 : num(v, 8));
    } else if (key == "missing") {
        p.missing = std::atoi(value.c_str());
    } else if (key == "download") {
        p.download_answer = std::atoi(value.c_str());
    } else if (key == "download_all") {
        p.download_all_answer = std::atoi(value.c_str());
    } else if (key == "downloadable") {
        p.downloadable = std::atoi(value.c_str());
    } else if (key == "progress") {
        p.progress = std::atoi(value.c_str());
    } else if (key == "transfer_error") {
        p.transfer_error = value;
    } else if (key == "download_all_run") {
        p.run_polls = num(v, 0);
        p.run_error = str(v, 1);
    } else if (key == "conn_type") {
        p.connection_types.push_back({num(v, 0), str(v, 1)});
    } else if (key == "conn_type_id") {
        p.connection_type_id = std::atoi(value.c_str());
    } else if (key == "multitap") {
        p.multitap = std::atoi(value.c_str());
    } else {
        return false;
    }
    return true;
}

// A running Download All moves on each poll and fails at its end.
void panel_poll() {
    PanelFake &p = g_fake->panels;
    // Idle, or no run described. A fixed progress= without download_all_run therefore stays where
    // the scenario put it.
    if (p.progress < 0 || p.run_polls < 0) return;
    if (p.run_left-- > 0) {
        // With download_all_run=3 the polls give 1 * 100 / 4 = 25, then 50 and 75, and the fourth
        // poll ends the run. Dividing by one more than the length keeps the value below 100 and
        // avoids a division by zero.
        p.progress = (p.run_polls - p.run_left) * 100 / (p.run_polls + 1);
        return;
    }
    // Idle and error change in the same poll, so the launcher does not see a finished run without
    // its reason.
    p.progress = -1;
    p.transfer_error = p.run_error;
}

// Takes the name, the function and the place in the table from one word, so they cannot drift
// apart, and a word that is not a table field does not compile. The cast hides the signature,
// though: a function whose parameters differ from the field's still compiles and goes wrong when
// called.
#define SLOT(name) {#name, reinterpret_cast<void *>(&slots::name), offsetof(NetplayProvider, name)}
struct SlotRow {
    const char *name;
    void *fn;
    size_t offset;
};
// A function in slots has no effect until it is listed here. The name is what a null= line must
// spell to leave the slot empty.
const SlotRow kSlots[] = {
    SLOT(get_lobby_url),       SLOT(set_lobby_url),     SLOT(connect_server),     SLOT(is_connected),
    SLOT(poll),                SLOT(set_player_name),   SLOT(get_default_player_name), SLOT(refresh_lobbies),
    SLOT(lobby_count),         SLOT(get_lobby),         SLOT(join_lobby),         SLOT(leave_lobby),
    SLOT(in_lobby),            SLOT(member_count),      SLOT(get_member),         SLOT(set_mods_ready),
    SLOT(start_match),         SLOT(launch_ready),      SLOT(finish_launch),      SLOT(get_launch),
    SLOT(last_error_code),     SLOT(clear_last_error),  SLOT(set_input_delay),    SLOT(set_rollback),
    SLOT(set_input_prediction), SLOT(is_connecting),    SLOT(online_player_count), SLOT(get_online_player),
    SLOT(server_chat_send),    SLOT(server_chat_count), SLOT(server_chat_get),    SLOT(check_name),
    SLOT(signin_available),    SLOT(begin_signin),      SLOT(signin_state),       SLOT(account_name),
    SLOT(account_handle),      SLOT(signin_error),      SLOT(sign_out),           SLOT(set_account_name),
    SLOT(report_message),      SLOT(set_blocked_ids),   SLOT(set_list_mode),      SLOT(default_max_players),
    SLOT(set_max_players),     SLOT(accept_launch_record), SLOT(browse_option_a), SLOT(browse_option_b),
    SLOT(get_local_interface), SLOT(automatch_error), SLOT(host_reachable),
};
#define PANEL_SLOT(name) {#name, reinterpret_cast<void *>(&panel_slots::name), offsetof(NetplayProvider, name)}
const SlotRow kPanelSlots[] = {
    PANEL_SLOT(get_public_ip),     PANEL_SLOT(is_host),           PANEL_SLOT(get_input_delay),
    PANEL_SLOT(get_input_prediction), PANEL_SLOT(get_rollback),   PANEL_SLOT(match_relay_text),
    PANEL_SLOT(mod_plan_count),    PANEL_SLOT(get_mod_plan),      PANEL_SLOT(missing_mod_count),
    PANEL_SLOT(mod_download_state), PANEL_SLOT(download_mod),     PANEL_SLOT(download_all_mods),
    PANEL_SLOT(mod_download_supported), PANEL_SLOT(lobby_mods_changed), PANEL_SLOT(mod_download_progress),
    PANEL_SLOT(cancel_mod_downloads), PANEL_SLOT(mod_transfer_error), PANEL_SLOT(connection_type_count),
    PANEL_SLOT(get_connection_type), PANEL_SLOT(get_connection_type_id), PANEL_SLOT(set_connection_type),
    PANEL_SLOT(get_multitap_analog), PANEL_SLOT(set_multitap_analog),
};

#define ROOM_SLOT(name) {#name, reinterpret_cast<void *>(&room_slots::name), offsetof(NetplayProvider, name)}
const SlotRow kRoomSlots[] = {
    ROOM_SLOT(max_players),          ROOM_SLOT(has_spectator_seats),
    ROOM_SLOT(spectator_seat_count), ROOM_SLOT(first_spectator_seat), ROOM_SLOT(kick_member),
    ROOM_SLOT(move_member),       ROOM_SLOT(take_seat),            ROOM_SLOT(request_seat_swap),
    ROOM_SLOT(get_swap_request),  ROOM_SLOT(answer_swap_request),  ROOM_SLOT(lobby_chat_send),
    ROOM_SLOT(lobby_chat_count),  ROOM_SLOT(lobby_chat_get),       ROOM_SLOT(set_memcard_offer),
    ROOM_SLOT(get_memcard_policy), ROOM_SLOT(set_memcard_policy),
};

// Offers a line to the panel, room and dialog readers in turn, then handles the remaining keys
// itself. The first reader that knows a key takes it, so a new key must not repeat one from an
// earlier reader. An unknown key is passed over without a message, and so is a misspelt one.
void read_line(const std::string &line) {
    Fake &f = *g_fake;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) return;
    // Split at the first '=', so a value such as an address with a query may hold more of them.
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (read_panel_line(key, value)) return;
    if (read_room_line(key, value)) return;
    std::vector<std::string> v = split(value, '|');
    if (read_dialog_line(key, value, v)) return;
    if (key == "null") {
        for (const std::string &n : split(value, ',')) f.nulls.insert(n);
    } else if (key == "signin") {
        f.signin_offered = value == "1";
    } else if (key == "signin_wait") {
        f.signin_wait = std::atoi(value.c_str());
    } else if (key == "signin_state") {
        f.signin_state = std::atoi(value.c_str());
    } else if (key == "account") {
        f.account = value;
    } else if (key == "connect") {
        // Packs three cases into one number: never is -1, fail:3 is -2 - 3 = -5, and a plain 4 is
        // 4. Starting the failures at -2 keeps fail:0 apart from never. The rfind from position 0
        // tests for a prefix.
        f.connect_after = value == "never"                 ? -1
                          : value.rfind("fail:", 0) == 0 ? -2 - std::atoi(value.c_str() + 5)
                                                         : std::atoi(value.c_str());
    } else if (key == "lobby") {
        LobbyInfo l{};
        put(l.id, str(v, 0));
        put(l.name, str(v, 1));
        l.players = num(v, 2);
        l.max_players = num(v, 3);
        l.locked = num(v, 4);
        l.latency_ms = num(v, 5);
        l.latency_estimated = num(v, 6);
        put(l.country, str(v, 7));
        l.spectators_allowed = num(v, 8);
        l.spectator_limit = num(v, 9);
        l.spectators = num(v, 10);
        l.lobby_type = num(v, 11);
        f.lobbies.push_back(l);
    } else if (key == "player") {
        OnlinePlayer p{};
        put(p.name, str(v, 0));
        put(p.account_id, str(v, 1));
        put(p.country, str(v, 2));
        put(p.lobby_name, str(v, 3));
        p.in_lobby = num(v, 4);
        p.hosting = num(v, 5);
        p.is_local = num(v, 6);
        f.players.push_back(p);
    } else if (key == "chat") {
        ChatLine c{};
        put(c.author_name, str(v, 0));
        put(c.message_id, str(v, 1));
        put(c.author_account_id, str(v, 2));
        put(c.text, str(v, 3));
        c.own = num(v, 4);
        c.system = num(v, 5);
        // Numbered from 1 in the order given, so a chat line added during a test gets a higher
        // number than those before it.
        c.sequence = (int)f.chat.size() + 1;
        f.chat.push_back(c);
    } else if (key == "member") {
        LobbyMember m{};
        put(m.name, str(v, 0));
        m.rtt_ms = num(v, 1);
        m.is_local = num(v, 2);
        // These members take their seats from their place in the list, 0 for the first, whereas a
        // room_member line states its seat. They also join at once, without waiting for a poll.
        m.seat = (int)f.members.size();
        f.members.push_back(m);
    } else if (key == "join") {
        f.join_answer = std::atoi(value.c_str());
    } else if (key == "send") {
        f.send_answer = std::atoi(value.c_str());
    } else if (key == "start") {
        f.start_answer = std::atoi(value.c_str());
    } else if (key == "record") {
        f.record_answer = std::atoi(value.c_str());
    } else if (key == "error") {
        size_t at = value.find('@');
        f.error_word = value.substr(0, at);
        f.error_from = at == std::string::npos ? 0 : std::atoi(value.c_str() + at + 1);
    } else if (key == "launch") {
        size_t at = value.find('@');
        std::vector<std::string> w = split(value.substr(0, at), '|');
        f.launch.valid = 1;
        f.launch.local_seat = num(w, 0);
        f.launch.session_number = (uint32_t)std::strtoul(str(w, 1).c_str(), nullptr, 10);
        // Without an '@' the launch is there from poll 0. launch=1|77@3 gives seat 1 and session
        // 77 from poll 3 on.
        f.launch_from = at == std::string::npos ? 0 : std::atoi(value.c_str() + at + 1);
    } else if (key == "default_name") {
        f.default_name = value;
    } else if (key == "lobby_url") {
        f.lobby_url = value;
    } else if (key == "in_lobby") {
        f.in_lobby = std::atoi(value.c_str());
    } else if (key == "automatch_error") {
        f.automatch_error = value;
    } else if (key == "host_reachable") {
        f.host_reachable = std::atoi(value.c_str());
    } else if (key == "max_players") {
        f.max_players = std::atoi(value.c_str());
    }
}

// --- Hosting, joining and automatch: the lobby dialogs' scenario keys ---

struct DialogFake {
    std::vector<NetInterface> interfaces;
    int create_answer = 0;
    std::vector<int> join_answers;
    size_t joins = 0;
    int lobby_types = 0, lobby_type = 0, spectators = 0;
    int automatch = 0, queue_join = 0, automatch_state = 0;
    std::vector<AutomatchQueue> queues;
    bool has_offer = false;
    MatchOffer offer{};
    // The defaults double as marks for "not given", and install_dialog_slots tests for them. The
    // report answer needs one far from ordinary statuses, since a scenario may well ask for a
    // small negative one.
    int lan_max_players = -1, report_answer = -1000;  // unset: the main slots answer
    std::string reject_name;
} g_dialog;

// g_dialog is a plain object and not a pointer like the other two, so a new scenario clears it by
// assignment. Without this, queues and interfaces of the previous test would stay listed.
void reset_dialog_fake() { g_dialog = DialogFake{}; }

bool read_dialog_line(const std::string &key, const std::string &value, const std::vector<std::string> &v) {
    DialogFake &d = g_dialog;
    // Worked out for every key, also those whose value is text, where it is simply not used.
    int n = std::atoi(value.c_str());
    if (key == "interface") {
        NetInterface row{};
        put(row.address, str(v, 0));
        put(row.display_name, str(v, 1));
        d.interfaces.push_back(row);
    } else if (key == "create") {
        d.create_answer = n;
    } else if (key == "join_answers") {
        for (const std::string &a : split(value, ',')) d.join_answers.push_back(std::atoi(a.c_str()));
    } else if (key == "lobby_types") {
        d.lobby_types = n;
    } else if (key == "lobby_type") {
        d.lobby_type = n;
    } else if (key == "spectators") {
        d.spectators = n;
    } else if (key == "automatch") {
        d.automatch = n;
    } else if (key == "queue") {
        AutomatchQueue q{};
        put(q.id, str(v, 0));
        put(q.display_name, str(v, 1));
        put(q.description, str(v, 2));
        put(q.release_text, str(v, 3));
        d.queues.push_back(q);
    } else if (key == "queue_join") {
        d.queue_join = n;
    } else if (key == "automatch_state") {
        d.automatch_state = n;
    } else if (key == "lan_max_players") {
        d.lan_max_players = n;
    } else if (key == "report") {
        d.report_answer = n;
    } else if (key == "reject_name") {
        d.reject_name = value;
    } else if (key == "offer") {
        d.has_offer = true;
        // A second offer line replaces the first as a whole, so a test can put up a new opponent
        // through fake_netplay_set.
        d.offer = MatchOffer{};
        put(d.offer.opponent_name, str(v, 0));
        put(d.offer.handle, str(v, 1));
        put(d.offer.country, str(v, 2));
        put(d.offer.queue_name, str(v, 3));
        d.offer.latency_ms = num(v, 4);
        d.offer.seconds_left = num(v, 5);
    } else {
        return false;
    }
    return true;
}

int dialog_join_answer(int fallback) {
    DialogFake &d = g_dialog;
    if (d.join_answers.empty()) return fallback;
    // join_answers=5,0 answers 5, then 0, then 0 again: the min holds the index on the last entry
    // while joins keeps counting. The list is known not to be empty here, which the subtraction
    // relies on.
    size_t i = std::min(d.joins++, d.join_answers.size() - 1);
    return d.join_answers[i];
}

int dialog_interface(int index, NetInterface *out) {
    if (g_dialog.interfaces.empty()) return -1;
    if (index < 0 || index >= (int)g_dialog.interfaces.size()) return 0;
    *out = g_dialog.interfaces[index];
    return 1;
}

namespace dialog_slots {

int create_lobby(void *, const char *name, const char *address, const char *password, const LauncherSettings *settings,
                 int lan_only, int max_players) {
    // Of the settings only PlayerName is logged, in braces, and null settings show it as "". The
    // password is logged as given, so a test can check what the dialog passed on.
    log_call("create_lobby(" + quoted(name) + ", " + quoted(address) + ", " + quoted(password) + ", {PlayerName " +
             quoted(settings ? settings->PlayerName : nullptr) + "}, " + std::to_string(lan_only) + ", " +
             std::to_string(max_players) + ")");
    // Uses the same in_lobby flag as join_lobby, so hosting and joining both end in the room and
    // leave_lobby undoes either.
    if (g_dialog.create_answer == 0) g_fake->in_lobby = 1;
    return g_dialog.create_answer;
}
int lobby_types_supported(void *) { return g_dialog.lobby_types; }
int get_lobby_type(void *) { return g_dialog.lobby_type; }
void set_lobby_type(void *, int type) {
    log_call("set_lobby_type(" + std::to_string(type) + ")");
    g_dialog.lobby_type = type;
}
int get_spectators_allowed(void *) { return g_dialog.spectators; }
void set_spectators_allowed(void *, int on) {
    log_call("set_spectators_allowed(" + std::to_string(on) + ")");
    g_dialog.spectators = on;
}
int automatch_offered(void *) { return g_dialog.automatch; }
int queue_count(void *) { return (int)g_dialog.queues.size(); }
int get_queue(void *, int i, AutomatchQueue *out) {
    if (i < 0 || i >= (int)g_dialog.queues.size()) return 0;
    *out = g_dialog.queues[i];
    return 1;
}
int join_queue(void *, const char *id) {
    log_call("join_queue(" + quoted(id) + ")");
    // Only an answer of 0 queues the player; any other status leaves the state alone, so the
    // dialog can be tested on a refusal.
    if (g_dialog.queue_join == 0) g_dialog.automatch_state = AUTOMATCH_QUEUED;
    return g_dialog.queue_join;
}
void leave_queue(void *) {
    log_call("leave_queue");
    g_dialog.automatch_state = AUTOMATCH_IDLE;
}
int automatch_state(void *) { return g_dialog.automatch_state; }
int get_match_offer(void *, MatchOffer *out) {
    if (!g_dialog.has_offer) return 0;
    *out = g_dialog.offer;
    return 1;
}
// Just logs. The state and the offer stay as they are, so a test that wants the match to go on
// sets automatch_state through fake_netplay_set.
void answer_match(void *, int accept) { log_call("answer_match(" + std::to_string(accept) + ")"); }
int default_max_players(void *, int lan) { return lan ? g_dialog.lan_max_players : g_fake->max_players; }
int report_message(void *ctx, const char *const *ids, int count, const char *reason, const char *note) {
    // Passes through the main slot for its log line, so the call log reads the same with or
    // without a report= key; only the answer differs.
    slots::report_message(ctx, ids, count, reason, note);
    return g_dialog.report_answer;
}
// Nonzero means the name is refused. The null test comes first because comparing a std::string
// with a null pointer is undefined.
int check_name(void *, const char *name) { return name && g_dialog.reject_name == name; }

}  // namespace dialog_slots

#define DIALOG_SLOT(name) {#name, reinterpret_cast<void *>(&dialog_slots::name), offsetof(NetplayProvider, name)}
const SlotRow kDialogSlots[] = {
    DIALOG_SLOT(create_lobby),      DIALOG_SLOT(lobby_types_supported), DIALOG_SLOT(get_lobby_type),
    DIALOG_SLOT(set_lobby_type),    DIALOG_SLOT(get_spectators_allowed), DIALOG_SLOT(set_spectators_allowed),
    DIALOG_SLOT(automatch_offered), DIALOG_SLOT(queue_count),           DIALOG_SLOT(get_queue),
    DIALOG_SLOT(join_queue),        DIALOG_SLOT(leave_queue),           DIALOG_SLOT(automatch_state),
    DIALOG_SLOT(get_match_offer),   DIALOG_SLOT(answer_match),
};

// Must run after the kSlots loop, since the three assignments at the end replace functions which
// that loop put in. Whether they are replaced is decided here once: a lan_max_players, report or
// reject_name line that first comes later does not bring its function in.
void install_dialog_slots(NetplayProvider *table, const std::set<std::string> &nulls) {
    // The row holds a plain void pointer while each field has its own function type, so the
    // pointer's bytes are copied to the field's offset instead of being assigned.
    for (const SlotRow &row : kDialogSlots)
        if (!nulls.count(row.name)) std::memcpy(reinterpret_cast<char *>(table) + row.offset, &row.fn, sizeof row.fn);
    if (g_dialog.lan_max_players >= 0 && !nulls.count("default_max_players"))
        table->default_max_players = dialog_slots::default_max_players;
    if (g_dialog.report_answer != -1000 && !nulls.count("report_message"))
        table->report_message = dialog_slots::report_message;
    if (!g_dialog.reject_name.empty() && !nulls.count("check_name")) table->check_name = dialog_slots::check_name;
}

}  // namespace

const NetplayProvider *fake_netplay_from_text(const std::string &scenario, const std::string &log_base) {
    // Frees the previous scenario together with its table. Any provider pointer handed out earlier
    // is dead from here on, so the launcher must be given the new one.
    delete g_fake;
    g_fake = new Fake;
    reset_dialog_fake();
    delete g_room;
    // Must exist before the first line is read, as read_room_line uses g_room for every line that
    // the panel reader turned down.
    g_room = new RoomFake;
    Fake &f = *g_fake;
    f.calls_path = log_base + ".calls";
    f.texts_path = log_base + ".texts";
    std::remove(f.calls_path.c_str());
    // The texts file is only appended to while the test runs, so frames of an earlier run would
    // stay at its head if it were not removed here.
    std::remove(f.texts_path.c_str());
    std::remove((f.texts_path + ".frame").c_str());
    std::istringstream in(scenario);
    std::string line;
    while (std::getline(in, line)) {
        // The scenario file is read as binary, so a file with Windows line ends leaves a '\r' on
        // each line, which would end up in names and break comparisons such as value == "1".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        read_line(line);
    }
    // The table starts with all slots null, so a slot named in nulls is simply skipped. This loop
    // runs after the whole scenario is read, which lets a null= line stand anywhere in it.
    for (const SlotRow &row : kSlots)
        if (!f.nulls.count(row.name))
            std::memcpy(reinterpret_cast<char *>(&f.table) + row.offset, &row.fn, sizeof row.fn);
    for (const SlotRow &row : kPanelSlots)
        if (!f.nulls.count(row.name))
            std::memcpy(reinterpret_cast<char *>(&f.table) + row.offset, &row.fn, sizeof row.fn);
    install_dialog_slots(&f.table, f.nulls);
    room_poll();  // members from poll 0 are there at once
    for (const SlotRow &row : kRoomSlots)
        if (!f.nulls.count(row.name))
            std::memcpy(reinterpret_cast<char *>(&f.table) + row.offset, &row.fn, sizeof row.fn);
    return &f.table;
}

const NetplayProvider *fake_netplay_load(const std::string &scenario_path) {
    std::ifstream in(scenario_path, std::ios::binary);
    // A file that cannot be opened gives null and leaves the previous fake in place. Otherwise the
    // scenario's own path is the base of the logs, which land beside it with .calls and .texts
    // added.
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    return fake_netplay_from_text(text.str(), scenario_path);
}

// Gives the folded log from memory, so no file has to be read back. It is empty before the first
// scenario and starts empty again with each new one.
std::string fake_netplay_calls() { return g_fake ? g_fake->calls : ""; }

// Changes the running fake with one scenario line. Keys with a single value replace it; list keys
// such as lobby, player, chat, mod or queue add another entry, and existing entries cannot be
// removed this way. Before any scenario is loaded the line is dropped.
void fake_netplay_set(const std::string &line) {
    if (g_fake) read_line(line);
}
