// The launcher's six text fields given real key presses, pastes, pad events
// and pointer moves between the pieces of emoji sequences, end to end: the
// test host with the fake lobby provider, driven by the launcher's debug
// script (one command a frame; "chord:" holds modifiers over a key, "clip:"
// fills the clipboard as another program's copy does). What each field
// sends (the provider's call), saves (config.ini, for the player name) and
// shows (the texts drawn, TALVEX_TEST_TEXT_LOG) is what a plain text field
// holds after the same keys, and no code point typed becomes U+FFFD.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "launcher/core/emoji.h"
#include "support/netplay_run_fixture.h"
#include "support/spawn.h"
#include "support/typing_model.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kToOnline = "view:netplay_mode;click:678,276;wait:2";
const std::string kToName = std::string(kToOnline) + ";click:550,449";
const std::string kToJoinDirect = "click:234,276;wait:2;click:981,819;wait:1;click:454,575;key:Tab;wait:1";
const std::string kHost = "default_name=Ann\nconnect=0\ninterface=192.168.7.2|eth0\n";

// A field, the script to it (ending with the field taking keys) and from
// it to the call that sends its text, and the call around the text. Each
// command runs at the end of a frame and its events reach the next one;
// the waits are the frames a page takes to open or to move the keyboard.
struct Field {
    const char *name;
    std::string scenario, focus, send;
    std::string before, after;  // around the field's text in the provider's calls
    std::string config_key;     // config.ini's line that keeps the text, or empty
    std::string had;            // the field's text when the player comes to it
    size_t room;                // bytes of plain text the field shows and keeps, terminator included
    bool rom;                   // the lobby room asks for a remembered ROM
    bool chat;                  // takes the keyboard again once it sent its text
    std::string next;           // to the next field, typed in the same start and sent with this one
    bool tabbed = false;        // reached by Tab, which selects the text it had
    // A chat whose typings go on in the starts that end with this field of
    // the list (its send then `from`, the way to the chat), as far as the
    // script holds them; -1: none.
    int continues = -1;
    std::string from = "";
};

const std::vector<Field> &fields() {
    static const std::vector<Field> all = {
        // Its Save, then Back and LAN mode's Join Direct with the name
        // saved (the launcher keeps it in config.ini when it quits).
        {"player name", "connect=0\n", kToName, ";click:585,491;wait:1", "set_player_name(\"", "\")\n",
         "PlayerName = ", "", 64, false, false, ";click:585,491;wait:1;click:1020,47;wait:1;" + kToJoinDirect},
        // LAN mode; Join Direct's password field, then Tab round to the
        // address. Typed after the player name where the name has a typing
        // of the same row.
        {"Join Direct address", "default_name=Ann\n", "view:netplay_mode;" + kToJoinDirect,
         ";key:Tab;wait:1;text:7790;click:520,617;wait:1", "join_lobby(\"lan:",
         ":7790\", \"\", \"0.0.0.0:", "", "127.0.0.1", 64, false, false, "", true},
        // After a start's player name, or with a name of its own.
        {"server chat", "connect=0\n", kToName + ";text:Bo;click:585,491;wait:1;click:500,745",
         ";key:Return;wait:1", "server_chat_send(\"", "\")\n", "", "", 256, false, true, "", false, 0,
         "click:500,745"},
        {"lobby name", kHost, std::string(kToOnline) + ";click:119,819;wait:1;click:700,326",
         ";click:524,614;wait:1", "create_lobby(\"", "\", \"192.168.7.2:", "", "Ann's Lobby", 96, false, false,
         ";click:528,572"},
        // Typed after the lobby name, in its start.
        {"lobby password", kHost, "", ";click:524,614;wait:1", "\", \"", "\", {PlayerName \"Ann\"}", "", "", 64,
         false, false},
        // In the room the lobby's name and password made, or in a room
        // of its own.
        {"lobby chat", "default_name=Ann\nin_lobby=1\nis_host=1\nroom_max_players=2\nroom_member=Ann|0|-1|1|1|1|0\n",
         "wait:1;click:845,745", ";key:Return;wait:1", "lobby_chat_send(\"", "\")\n", "", "", 256,
         true, true, "", false, 4, "click:845,745"},
    };
    return all;
}

// The field's text as drawn, with '#' for each colour glyph and each code
// of its own (a private-use character). A password field draws the same
// text with a font whose every glyph is '*'.
std::string glyphs_marked(const std::string &line);
std::string drawn_form(const std::string &text) {
    std::vector<char> encoded(text.size() + 1);
    encode_emoji_text(text.c_str(), encoded.data(), encoded.size());
    return glyphs_marked(encoded.data());
}

// A drawn line with '#' for each private-use character (U+E000 to U+F8FF).
std::string glyphs_marked(const std::string &line) {
    std::string out;
    for (size_t at = 0; at < line.size();) {
        const unsigned char c = (unsigned char)line[at], d = at + 1 < line.size() ? (unsigned char)line[at + 1] : 0;
        if (at + 2 < line.size() && (c == 0xEE || (c == 0xEF && d <= 0xA3))) {
            out += '#';
            at += 3;
        } else {
            out += line[at++];
        }
    }
    return out;
}

bool shown_in(const std::string &drawn, const std::string &form) {
    for (size_t at = 0; at < drawn.size();) {
        size_t end = drawn.find('\n', at);
        if (end == std::string::npos) end = drawn.size();
        if (glyphs_marked(drawn.substr(at, end - at)) == form) return true;
        at = end + 1;
    }
    return false;
}

// What a field is given and then sends: the steps, and the text a plain
// field holds after them.
struct Typing {
    std::string what;
    TypingCase steps;
    std::string expected;
};

// One start of the test host: a field given one typing, a chat several
// (each sent with Return, after which the chat takes the keyboard again),
// the player name and then the Join Direct address one each, or the
// lobby's name and then its password one each; a start of the player name
// alone goes on to the server chat, one of the lobby's to the lobby chat.
struct Start {
    struct Entry {
        const Field *field;
        Typing typing;
    };
    std::vector<Entry> entries;
    std::string dir, exe;
    NetplayRunResult result;

    std::string script() const {
        std::string out = entries.front().field->focus;
        for (size_t i = 0; i < entries.size(); i++) {
            const Field *f = entries[i].field;
            out += ';';
            out += typing_case_script(entries[i].typing.steps);
            const Field *g = i + 1 < entries.size() ? entries[i + 1].field : f;
            if (g == f) out += f->send;
            else if (g->continues >= 0 && &fields()[g->continues] == f) out += f->send + ";" + g->from;
            else out += f->next;
        }
        return out + ";quit";
    }
    bool needs_rom() const {
        return std::any_of(entries.begin(), entries.end(), [](const Entry &e) { return e.field->rom; });
    }
};

// Whether the debug script holds the whole script: 64 commands of 2047
// bytes in all.
bool fits_one_script(const std::string &script) {
    return (size_t)std::count(script.begin(), script.end(), ';') + 1 <= 64 && script.size() <= 2047;
}

// Each field's typings grouped into starts: one each, in a chat as many as
// one script holds, and a field that goes on to the next (the player name,
// the lobby's name) with the next one's typing of the same row; the next
// one's typings past the first field's start with it.
std::vector<Start> starts_for(const std::vector<std::vector<Typing>> &typings) {
    std::vector<Start> starts;
    const std::vector<Field> &all = fields();
    for (size_t i = 0; i < all.size(); i++) {
        const Field &f = all[i];
        if (i > 0 && !all[i - 1].next.empty()) continue;
        size_t n = 0;
        if (f.continues >= 0) {
            // One typing a start in turn, in every start that ends with
            // the field it continues, while the scripts hold them.
            for (bool added = true; added && n < typings[i].size();) {
                added = false;
                for (Start &s : starts) {
                    const Field *last = s.entries.back().field;
                    if (n == typings[i].size() || (last != &all[f.continues] && last != &f)) continue;
                    Start joined = s;
                    joined.entries.push_back({&f, typings[i][n]});
                    if (!fits_one_script(joined.script())) continue;
                    s = joined;
                    n++;
                    added = true;
                }
            }
        }
        const size_t count = f.next.empty() ? typings[i].size() : std::max(typings[i].size(), typings[i + 1].size());
        for (; n < count; n++) {
            Start one{{}, "", "", {}};
            if (n < typings[i].size()) one.entries.push_back({&f, typings[i][n]});
            if (!f.next.empty() && n < typings[i + 1].size()) one.entries.push_back({&all[i + 1], typings[i + 1][n]});
            if (f.chat && !starts.empty() && starts.back().entries.front().field == &f) {
                Start joined = starts.back();
                joined.entries.push_back(one.entries.front());
                if (fits_one_script(joined.script())) {
                    starts.back() = joined;
                    continue;
                }
            }
            starts.push_back(one);
        }
    }
    return starts;
}

class LauncherTextKeysRun : public NetplayRunFixture {
protected:
    void SetUp() override {
        NetplayRunFixture::SetUp();
        // The test's own emoji list tells which sequences the font draws
        // as one glyph, for the drawn form.
        emoji_reset_for_test();
        emoji_set_size_for_test(18);
    }
    void TearDown() override {
        emoji_reset_for_test();
        NetplayRunFixture::TearDown();
    }

    // Runs the starts, a few side by side, and checks each typing.
    void run_and_check(std::vector<Start> &starts) {
        for (Start &s : starts) {
            s.dir = make_temp_dir("talvex_textkeys_");
            s.exe = copy_program(test_host(), s.dir);
            ASSERT_FALSE(s.exe.empty());
            if (s.needs_rom()) remember_rom_in(s.dir);
        }
        // Eleven at a time (half the repro table's starts, so it runs in two
        // rounds), so that a busy machine is not handed all of them: each
        // row takes the next start as soon as its own ends, the longest
        // scripts first.
        std::vector<Start *> order;
        for (Start &s : starts) order.push_back(&s);
        std::stable_sort(order.begin(), order.end(), [](const Start *a, const Start *b) {
            return a->script().size() > b->script().size();
        });
        std::atomic<size_t> taken{0};
        run_side_by_side(std::min<size_t>(11, order.size()), [&](size_t) {
            for (size_t k; (k = taken++) < order.size();) {
                Start &s = *order[k];
                s.result = launch_in(s.dir, s.exe, s.script(), s.entries.front().field->scenario,
                                     {"TALVEX_TEST_TEXT_GLYPHS=1", "TALVEX_TEST_TEXT_LOG=" + s.dir + "/drawn", kNoPictureEnv});
            }
        });
        for (Start &s : starts) {
            const std::string c = read_file(s.dir + "/scenario.calls"), drawn = read_file(s.dir + "/drawn");
            EXPECT_EQ(s.result.status, 0) << s.result.err;
            EXPECT_FALSE(has(s.result.err, "[text-glyph]")) << s.result.err;
            EXPECT_FALSE(has(drawn, "\xEF\xBF\xBD")) << drawn;
            for (const Start::Entry &e : s.entries) {
                const Field &f = *e.field;
                const Typing &t = e.typing;
                SCOPED_TRACE(std::string(f.name) + ": " + t.what + "\n  " +
                             typing_case_describe(t.steps, t.steps.steps.size()));
                EXPECT_TRUE(has(c, f.before + t.expected + f.after))
                    << "expected " << typing_describe(t.expected) << "\n" << c;
                if (!f.config_key.empty()) {
                    EXPECT_TRUE(has(read_file(s.dir + "/config.ini"), f.config_key + t.expected + "\n"))
                        << read_file(s.dir + "/config.ini");
                }
                const std::string form = drawn_form(t.expected);
                EXPECT_TRUE(shown_in(drawn, form)) << "shown as " << form << "\n" << drawn;
            }
            remove_tree(s.dir);
        }
    }
};

std::string codes(std::initializer_list<uint32_t> list) {
    std::string out;
    for (uint32_t c : list) {
        char buf[4];
        out.append(buf, utf8_encode_one(c, buf, sizeof buf));
    }
    return out;
}

const std::string kBlackFlag = codes({0x1F3F4});
const std::vector<std::string> kScotlandTags = {codes({0xE0067}), codes({0xE0062}), codes({0xE0073}),
                                                codes({0xE0063}), codes({0xE0074}), codes({0xE007F})};
const std::string kScotland = kBlackFlag + codes({0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F});

TypingStep text(const std::string &t) {
    TypingStep s;
    s.kind = TypingStep::Text;
    s.text = t;
    return s;
}
TypingStep key(SDL_Keycode k, Uint16 modifiers = 0) {
    TypingStep s;
    s.kind = TypingStep::Key;
    s.key = k;
    s.modifiers = modifiers;
    return s;
}
TypingStep paste(const std::string &t) {
    TypingStep s;
    s.kind = TypingStep::Paste;
    s.text = t;
    s.key = SDLK_v;
    s.modifiers = KMOD_LCTRL;
    return s;
}
// The step, coming in the same frame as the one before it.
TypingStep with(TypingStep s) {
    s.same_frame = true;
    return s;
}
// A small stick move, or with a button number that button's press.
TypingStep pad(int value, int button = -1) {
    TypingStep s;
    s.kind = TypingStep::Pad;
    s.value = value;
    s.button = button;
    return s;
}

struct Row {
    const char *what;
    std::vector<TypingStep> steps;
    std::string expected;  // in an empty field
    bool every_field = false;  // a row for all six fields (else the chats and the player name)
};

std::vector<Row> repro_rows() {
    // Scotland's tags typed one a step, with `between` before each.
    auto tags = [](std::vector<TypingStep> steps, const std::vector<TypingStep> &between) {
        for (const std::string &tag : kScotlandTags) {
            steps.insert(steps.end(), between.begin(), between.end());
            steps.push_back(text(tag));
        }
        return steps;
    };
    const std::string pj = codes({0x1F1F5, 0x1F1EF}), aa = codes({0x1F1E6, 0x1F1E6});
    std::vector<TypingStep> pad_between = tags({text("qi" + kBlackFlag)}, {pad(1800), pad(0, 0)});
    pad_between.push_back(text("jq"));
    std::vector<TypingStep> flag_went = tags({text("qm" + kBlackFlag), key(SDLK_LEFT), key(SDLK_RIGHT)}, {});
    flag_went.push_back(text("nq"));
    std::vector<TypingStep> paste_two = {text("qu"), paste(kBlackFlag + kScotlandTags[0] + kScotlandTags[1])};
    for (size_t i = 2; i < kScotlandTags.size(); i++) paste_two.push_back(text(kScotlandTags[i]));
    paste_two.push_back(text("vq"));
    std::vector<TypingStep> paste_flag = tags({text("qw"), paste(kBlackFlag)}, {});
    paste_flag.push_back(text("yq"));
    return {
        // A black flag typed alone is whole, and the keys act on it.
        {"flag, Backspace", {text("qab" + kBlackFlag), key(SDLK_BACKSPACE), text("q")}, "qabq", true},
        {"flag, Left", {text("qab" + kBlackFlag), key(SDLK_LEFT), text("x")}, "qabx" + kBlackFlag, true},
        {"flag, Home", {text("qab" + kBlackFlag), key(SDLK_HOME), text("x")}, "xqab" + kBlackFlag, true},
        {"flag, Shift+Home", {text("qab" + kBlackFlag), key(SDLK_HOME, KMOD_LSHIFT), text("x")}, "x", true},
        {"flag, Ctrl+V", {text("qab" + kBlackFlag), paste("cd")}, "qab" + kBlackFlag + "cd", true},
        {"flag, Left, Delete", {text("qab" + kBlackFlag), key(SDLK_LEFT), key(SDLK_DELETE), text("w")}, "qabw", true},
        {"flag, Ctrl+A", {text("qab" + kBlackFlag), key(SDLK_a, KMOD_LCTRL), text("y")}, "y", true},
        // Pad events between the pieces of a flag.
        {"Scotland with the stick moved and a button pressed between its pieces", pad_between, "qi" + kScotland + "jq"},
        {"Scotland's tags after Left and Right over its flag", flag_went, "qm" + kScotland + "nq"},
        // Regional indicators that name no country.
        {"P J typed", {text("qp" + pj + "r")}, "qp" + pj + "r"},
        {"A A typed", {text("qa" + aa + "r")}, "qa" + aa + "r"},
        {"P J pasted", {paste("qs" + pj + "r")}, "qs" + pj + "r"},
        {"J, Left, P", {text("qt" + codes({0x1F1EF})), key(SDLK_LEFT), text(codes({0x1F1F5})), key(SDLK_END),
                        text("r")}, "qt" + pj + "r"},
        // A paste that ends inside a sequence, the rest typed.
        {"flag and two tags pasted, the rest typed", paste_two, "qu" + kScotland + "vq"},
        {"flag pasted, the tags typed", paste_flag, "qw" + kScotland + "yq"},
        // Keys that come in one frame act once each, in their order.
        {"x, y, Backspace, b, q in one frame",
         {text("qa"), text("x"), with(text("y")), with(key(SDLK_BACKSPACE)), with(text("b")), with(text("q"))},
         "qaxbq"},
        {"Backspace, Backspace in one frame", {text("qabc"), key(SDLK_BACKSPACE), with(key(SDLK_BACKSPACE)), text("q")},
         "qaq"},
        {"Left, b in one frame", {text("qac"), key(SDLK_LEFT), with(text("b"))}, "qabc"},
        {"J, then Left and P in one frame",
         {text("qt" + codes({0x1F1EF})), key(SDLK_LEFT), with(text(codes({0x1F1F5}))), key(SDLK_END), text("r")},
         "qt" + pj + "r"},
        // Letters above U+FFFF that are no emoji are kept and shown.
        {"bold A typed with its neighbours", {text("q" + codes({0x1D400}) + "r")}, "q" + codes({0x1D400}) + "r", true},
        {"bold A typed alone, Left, x", {text("q"), text(codes({0x1D400})), key(SDLK_LEFT), text("x")},
         "qx" + codes({0x1D400}), true},
        {"rare ideographs and historic letters",
         {text("q" + codes({0x20000, 0x2A6D6})), text(codes({0x10330, 0x10000})), text("r")},
         "q" + codes({0x20000, 0x2A6D6, 0x10330, 0x10000}) + "r", true},
    };
}

// The rows of the black flag typed alone and of letters above U+FFFF in
// every field; the other rows in the chats and the player name, which is
// saved as well.
TEST_F(LauncherTextKeysRun, EveryFieldTakesTheKeysOnTheTextItShows) {
    std::vector<std::vector<Typing>> typings;
    for (const Field &f : fields()) {
        typings.emplace_back();
        for (const Row &row : repro_rows()) {
            if (!row.every_field && !f.chat && f.config_key.empty()) continue;
            // In a field with a text of its own the keys act on it too
            // (Home goes before it): the plain field's text is then the
            // model's.
            TypingModel model(f.had, f.tabbed);
            for (const TypingStep &s : row.steps) model.apply(s);
            if (f.had.empty()) {
                EXPECT_EQ(model.text(), row.expected) << row.what;
            }
            typings.back().push_back(Typing{row.what, {row.steps}, model.text()});
        }
    }
    std::vector<Start> starts = starts_for(typings);
    run_and_check(starts);
}

// Generated cases through the real window, one start each: a few in CI
// (the in-process test, launcher_text_typing_test.cpp, runs the same
// generator many times); TALVEX_GEN_WINDOW_CASES and TALVEX_GEN_SEED ask
// for more or for one seed.
TEST_F(LauncherTextKeysRun, GeneratedTypingInEveryFieldIsAPlainFieldsTyping) {
    const size_t cases = typing_count_from_env("TALVEX_GEN_WINDOW_CASES", 1);
    const uint64_t seed = typing_count_from_env("TALVEX_GEN_SEED", std::random_device{}());
    std::printf("[typing] seed %llu, %zu window cases per field (TALVEX_GEN_SEED, TALVEX_GEN_WINDOW_CASES)\n",
                (unsigned long long)seed, cases);
    std::mt19937_64 random(seed);
    std::vector<std::vector<Typing>> typings;
    for (const Field &f : fields()) {
        typings.emplace_back();
        for (size_t n = 0; n < cases; n++) {
            // The script holds 64 commands: the way to the field (up to
            // 12), 16 steps (a paste takes two) or twice 10 in the lobby's
            // two fields, a last letter (room kept for it) so that no field
            // is sent empty, and the way to the call (up to 8).
            const bool paired = !f.next.empty() || f.focus.empty();
            Typing t{"case " + std::to_string(n) + " of seed " + std::to_string(seed),
                     typing_case_generate(random, f.room - 1, f.had, paired ? 10 : 16), ""};
            t.steps.steps.push_back(text("z"));
            TypingModel model(f.had, f.tabbed);
            for (const TypingStep &s : t.steps.steps) model.apply(s);
            t.expected = model.text();
            typings.back().push_back(t);
        }
    }
    std::vector<Start> starts = starts_for(typings);
    run_and_check(starts);
}

}  // namespace
