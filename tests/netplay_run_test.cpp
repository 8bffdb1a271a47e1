// The netplay pages end to end: the test build of the host with the fake
// lobby provider (TALVEX_TEST_NETPLAY names its scenario) in a fresh folder
// under SDL's offscreen driver, driven by the launcher's debug script; the
// checks read the provider's call and text logs, the shots, standard error
// and the files left behind. The setup build stands for a build without a
// provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/netplay_run_fixture.h"
#include "support/test_files.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using RunResult = NetplayRunResult;

const std::string kSetupBuild = std::string(TALVEX_BINARY_DIR) + "/talvex";

// The lobbies of the browser cases: an unnamed Swedish one without a
// latency, Ann's locked one with an estimated latency, and a LAN room.
const char *const kLobbies =
    "lobby=srv-1||2|4|0|-1|0|SE|0|0|0|0\n"
    "lobby=srv-2|Ann's Lobby|1|2|1|40|1|US|1|2|0|0\n"
    "lobby=lan:10.0.0.2:7790|LAN Room|1|2|0|12|0||0|0|0|0\n";

// The test host in a folder without a remembered ROM.
class NetplayRun : public NetplayRunFixture {
protected:
    NetplayRun() { remember_rom_ = false; }
};

// The NETPLAY button's box in the footer (170 x 46 left of PLAY).
const int kNetplayX0 = 684, kNetplayY0 = 796, kNetplayX1 = 854, kNetplayY1 = 842;

bool bright(int r, int g, int b) { return r + g + b > 360; }

TEST_F(NetplayRun, WithoutAProviderNothingOfNetplayShows) {
    fresh_folder(kSetupBuild);
    RunResult r = launch("wait:2;shot:d.png;view:netplay_mode;wait:2;view:netplay;wait:2;view:lobby;wait:2;quit", "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
    EXPECT_FALSE(path_exists(dir_ + "/saves/netplay"));
    EXPECT_FALSE(path_exists(dir_ + "/moderation.ini"));
    Shot without = load_png(dir_ + "/d.png");
    ASSERT_EQ(without.width, 1100) << r.err;

    fresh_folder(test_host());
    r = launch("wait:2;shot:f.png;quit", "connect=0\n");
    Shot with = load_png(dir_ + "/f.png");
    ASSERT_EQ(with.width, 1100) << r.err;
    int label_with = with.count(kNetplayX0, kNetplayY0, kNetplayX1, kNetplayY1, bright);
    int label_without = without.count(kNetplayX0, kNetplayY0, kNetplayX1, kNetplayY1, bright);
    EXPECT_GT(label_with, 40);
    EXPECT_EQ(label_without, 0);
}


bool near(int r, int g, int b, int R, int G, int B, int tolerance) {
    return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
}

// The online card on the mode page and the sign-in button on page 9.
const char *const kToOnline = "view:netplay_mode;wait:3;click:678,276;wait:4";

TEST_F(NetplayRun, SignInThenTheLobbyBrowser) {
    std::string scenario = std::string("signin=1\nsignin_wait=3\naccount=Ann\nconnect=0\n") + kLobbies;
    RunResult r = launch(std::string("wait:2;") + kToOnline + ";click:143,281;wait:12;shot:b.png;quit", scenario);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls(), t = texts();
    EXPECT_EQ(count_of(c, "begin_signin\n"), 1u) << c;
    EXPECT_EQ(count_of(c, "browse_option_b(1)\nbrowse_option_a(1)\n"), 1u) << c;
    EXPECT_EQ(count_of(c, "browse_option_"), 2u) << c;
    EXPECT_EQ(count_of(c, "connect_server\n"), 1u) << c;
    EXPECT_TRUE(has(c, "set_list_mode(2)\n")) << c;
    EXPECT_LT(c.find("begin_signin"), c.find("browse_option_b")) << c;
    for (const char *text : {"Unnamed lobby", "\xE2\x80\x94", "Ann's Lobby  [locked]", "~40 ms"})
        EXPECT_TRUE(has(t, text)) << text << "\n" << t;
    // The Swedish flag of the first row: blue with a yellow cross.
    Shot b = load_png(dir_ + "/b.png");
    ASSERT_EQ(b.width, 1100) << r.err;
    auto blue = [](int r, int g, int bl) { return bl > 110 && r < 60 && g < 130 && bl > g + 30; };
    auto yellow = [](int r, int g, int bl) { return r > 180 && g > 150 && bl < 90; };
    EXPECT_GT(b.count(22, 190, 46, 212, blue), 20);
    EXPECT_GT(b.count(22, 190, 46, 212, yellow), 10);
}

TEST_F(NetplayRun, JoinTakesTheLanRowAndNeverTheLockedOne) {
    std::string scenario = std::string("default_name=Ann\nconnect=0\njoin=-3\n") + kLobbies;
    // Join on the locked row (its password dialog opens: Cancel), then on
    // the LAN row.
    RunResult r = launch(std::string("wait:2;") + kToOnline +
                             ";click:715,245;wait:3;click:449,491;wait:3;click:715,290;wait:4;shot:j.png;quit",
                   scenario);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_EQ(count_of(c, "join_lobby("), 1u) << c;
    EXPECT_TRUE(has_lan_join(c, "")) << c;
    EXPECT_TRUE(has(texts(), "No LAN/Direct IP lobby at that address. If the host is online, join from the server "
                             "list."));
    Shot j = load_png(dir_ + "/j.png");
    ASSERT_EQ(j.width, 1100) << r.err;
    auto warn = [](int r, int g, int b) { return near(r, g, b, 245, 178, 60, 40); };
    EXPECT_GT(j.count(24, 146, 600, 170, warn), 100);
    EXPECT_EQ(j.count(24, 120, 600, 144, warn), 0);
}

TEST_F(NetplayRun, AServerThatNeverAnswersIsReported) {
    RunResult r = launch(std::string("wait:2;") + kToOnline + ";wait:8;quit", "default_name=Ann\nconnect=fail:4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string t = texts();
    size_t connecting = t.find("Connecting to lobby server\xE2\x80\xA6"), failed = t.find("Could not reach lobby server.");
    ASSERT_NE(connecting, std::string::npos) << t;
    ASSERT_NE(failed, std::string::npos) << t;
    EXPECT_LT(connecting, failed);
}

TEST_F(NetplayRun, PlayerNameAndServerChat) {
    // Without a name the browser asks for one; then a line goes to the
    // server chat with Return.
    RunResult r = launch(std::string("wait:2;") + kToOnline +
                       ";click:550,449;wait:1;text:Bo;wait:1;click:585,491;wait:3;click:500,745;wait:1;text:hello;"
                       "wait:1;key:Return;wait:3;quit",
                   "connect=0\nchat=Bo|m1|acc-b|hello all|0|0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_TRUE(has(c, "set_player_name(\"Bo\")\n")) << c;
    EXPECT_TRUE(has(c, "server_chat_send(\"hello\")\n")) << c;
    EXPECT_LT(c.find("set_player_name"), c.find("server_chat_send")) << c;
    EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), "PlayerName = Bo\n"));
}

// The Player Name dialog's field and the server chat's field.
const int kNameFieldX0 = 390, kNameFieldY0 = 432, kNameFieldX1 = 710, kNameFieldY1 = 466;
const int kChatFieldX0 = 24, kChatFieldY0 = 729, kChatFieldX1 = 995, kChatFieldY1 = 762;

// Pixels of a colour emoji's yellow face.
bool emoji_yellow(int r, int g, int b) { return r > 200 && g > 150 && b < 110 && r - b > 120; }

TEST_F(NetplayRun, AnEmojiTypedIntoTheNameAndTheChatArrivesWhole) {
    // The smiley between two letters, typed into the player name and the
    // server chat; each field shows it as its colour glyph.
    const std::string typed =
        "a\xF0\x9F\x98\x80"
        "b";
    RunResult r = launch(std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:" + typed +
                             ";wait:2;shot:n.png;click:585,491;wait:3;click:500,745;wait:1;text:" + typed +
                             ";wait:2;shot:c.png;key:Return;wait:3;quit",
                         "connect=0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_TRUE(has(c, "set_player_name(\"" + typed + "\")\n")) << c;
    EXPECT_TRUE(has(c, "server_chat_send(\"" + typed + "\")\n")) << c;
    EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), "PlayerName = " + typed + "\n"));
    Shot name = load_png(dir_ + "/n.png"), chat = load_png(dir_ + "/c.png");
    ASSERT_EQ(name.width, 1100) << r.err;
    ASSERT_EQ(chat.width, 1100) << r.err;
    EXPECT_GT(name.count(kNameFieldX0, kNameFieldY0, kNameFieldX1, kNameFieldY1, emoji_yellow), 20);
    EXPECT_GT(chat.count(kChatFieldX0, kChatFieldY0, kChatFieldX1, kChatFieldY1, emoji_yellow), 20);
}

TEST_F(NetplayRun, ScriptTextArrivesWholeUpTo255Bytes) {
    // Texts longer than one SDL text event (31 bytes), with characters of
    // two, three and four bytes astride the event's end: the first fills
    // the chat's 255 bytes whole; the second, 257 bytes with a euro sign on
    // bytes 253 to 255, arrives without the character that the limit cuts.
    std::string whole = std::string(30, 'x');
    const char *const pieces[] = {"\xE2\x82\xAC", "\xC3\xBC", "q", "\xF0\x9F\x9A\x80"};
    for (size_t i = 0; whole.size() + std::strlen(pieces[i % 4]) <= 255; i++) whole += pieces[i % 4];
    const std::string cut = std::string(253, 'y'), over = cut +
                                                          "\xE2\x82\xAC"
                                                          "z";
    RunResult r =
        launch(std::string("wait:2;") + kToOnline +
                   ";click:550,449;wait:1;text:Bo;wait:1;click:585,491;wait:3;click:500,745;wait:1;text:" + whole +
                   ";wait:1;key:Return;wait:3;click:500,745;wait:1;text:" + over + ";wait:1;key:Return;wait:3;quit",
               "connect=0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_TRUE(has(c, "server_chat_send(\"" + whole + "\")\n")) << whole.size() << "\n" << c;
    EXPECT_TRUE(has(c, "server_chat_send(\"" + cut + "\")\n")) << c;
}

// Emoji of the field cases, each one colour glyph: a smiley (4 bytes as
// text) and a kiss with two skin tones (35 bytes, longer than one SDL text
// event).
const std::string kSmiley = "\xF0\x9F\x98\x80";
const std::string kKiss = "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBB\xE2\x80\x8D\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D"
                          "\xF0\x9F\x92\x8B\xE2\x80\x8D\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBC";

std::string repeat(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

// Whether a private-use character (a colour glyph's code, U+E000 to U+F8FF)
// starts at `at`.
bool glyph_code_at(const std::string &text, size_t at) {
    if (at + 3 > text.size()) return false;
    unsigned char c = (unsigned char)text[at], d = (unsigned char)text[at + 1];
    return c == 0xEE || (c == 0xEF && d <= 0xA3);
}

// The texts that the test host's glyph probe (TALVEX_TEST_TEXT_GLYPHS) saw
// drawn with glyph codes in the windows whose own name (the last part of
// the window path) starts with `window`.
std::vector<std::string> glyph_texts_in(const std::string &err, const std::string &window) {
    std::vector<std::string> texts;
    const std::string tag = "[text-emoji] ";
    for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1)) {
        std::string line = err.substr(at + tag.size(), err.find('\n', at) - at - tag.size());
        size_t sep = line.find(": \"");
        if (sep == std::string::npos || line.back() != '"') continue;
        std::string name = line.substr(0, sep);
        name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (name.compare(0, window.size(), window) == 0) texts.push_back(line.substr(sep + 3, line.size() - sep - 4));
    }
    return texts;
}

// The most glyph codes in one run of a text.
size_t longest_glyph_run(const std::string &texts) {
    size_t best = 0, run = 0;
    for (size_t at = 0; at < texts.size();) {
        if (glyph_code_at(texts, at)) {
            best = std::max(best, ++run);
            at += 3;
        } else {
            run = 0;
            at++;
        }
    }
    return best;
}

// The most glyph codes in one run of the texts drawn in a window.
size_t longest_glyph_run_in(const std::string &err, const std::string &window) {
    size_t best = 0;
    for (const std::string &text : glyph_texts_in(err, window)) best = std::max(best, longest_glyph_run(text));
    return best;
}

// Whether the launcher's texts show `before` (a row's own letters) always
// followed by exactly one glyph code and then `after`, and at least once.
bool always_one_glyph_between(const std::string &texts, const std::string &before, const std::string &after) {
    bool shown = false;
    for (size_t at = texts.find(before); at != std::string::npos; at = texts.find(before, at + before.size())) {
        size_t glyph = at + before.size();
        if (!glyph_code_at(texts, glyph) || texts.compare(glyph + 3, after.size(), after) != 0) return false;
        shown = true;
    }
    return shown;
}

// The chat box's window (the server chat's panel) and the name dialog's.
const char kChatWindow[] = "netplay_server_chat", kNameWindow[] = "Player Name";
const std::vector<std::string> kGlyphProbe = {"TALVEX_TEST_TEXT_GLYPHS=1"};

// A field takes each typed character only while its text fits the field's
// buffer, so what the field shows is what leaves it. The chat box shows up
// to 255 bytes, where a colour glyph takes three, and sends the glyphs'
// text, up to 1023 bytes; the player name keeps 63 bytes.
TEST_F(NetplayRun, AFieldKeepsWhatItShows) {
    struct Field {
        const char *name;
        std::vector<std::string> typed;  // one script text command each (at most 255 bytes)
        std::string kept;
        size_t glyphs_shown;
    };
    const Field chat[] = {
        {"240 letters then five smileys", {std::string(240, 'a'), repeat(kSmiley, 5)},
         std::string(240, 'a') + repeat(kSmiley, 5), 5},
        // 85 glyphs fill the 255 bytes shown.
        {"120 smileys", {repeat(kSmiley, 60), repeat(kSmiley, 60)}, repeat(kSmiley, 85), 85},
        // 29 kisses are 1015 bytes of text; the 30th would pass 1023.
        {"40 kisses",
         {repeat(kKiss, 7), repeat(kKiss, 7), repeat(kKiss, 7), repeat(kKiss, 7), repeat(kKiss, 7), repeat(kKiss, 5)},
         repeat(kKiss, 29), 29},
    };
    for (const Field &f : chat) {
        SCOPED_TRACE(f.name);
        fresh_folder(test_host());
        std::string script = std::string("wait:2;") + kToOnline +
                             ";click:550,449;wait:1;text:Bo;wait:1;click:585,491;wait:3;click:500,745;wait:1";
        for (const std::string &piece : f.typed) script += ";text:" + piece + ";wait:1";
        RunResult r = launch(script + ";wait:2;key:Return;wait:3;quit", "connect=0\n", kGlyphProbe);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string c = calls();
        EXPECT_TRUE(has(c, "server_chat_send(\"" + f.kept + "\")\n")) << c;
        EXPECT_EQ(longest_glyph_run_in(r.err, kChatWindow), f.glyphs_shown);
    }
    // Sixteen smileys and three letters in the 64-byte name: the sixteenth
    // smiley would pass 63 bytes, the letters fit after the fifteenth.
    const Field name[] = {
        {"30 smileys", {repeat(kSmiley, 30)}, repeat(kSmiley, 15), 15},
        {"16 smileys and abc", {repeat(kSmiley, 16) + "abc"}, repeat(kSmiley, 15) + "abc", 15},
    };
    for (const Field &f : name) {
        SCOPED_TRACE(f.name);
        fresh_folder(test_host());
        RunResult r = launch(std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:" + f.typed[0] +
                                 ";wait:3;click:585,491;wait:3;quit",
                             "connect=0\n", kGlyphProbe);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(calls(), "set_player_name(\"" + f.kept + "\")\n")) << calls();
        EXPECT_TRUE(has(read_file(dir_ + "/config.ini"), "PlayerName = " + f.kept + "\n"));
        EXPECT_EQ(longest_glyph_run_in(r.err, kNameWindow), f.glyphs_shown);
    }
}

// One script text longer than SDL's 31-byte text event arrives as several
// events; an emoji sequence astride two of them is one glyph wherever the
// text shows, the field included, and arrives whole. Each row's letters
// are its own, so no row finds another's text.
TEST_F(NetplayRun, AnEmojiSequenceCutBetweenTextEventsStaysWhole) {
    struct Row {
        const char *name;
        bool chat;  // else the player name
        std::string before, sequence;
    } rows[] = {
        {"family after 20 letters (cut after the woman)", true, std::string(20, 'f'),
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"35-byte kiss", true, std::string(4, 'k'), kKiss},
        {"flag cut between its letters", false, std::string(27, 'g'), "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"},
        {"keycap cut before U+20E3", false, std::string(27, 'h'), "1\xEF\xB8\x8F\xE2\x83\xA3"},
        {"thumb cut before its skin tone", false, std::string(27, 'j'), "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
    };
    // The chat rows in one run, after a name; each name row in a run of its own.
    std::string chat_script = std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:Bo;wait:1;click:585,491;wait:3";
    for (const Row &row : rows)
        if (row.chat) chat_script += ";click:500,745;wait:1;text:" + row.before + row.sequence + "z;wait:2;key:Return;wait:3";
    RunResult r = launch(chat_script + ";quit", "connect=0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string chat_calls = calls(), chat_texts = texts();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string typed = row.before + row.sequence + "z";
        if (row.chat) {
            EXPECT_TRUE(has(chat_calls, "server_chat_send(\"" + typed + "\")\n")) << chat_calls;
            EXPECT_TRUE(always_one_glyph_between(chat_texts, row.before, "z")) << chat_texts;
            continue;
        }
        fresh_folder(test_host());
        r = launch(std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:" + typed +
                       ";wait:3;click:585,491;wait:3;quit",
                   "connect=0\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(calls(), "set_player_name(\"" + typed + "\")\n")) << calls();
        EXPECT_TRUE(always_one_glyph_between(texts(), row.before, "z")) << texts();
    }
}

// Whether the texts hold `before`, one glyph code and then `after`.
bool one_glyph_between(const std::string &texts, const std::string &before, const std::string &after) {
    for (size_t at = texts.find(before); at != std::string::npos; at = texts.find(before, at + 1)) {
        const size_t glyph = at + before.size();
        if (glyph_code_at(texts, glyph) && texts.compare(glyph + 3, after.size(), after) == 0) return true;
    }
    return false;
}

// A sequence typed one piece at a time, as key-by-key input and code-point
// entry send it, keeps every code point in every field that takes typed
// text: the text sent is the one typed, the field shows the finished
// sequence as one glyph, and nothing is drawn as the fallback '?' on the
// way (no character above U+FFFF and no U+FFFD reach a drawn text). The
// script runs one command a frame; between two pieces comes, in turn, the
// press and release of a key (as typing each piece makes) or a pointer
// movement. The lobby chat takes every sequence in one run (the script's
// 64 commands hold no more after the way to the server chat); the other
// fields take one each.
TEST_F(NetplayRun, EveryFieldKeepsASequenceTypedOverSeveralFrames) {
    const std::string zwj = "\xE2\x80\x8D", man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9",
                      girl = "\xF0\x9F\x91\xA7", boy = "\xF0\x9F\x91\xA6", heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
    // The black flag and the tags of "gbsct" with the cancel tag: Scotland.
    std::vector<std::string> scotland = {"\xF0\x9F\x8F\xB4"};
    for (char tag : std::string("gbsct\x7F"))
        scotland.push_back(std::string("\xF3\xA0") + (char)(0x80 | (tag >> 6)) + (char)(0x80 | (tag & 0x3F)));
    struct Sequence {
        const char *name;
        std::string before;                // the field's letters before the sequence
        std::vector<std::string> pieces;  // one script text command each, a frame apart
        std::string after;
    } sequences[] = {
        {"family in the pieces of the report", "qa", {man, zwj, woman, zwj, girl}, "bq"},
        {"couple with heart", "qc", {woman + zwj, heart + zwj, man}, "dq"},
        {"family of four, one code point a frame", "qe", {man, zwj, woman, zwj, girl, zwj, boy}, "fq"},
        {"flag, one letter a frame", "qg", {"\xF0\x9F\x87\xAF", "\xF0\x9F\x87\xB5"}, "hq"},
        {"Scotland, one code point a frame", "qi", scotland, "jq"},
    };
    const std::string host = "default_name=Ann\nconnect=0\ninterface=192.168.7.2|eth0\n";
    const std::string room = "default_name=Ann\nin_lobby=1\nis_host=1\nroom_max_players=2\nroom_member=Ann|0|-1|1|1|1|0\n";
    const std::string to_name = std::string("wait:2;") + kToOnline + ";click:550,449;wait:1";
    struct Field {
        const char *name;
        std::string scenario, focus, send;  // the script to the field and from it to the call
        std::string again;                  // to a second field typed the same, or empty
        std::vector<std::pair<std::string, std::string>> calls;  // around the typed text in the calls
        bool one_run;                                            // every sequence in one run
        bool rom;  // a ROM remembered (the room asks for one first without)
        std::string config_key;  // config.ini's line that keeps the typed text, or empty
    } fields[] = {
        {"player name", "connect=0\n", to_name, ";wait:2;click:585,491;wait:3", "",
         {{"set_player_name(\"", "\")\n"}}, false, false, "PlayerName = "},
        {"server chat", "connect=0\n", to_name + ";text:Bo;wait:1;click:585,491;wait:3;click:500,745;wait:1",
         ";wait:2;key:Return;wait:3", "", {{"server_chat_send(\"", "\")\n"}}, false, false},
        {"lobby name and password", host, std::string("wait:2;") + kToOnline + ";click:119,819;wait:3;click:700,326;wait:1",
         ";wait:2;click:524,614;wait:4", ";click:528,572;wait:1",
         {{"create_lobby(\"Ann's Lobby", "\", \"192.168.7.2:"}, {"\", \"", "\", {PlayerName \"Ann\"}"}}, false, false},
        {"lobby chat", room, "wait:6;click:845,745;wait:2", ";wait:2;key:Return;wait:4", "",
         {{"lobby_chat_send(\"", "\")\n"}}, true, true},
        // LAN mode; Join Direct's password field, then Tab round to the address.
        {"Join Direct address", "default_name=Ann\n",
         "wait:2;view:netplay_mode;wait:3;click:234,276;wait:4;click:981,819;wait:3;click:454,575;wait:1;key:Tab;wait:1",
         ";wait:1;key:Tab;wait:1;text:7790;wait:1;click:520,617;wait:3", "",
         {{"join_lobby(\"lan:", ":7790\", \"\", \"0.0.0.0:"}}, false, false},
    };
    auto typing = [](const Sequence &q) {
        std::string script;
        for (size_t i = 0; i < q.pieces.size(); i++) {
            if (i) script += i % 2 ? ";key:" + std::string(1, (char)('k' + i)) : std::string(";move:600,300");
            script += ";text:" + (i ? "" : q.before) + q.pieces[i] + (i + 1 < q.pieces.size() ? "" : q.after);
        }
        return script;
    };
    auto typed = [](const Sequence &q) {
        std::string text = q.before;
        for (const std::string &piece : q.pieces) text += piece;
        return text + q.after;
    };
    // Every run in a folder of its own, each made before the first start
    // (no start inherits a copy still open for writing); one field's runs
    // go at once.
    struct Run {
        const Field *field;
        std::vector<const Sequence *> sequences;
        std::string dir, exe;
        RunResult result;
    };
    std::vector<Run> runs;
    for (const Field &f : fields)
        for (size_t i = 0; i < std::size(sequences); i++) {
            if (f.one_run && i > 0) {
                runs.back().sequences.push_back(&sequences[i]);
                continue;
            }
            Run run{&f, {&sequences[i]}, make_temp_dir("talvex_netplayrun_"), "", {}};
            run.exe = copy_program(test_host(), run.dir);
            ASSERT_FALSE(run.exe.empty());
            if (f.rom) remember_rom_in(run.dir);
            runs.push_back(run);
        }
    for (size_t first = 0; first < runs.size();) {
        std::vector<std::thread> starts;
        size_t i = first;
        for (; i < runs.size() && runs[i].field == runs[first].field; i++)
            starts.emplace_back([&, i] {
                Run &run = runs[i];
                std::string script = run.field->focus;
                for (const Sequence *q : run.sequences)
                    script += typing(*q) + (run.field->again.empty() ? "" : run.field->again + typing(*q)) + run.field->send;
                run.result = launch_in(run.dir, run.exe, script + ";quit", run.field->scenario,
                                       {"TALVEX_TEST_TEXT_GLYPHS=1", "TALVEX_TEST_TEXT_LOG=" + run.dir + "/drawn"});
            });
        for (std::thread &start : starts) start.join();
        first = i;
    }
    for (const Run &run : runs) {
        SCOPED_TRACE(run.field->name);
        const RunResult &r = run.result;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string c = read_file(run.dir + "/scenario.calls"), drawn = read_file(run.dir + "/drawn");
        EXPECT_FALSE(has(r.err, "[text-glyph]")) << r.err;
        EXPECT_FALSE(has(drawn, "\xEF\xBF\xBD")) << drawn;
        for (const Sequence *q : run.sequences) {
            SCOPED_TRACE(q->name);
            for (const auto &call : run.field->calls) EXPECT_TRUE(has(c, call.first + typed(*q) + call.second)) << c;
            if (!run.field->config_key.empty()) {
                EXPECT_TRUE(has(read_file(run.dir + "/config.ini"), run.field->config_key + typed(*q) + "\n"));
            }
            EXPECT_TRUE(one_glyph_between(drawn, q->before, q->after)) << drawn;
        }
        remove_tree(run.dir);
    }
}

// A sequence left unfinished where the input ends goes as it was typed, as
// a plain text field sends it: the black flag with its open tags (drawn as
// the flag alone), and nothing sent or drawn as U+FFFD. The input ends with
// Return in the server chat, with Tab to the next field in Join Direct, and
// with a click on Save for the name.
TEST_F(NetplayRun, ASequenceLeftUnfinishedGoesWithoutWhatNoGlyphHolds) {
    const std::string flag = "\xF0\x9F\x8F\xB4", tag_g = "\xF3\xA0\x81\xA7", tag_b = "\xF3\xA0\x81\xA2";
    const std::string unfinished = flag + ";key:g;text:" + tag_g + ";key:b;text:" + tag_b, kept = flag + tag_g + tag_b;
    struct Row {
        const char *ending;
        std::string scenario, script, call;
    } rows[] = {
        {"Return", "connect=0\n",
         std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:Bo;wait:1;click:585,491;wait:3;click:500,745;" +
             "wait:1;text:qk" + unfinished + ";wait:2;key:Return;wait:3",
         "server_chat_send(\"qk" + kept + "\")\n"},
        {"Tab", "default_name=Ann\n",
         "wait:2;view:netplay_mode;wait:3;click:234,276;wait:4;click:981,819;wait:3;click:454,575;wait:1;key:Tab;"
         "wait:1;text:qm" + unfinished + ";wait:2;key:Tab;wait:1;text:7790;wait:1;click:520,617;wait:3",
         "join_lobby(\"lan:qm" + kept + ":7790\", "},
        {"a click", "connect=0\n",
         std::string("wait:2;") + kToOnline + ";click:550,449;wait:1;text:qn" + unfinished + ";wait:2;click:585,491;wait:3",
         "set_player_name(\"qn" + kept + "\")\n"},
    };
    // Each row in a folder of its own, all made before the first start; the
    // rows run side by side.
    std::vector<std::string> dirs, exes;
    for (size_t i = 0; i < std::size(rows); i++) {
        dirs.push_back(make_temp_dir("talvex_netplayrun_"));
        exes.push_back(copy_program(test_host(), dirs.back()));
        ASSERT_FALSE(exes.back().empty());
    }
    std::vector<RunResult> results(std::size(rows));
    run_side_by_side(std::size(rows), [&](size_t i) {
        results[i] = launch_in(dirs[i], exes[i], rows[i].script + ";quit", rows[i].scenario,
                               {"TALVEX_TEST_TEXT_GLYPHS=1", "TALVEX_TEST_TEXT_LOG=" + dirs[i] + "/drawn"});
    });
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].ending);
        const RunResult &r = results[i];
        const std::string c = read_file(dirs[i] + "/scenario.calls"), drawn = read_file(dirs[i] + "/drawn");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(c, rows[i].call)) << c;
        EXPECT_FALSE(has(r.err, "[text-glyph]")) << r.err;
        EXPECT_FALSE(has(drawn, "\xEF\xBF\xBD")) << drawn;
        remove_tree(dirs[i]);
    }
}

TEST_F(NetplayRun, ASettledLaunchStartsTheGameOnlyWithAVerifiedRom) {
    remember_rom();
    const std::string scenario = "default_name=Ann\nconnect=0\nlaunch=1|4242@3\n";
    RunResult r = launch("wait:2;view:netplay;wait:10;quit", scenario, {"TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string c = calls();
    EXPECT_TRUE(has(c, "get_launch\n")) << c;
    EXPECT_EQ(count_of(c, "finish_launch\n"), 1u) << c;
    EXPECT_TRUE(has(r.err, "launcher: action=0 rom=" + dir_ + "/game.sfc\n")) << r.err;

    remove_tree(dir_ + "/rom.cfg");
    r = launch("wait:2;view:netplay;wait:10;quit", scenario, {"TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(count_of(r.err, "netplay: launch refused: no verified ROM selected\n"), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: action=1")) << r.err;
    EXPECT_EQ(count_of(calls(), "finish_launch\n"), 1u) << calls();
}

// A settled match with no game to play: the refusal says it was a match.
TEST_F(NetplayRun, AMatchWithoutAGameIsRefusedAsAMatch) {
    write_file(dir_ + "/match.rec", "{\"match\":1}");
    RunResult r = launch("quit", "launch=1|4242\n", {"RECOMP_NETPLAY_LAUNCH=" + dir_ + "/match.rec"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "launcher: LAUNCH returned without a ROM path (netplay match); refusing to fall back to "
                           "a file picker\n"))
        << r.err;
}

TEST_F(NetplayRun, ALaunchRecordIsHandedToTheProvider) {
    remember_rom();
    write_file(dir_ + "/match.rec", "{\"match\":1}");
    RunResult r = launch("quit", "launch=1|4242\n", {"RECOMP_NETPLAY_LAUNCH=" + dir_ + "/match.rec", "TALVEX_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "netplay handoff: " + dir_ + "/match.rec -> session 4242, slot 1\n")) << r.err;
    EXPECT_EQ(read_file(dir_ + "/match.rec.status"), "{\"ok\":true}\n");
    std::string c = calls();
    EXPECT_TRUE(has(c, "accept_launch_record(\"{\"match\":1}\")\nget_launch\nfinish_launch\n")) << c;

    // A record the provider refuses ends the run with its reason.
    write_file(dir_ + "/match.rec", "{\"match\":2}");
    r = launch("quit", "launch=1|4242\nrecord=-1\n", {"RECOMP_NETPLAY_LAUNCH=" + dir_ + "/match.rec"});
    EXPECT_TRUE(has(r.err, "netplay handoff: the game refused the launch record\n")) << r.err;
    EXPECT_EQ(read_file(dir_ + "/match.rec.status"), "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");
}

}  // namespace
