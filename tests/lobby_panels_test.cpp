// The lobby room's settings and mods panels in process: the room address
// split, the room and match-settings panels, the "Lobby Mods" dialog and
// the "Mod files needed" modal over the fake lobby provider and a small
// mod provider of the test's own.
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "launcher/core/file_browser.h"
#include "launcher/core/system_profile.h"
#include "launcher/netplay/lobby_panels.h"
#include "support/netplay_page_fixture.h"
#include "support/setup_tree.h"

namespace {

// --- A mod catalogue: features with file slots ---

struct LocalFeature {
    // The braces zero the whole record, so a feature made by add starts switched off,
    // unrestricted, without options and without a package name or version until a test fills those
    // in.
    ModFeatureInfo info{};
    // m_resource_count reports the size of this vector, so a test adds or drops a file slot just
    // by changing the vector.
    std::vector<ModResourceInfo> slots;
    // The table has no call that counts options. A test that fills this vector must also set
    // info.option_count to the same number, as the feature row test does.
    std::vector<ModOptionInfo> options;
};

// The state behind a mod provider table. The m_ functions below get it back from the table's
// context pointer, read the features a test added and write the changes asked of them to the log.
// After wire has run, the table points at this very object, so a copied or reassigned LocalMods
// has to be wired again.
struct LocalMods {
    std::vector<LocalFeature> features;
    // One line for each call that enables a feature, sets an option or sets a path. Queries are
    // not logged, so a test can require exactly one entry after a click however many frames were
    // drawn.
    std::vector<std::string> log;
    ModProvider table{};
    bool refuse = false;  // feature_enable and feature_set_option answer 0
    std::string error;    // the provider's error text (empty: none)

    // Both ids must match, since two packages may use the same feature id. The pointer goes into
    // the features vector and is good only until the next add.
    LocalFeature *find(const char *package, const char *feature) {
        for (LocalFeature &f : features)
            if (!std::strcmp(f.info.package_id, package) && !std::strcmp(f.info.feature_id, feature)) return &f;
        return nullptr;
    }
    // Returns the stored element, so a test can go on filling it in. A later add may move the
    // vector's storage, so finish with one reference before adding the next feature.
    LocalFeature &add(const char *package, const char *feature, const char *name) {
        LocalFeature f;
        std::snprintf(f.info.package_id, sizeof f.info.package_id, "%s", package);
        std::snprintf(f.info.feature_id, sizeof f.info.feature_id, "%s", feature);
        std::snprintf(f.info.feature_name, sizeof f.info.feature_name, "%s", name);
        features.push_back(f);
        return features.back();
    }
};

LocalMods *mods(void *context) { return static_cast<LocalMods *>(context); }

int m_feature_count(void *c) { return (int)mods(c)->features.size(); }
int m_feature_get(void *c, int i, ModFeatureInfo *out) {
    LocalMods *m = mods(c);
    if (i < 0 || i >= (int)m->features.size()) return 0;
    *out = m->features[i].info;
    return 1;
}
// The request is logged before the refusal is looked at, so a refused switch still leaves its
// entry in the log. Only an accepted one changes info.enabled, which the panel reads back on its
// next frame.
int m_feature_enable(void *c, const char *p, const char *f, int on) {
    LocalMods *m = mods(c);
    m->log.push_back(std::string("enable ") + p + "/" + f + " " + std::to_string(on));
    LocalFeature *x = m->find(p, f);
    if (!x || m->refuse) return 0;
    x->info.enabled = on;
    return 1;
}
int m_option_get(void *c, const char *p, const char *f, int i, ModOptionInfo *out) {
    LocalFeature *x = mods(c)->find(p, f);
    if (!x || i < 0 || i >= (int)x->options.size()) return 0;
    *out = x->options[i];
    return 1;
}
// Logs the value but does not store it, so m_option_get goes on answering the old one. A check box
// whose option holds "false" therefore asks for "true" on each click, however often a test repeats
// it.
int m_set_option(void *c, const char *p, const char *f, const char *id, const char *value) {
    LocalMods *m = mods(c);
    m->log.push_back(std::string("option ") + p + "/" + f + " " + id + "=" + value);
    return m->refuse ? 0 : 1;
}
// An empty error becomes null, which is how the tests reach the panel's general text, "The mod
// operation failed." Otherwise the pointer is into the string itself and lasts until a test
// assigns a new error.
const char *m_error(void *c) { return mods(c)->error.empty() ? nullptr : mods(c)->error.c_str(); }
int m_resource_count(void *c, const char *p, const char *f) {
    LocalFeature *x = mods(c)->find(p, f);
    return x ? (int)x->slots.size() : 0;
}
int m_resource_get(void *c, const char *p, const char *f, int i, ModResourceInfo *out) {
    LocalFeature *x = mods(c)->find(p, f);
    if (!x || i < 0 || i >= (int)x->slots.size()) return 0;
    *out = x->slots[i];
    return 1;
}
// Records the choice and leaves the slot as it was. A test that wants a slot to count as filled
// sets its verdict itself.
int m_resource_set_path(void *c, const char *p, const char *f, const char *id, const char *path) {
    mods(c)->log.push_back(std::string("path ") + p + "/" + f + " " + id + "=" + path);
    return 1;
}

// Fills in the callbacks the panels use here; entries not named stay null from the table's
// initialiser. The context is the address of m, so m must outlive each model whose mod_provider
// points at its table.
void wire(LocalMods &m) {
    m.table.context = &m;
    m.table.feature_count = m_feature_count;
    m.table.feature_get = m_feature_get;
    m.table.feature_enable = m_feature_enable;
    m.table.feature_resource_count = m_resource_count;
    m.table.feature_resource_get = m_resource_get;
    m.table.feature_resource_set_path = m_resource_set_path;
    m.table.feature_option_get = m_option_get;
    m.table.feature_set_option = m_set_option;
    m.table.error = m_error;
}

const SystemProfile *profile_named(const char *id) {
    for (const SystemProfile &p : system_profiles)
        if (!std::strcmp(p.id, id)) return &p;
    return nullptr;
}

// Counts matches that do not overlap, because the search resumes behind the last one: "aa" is
// found twice in "aaaa". The part must not be empty, or the search would not move on.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// The verdict stays 0 from the initialiser, which the panels take as a file not yet selected.
// Setting it to 1 later marks the slot as filled.
ModResourceInfo required_slot(const char *id, const char *label) {
    ModResourceInfo r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    r.required = 1;
    return r;
}

// Puts a model, the fake lobby provider and the local mod provider together, and adds helpers that
// draw a panel, read its text and find its items by ImGui id. The usual order in a test is build,
// then settled to get the windows laid out, then a click, then a look at the model, the provider's
// calls or the log.
class LobbyPanels : public NetplayPageFixture {
protected:
    // May run several times in one test, once for each scenario. It wires mods_ again but does not
    // empty it, so features, log entries and the refuse flag last from one build to the next
    // unless the test resets them.
    void build(const std::string &scenario) {
        build_model(scenario, "Ann");
        wire(mods_);
        model_->mod_provider = &mods_.table;
    }
    const NetplayProvider *np() const { return model_->netplay_provider; }

    // What the room page's "Lobby Settings" modal draws.
    void draw_settings(bool is_host) {
        draw_lobby_room_address(model_.get(), &theme_, np());
        draw_lobby_match_settings(model_.get(), &theme_, np(), is_host);
    }
    // One frame's texts, modals and tooltips included: ImGui ends any log
    // when a modal or tooltip window ends, and only a file log keeps what
    // it wrote by then.
    std::string logged(const std::function<void()> &draw) {
        std::string path = dir_ + "/frame.log";
        // ImGui opens a log file for appending. Without this removal the result would also hold
        // the text of earlier frames, and the checks that a text is absent would fail.
        std::remove(path.c_str());
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::LogToFile(-1, path.c_str());
        draw();
        // If a modal or tooltip has already ended the log, there is nothing left to close. Text
        // that draw writes after such a window is not in the result. The log has to be finished
        // before read_file, so that all of its text has reached the file.
        if (GImGui->LogEnabled) ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return read_file(path);
    }
    // The first frame lets ImGui open popups, size new windows and work out what the mouse is
    // over, which it does from the previous frame's layout. The second frame is the one whose text
    // is returned.
    std::string settled(const std::function<void()> &draw) {
        frame(draw);
        return logged(draw);
    }
    // Moves the mouse over the page until the item with this id is hovered.
    bool locate(const std::function<void()> &draw, ImGuiID id, ImVec2 *at) {
        // Tries points 20 pixels apart across and 5 down, drawing a frame at each, so an item must
        // be at least that large to be sure of a hit. The mouse stays on the point found, and at
        // is left untouched when nothing matches.
        for (float y = 2; y < 300; y += 5)
            for (float x = 2; x < 700; x += 20) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame(draw);
                if (GImGui->HoveredId == id) {
                    *at = ImVec2(x, y);
                    return true;
                }
            }
        return false;
    }
    // Moves the mouse down a window's column at `x` until the item with this
    // id is hovered.
    bool find_in(const std::function<void()> &draw, const char *window, ImGuiID id, float x, ImVec2 *at) {
        // The window must have been drawn already, because its position and size set the range of
        // the search. The caller picks an x that lies inside the item, as only y is varied, in
        // steps of 3 pixels.
        ImGuiWindow *w = window_named(window);
        if (!w) return false;
        for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frame(draw);
            if (GImGui->HoveredId == id) {
                *at = ImVec2(x, y);
                return true;
            }
        }
        return false;
    }
    // The id of an item labelled `label` directly in a window (ids pushed
    // in between given as `scope`, outermost first).
    static ImGuiID item_id(ImGuiWindow *w, std::initializer_list<const char *> scope, const char *label) {
        // Repeats ImGui's own id chain: each hash is the seed of the next, starting from the
        // window's id. It covers scopes pushed as strings; a scope pushed as a number is hashed
        // from its bytes instead, as the option row test does by hand.
        ImGuiID seed = w->ID;
        for (const char *s : scope) seed = ImHashStr(s, 0, seed);
        return ImHashStr(label, 0, seed);
    }
    void type(const char *text, const std::function<void()> &draw) {
        // Each character gets a frame of its own, so the field sees every intermediate value as it
        // would from a keyboard. Typing "14" passes through "1" first.
        for (const char *c = text; *c; c++) {
            ImGui::GetIO().AddInputCharacter((unsigned)*c);
            frame(draw);
        }
    }
    // A child window's full name holds its parent's name as well as its own, hence the search for
    // a part. The first match wins: "Lobby Mods" is part of the names of both the modal and its
    // list, and ImGui keeps a parent ahead of its children. Windows not drawn of late are inactive
    // and skipped, so a closed popup gives null.
    ImGuiWindow *window_named(const char *part) {
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part)) return w;
        return nullptr;
    }
    // The centre of a modal's last button row at `x` from its left edge.
    ImVec2 modal_bottom_button(const char *title, float x) {
        ImGuiWindow *w = ImGui::FindWindowByName(title);
        // The point lies outside the display, so a click there hits nothing and the test fails at
        // its next check rather than on a null pointer.
        if (!w) return ImVec2(-1, -1);
        const ImGuiStyle &style = ImGui::GetStyle();
        return ImVec2(w->Pos.x + style.WindowPadding.x + x,
                      w->Pos.y + w->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    }

    // Clicks the check box of the first feature in the host's list.
    void click_first_feature(const std::function<void()> &draw) {
        ImGuiWindow *list = window_named("##lobby_mod_list");
        // A failed assertion here leaves only this helper. The calling test goes on and fails at
        // its own checks.
        ASSERT_NE(list, nullptr);
        float box = ImGui::GetFrameHeight();
        // The box is a square one frame height wide at the top left of the list's contents. With a
        // frame height of 20 the click lands 10 pixels in and 10 down.
        click(draw, ImVec2(list->DC.CursorStartPos.x + box * 0.5f, list->DC.CursorStartPos.y + box * 0.5f));
    }
    // A request a failed test left open must not reach the next test.
    void TearDown() override {
        // Finishing with null cancels the request. It has to come before the base class's
        // TearDown, because a cancelled request may still write its message to the model's status
        // text.
        if (browser_armed()) browser_finish(nullptr);
        NetplayPageFixture::TearDown();
    }

    LocalMods mods_;
};

// --- Room panel ---

TEST(LobbyRoomAddress, SplitsAtTheLastColon) {
    // Without a colon the whole text is the host and the port is 7777. With a colon the port is
    // what follows it, even if that is empty, so "host:" does not get the default. A long port is
    // cut to 15 characters: the 19 digits of the last case end at "123456789012345".
    struct Case {
        const char *address, *host, *port;
    } cases[] = {
        {"10.0.0.2:7790", "10.0.0.2", "7790"},
        {"10.0.0.2", "10.0.0.2", "7777"},
        {"", "", "7777"},
        {"[::1]:7000", "[::1]", "7000"},
        {"host:", "host", ""},
        {"a:b:9", "a:b", "9"},
        {"h:1234567890123456789", "h", "123456789012345"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        LobbyRoomAddress a = lobby_room_address_split(c.address);
        EXPECT_STREQ(a.host, c.host);
        EXPECT_STREQ(a.port, c.port);
    }
    // The split comes before the cut. The 80 characters of the host shrink to 63, yet the port
    // behind them is still found and stays "1". A null address gives the default port, just as an
    // empty one does.
    std::string long_host(80, 'x');
    LobbyRoomAddress a = lobby_room_address_split((long_host + ":1").c_str());
    EXPECT_EQ(std::string(a.host), long_host.substr(0, 63));
    EXPECT_STREQ(a.port, "1");
    EXPECT_STREQ(lobby_room_address_split(nullptr).port, "7777");
}

TEST_F(LobbyPanels, GuestInALanRoomSeesTheAddressAndTheHostsSettings) {
    build("delay=9\nprediction=13\n");
    model_->lan_room = 1;
    std::snprintf(model_->room_address, sizeof model_->room_address, "10.0.0.2:7790");
    auto draw = [&] { draw_settings(false); };
    // The footer's "Room Info" opens the modal twice.
    for (int opening = 0; opening < 2; opening++) {
        // Asks the panel to read the provider's values again, as a new opening of the modal does.
        // The 3 stored next stands for a stale value: finding 9 afterwards shows that the second
        // opening really read it anew.
        lobby_match_settings_reread();
        model_->input_delay = 3;
        std::string text = settled(draw);
        for (const char *part : {"ROOM", "LAN IP Address", "Port", "Public IP Address", "MATCH SETTINGS",
                                 " (set by the host)", "10.0.0.2", "7790", "Unavailable", "Manual Input Delay"})
            EXPECT_TRUE(has(text, part)) << part << "\n" << text;
        EXPECT_EQ(model_->input_delay, 9);
        EXPECT_EQ(model_->input_prediction, 13);
    }
    // get_public_ip answered 0 once; the run does not ask again.
    std::string calls = fake_netplay_calls();
    EXPECT_TRUE(has(calls, "get_public_ip #1")) << calls;
    EXPECT_FALSE(has(calls, "get_public_ip #2")) << calls;
    EXPECT_STREQ(model_->public_ip, "Unavailable");
}

TEST_F(LobbyPanels, OnlineRoomShowsTheServerAndTheRelay) {
    // A null relay means that the scenario sets none, and then the "Match Relay" row must be
    // missing altogether. The second scenario takes get_lobby_url out of the provider, so the
    // panel falls back to the words "lobby server". The row's label is spelled with capitals, so
    // the two checks cannot satisfy each other.
    struct Case {
        const char *scenario;
        const char *server, *relay;
    } cases[] = {
        {"lobby_url=wss://lobby.example\nrelay=relay 3 (fra)\npublic_ip=203.0.113.9\n", "wss://lobby.example",
         "relay 3 (fra)"},
        {"null=get_lobby_url\n", "lobby server", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build(c.scenario);
        std::string text = settled([&] { draw_settings(true); });
        EXPECT_TRUE(has(text, "Lobby Server")) << text;
        EXPECT_TRUE(has(text, c.server)) << text;
        EXPECT_EQ(has(text, "Match Relay"), c.relay != nullptr) << text;
        if (c.relay) {
            EXPECT_TRUE(has(text, c.relay)) << text;
        }
        EXPECT_FALSE(has(text, " (set by the host)")) << text;
        // An online room never asks for the public address.
        EXPECT_FALSE(has(fake_netplay_calls(), "get_public_ip")) << fake_netplay_calls();
    }
}

TEST_F(LobbyPanels, PublicAddressOfALanRoom) {
    build("public_ip=203.0.113.9\n");
    model_->lan_room = 1;
    // No port in the address, so the panel has to show the default 7777 that the split supplies.
    std::snprintf(model_->room_address, sizeof model_->room_address, "10.0.0.2");
    std::string text = settled([&] { draw_lobby_room_address(model_.get(), &theme_, np()); });
    EXPECT_TRUE(has(text, "203.0.113.9")) << text;
    EXPECT_TRUE(has(text, "7777")) << text;
    EXPECT_STREQ(model_->public_ip, "203.0.113.9");
}

// --- Match settings ---

TEST_F(LobbyPanels, HostsTypedDelayIsClampedAndSent) {
    build("is_host=1\n");
    model_->manual_delay = 1;
    lobby_match_settings_reread();
    ImGuiID field = 0;
    auto draw = [&] {
        draw_lobby_match_settings(model_.get(), &theme_, np(), true);
        // The number field has an empty label inside this pushed scope, so its id can be formed
        // only while the page window is current. That is why the draw function works it out
        // itself, and why one frame must run before field is passed to locate.
        ImGui::PushID("##lobby_input_delay");
        field = ImGui::GetID("");
        ImGui::PopID();
    };
    frame(draw);
    ImVec2 at;
    ASSERT_TRUE(locate(draw, field, &at));
    // The limits are 2 and 20, so "1" is stored as 2 and "25" as 20. The last case starts from a
    // field that holds 20 and passes through "1", which on its own would be raised to 2. It can
    // end at 14 only if typing replaces the old text and the clamp leaves the half-typed text
    // alone.
    struct Case {
        const char *typed;
        int stored;
        const char *sent;
    } cases[] = {
        {"1", 2, "set_input_delay(2)\n"}, {"25", 20, "set_input_delay(20)\n"}, {"14", 14, "set_input_delay(14)\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        click(draw, at);
        ASSERT_EQ(GImGui->ActiveId, field);
        type(c.typed, draw);
        EXPECT_EQ(model_->input_delay, c.stored);
        EXPECT_TRUE(has(fake_netplay_calls(), c.sent)) << fake_netplay_calls();
        // Leaving the field keeps the clamped value.
        click(draw, ImVec2(1000, 800));
        EXPECT_NE(GImGui->ActiveId, field);
        EXPECT_EQ(model_->input_delay, c.stored);
    }
}

TEST_F(LobbyPanels, DelaySyncLocksThePredictionAndGuestsCannotEdit) {
    // The prediction can be edited only by the host and only with rollback on. The second case is
    // a host without rollback, the third a guest with it, so each condition is tested alone.
    struct Case {
        const char *scenario;
        bool is_host;
        bool editable;
    } cases[] = {
        {"is_host=1\nrollback=1\n", true, true},
        {"is_host=1\nrollback=0\n", true, false},
        {"rollback=1\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build(c.scenario);
        model_->manual_prediction = 1;
        lobby_match_settings_reread();
        ImGuiID field = 0;
        auto draw = [&] {
            draw_lobby_match_settings(model_.get(), &theme_, np(), c.is_host);
            ImGui::PushID("##lobby_input_prediction");
            field = ImGui::GetID("");
            ImGui::PopID();
        };
        frame(draw);
        ImVec2 at;
        ASSERT_TRUE(locate(draw, field, &at));
        click(draw, at);
        type("30", draw);
        EXPECT_EQ(GImGui->ActiveId == field, c.editable);
        // A typed 30 is cut to the upper limit of 16. In a locked field the same keys go nowhere,
        // and the value read from the provider, 10, stays.
        EXPECT_EQ(model_->input_prediction, c.editable ? 16 : 10);
        EXPECT_EQ(has(fake_netplay_calls(), "set_input_prediction"), c.editable) << fake_netplay_calls();
        click(draw, ImVec2(1000, 800));
    }
}

// --- Lobby Mods, guest side ---

TEST_F(LobbyPanels, GuestWithEveryModSeesNoDownloadButton) {
    build("mod=pa|1.0|Alpha|1|||||\nmod=pb|2.0|Beta|1|\nmissing=0\n");
    model_->lobby_mods_open = 1;
    auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); };
    std::string text = settled(draw);
    EXPECT_TRUE(has(text, "You have every mod this lobby needs.")) << text;
    EXPECT_TRUE(has(text, "Alpha") && has(text, "Beta") && has(text, "1.0")) << text;
    EXPECT_FALSE(has(text, "Download")) << text;
    // The row's own icon stays: hovering it names the mod.
    ImGuiWindow *list = window_named("##lobby_plan_list");
    ASSERT_NE(list, nullptr);
    // The download icon is a square with sides of the font size plus 4, set against the right edge
    // of the list's first row. With a font size of 13 it is 17 wide, so its centre is 8.5 pixels
    // in from the right and 8.5 down.
    float size = ImGui::GetFontSize() + 4.0f;
    ImGui::GetIO().MousePos = ImVec2(list->WorkRect.Max.x - size * 0.5f, list->DC.CursorStartPos.y + size * 0.5f);
    text = settled(draw);
    EXPECT_TRUE(has(text, "Get Alpha 1.0 from the host again")) << text;
}

TEST_F(LobbyPanels, GuestDownloadsFromTheRowIcon) {
    // In a mod line the field after the name says whether the guest has the mod, and the last one
    // here is its download state, where -2 shows as "download failed". The separate download= line
    // sets what download_mod answers: -2 means that another download is running, 5 is a plain
    // refusal, and with neither the download starts and the status stays empty.
    struct Case {
        const char *scenario;
        const char *shown;   // in the dialog before the click
        const char *status;  // the status after a click on the first row's icon
        bool called;
    } cases[] = {
        {"mod=pa|1.0|Alpha|0|||||-2\nmissing=1\n", "download failed", "", true},
        {"mod=pa|1.0|Alpha|0|\nmissing=1\ndownload=-2\n", "not installed",
         "Already downloading \xE2\x80\x94 let it finish, then get Alpha.", true},
        {"mod=pa|1.0|Alpha|0|\nmissing=1\ndownload=5\n", "[ Download ]", "Could not start the download for Alpha.",
         true},
        {"mod=pa|1.0|Alpha|0|\nmissing=1\ndownloadable=0\n", "This build cannot download mods", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build(c.scenario);
        model_->lobby_mods_open = 1;
        auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); };
        std::string text = settled(draw);
        EXPECT_TRUE(has(text, c.shown)) << text;
        EXPECT_TRUE(has(text, "1 mod(s) unavailable. The match cannot start until they are.")) << text;
        ImGuiWindow *list = window_named("##lobby_plan_list");
        ASSERT_NE(list, nullptr);
        float size = ImGui::GetFontSize() + 4.0f;
        click(draw, ImVec2(list->WorkRect.Max.x - size * 0.5f, list->DC.CursorStartPos.y + size * 0.5f));
        // The number is the mod's row in the plan. With downloads unsupported the icon is still
        // drawn, but a click on it must not reach the provider.
        EXPECT_EQ(has(fake_netplay_calls(), "download_mod(0)"), c.called) << fake_netplay_calls();
        EXPECT_STREQ(model_->status_text, c.status);
        // An empty string is found in any text, so there would be nothing to check.
        if (c.status[0]) {
            EXPECT_TRUE(has(logged(draw), c.status));
        }
    }
}

TEST_F(LobbyPanels, GuestsInstalledModThatTheCatalogueRefusesIsLeftOut) {
    build("mod=pa|1.0|Alpha|1|\nmod=pb|2.0|Beta|1|\n");
    // Every feature of package pa is restricted, and the mods are in lobby
    // mode: pa cannot run in a lobby here.
    mods_.add("pa", "fa", "Alpha feature").info.restricted = 1;
    // Restriction counts only in lobby mode. The catalogue holds no feature of package pb, so
    // nothing rules it out and its row stays.
    mods_.table.lobby_mode = 1;
    model_->lobby_mods_open = 1;
    std::string text = settled([&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); });
    EXPECT_FALSE(has(text, "Alpha")) << text;
    EXPECT_TRUE(has(text, "Beta")) << text;
}

// --- Lobby Mods, host side ---

TEST_F(LobbyPanels, HostSwitchesAFeatureForTheLobby) {
    build("is_host=1\n");
    mods_.add("pa", "fa", "Alpha feature");
    model_->lobby_mods_open = 1;
    auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), true); };
    std::string text = settled(draw);
    EXPECT_TRUE(has(text, "Everyone in this lobby runs the mods you pick here.")) << text;
    EXPECT_TRUE(has(text, "Alpha feature")) << text;
    click_first_feature(draw);
    // Exactly one entry shows that the click switched the feature once, although the click is
    // spread over several frames.
    ASSERT_EQ(mods_.log.size(), 1u);
    EXPECT_EQ(mods_.log[0], "enable pa/fa 1");
    // After an accepted switch the provider must be told, so that the lobby learns of the new
    // choice. The test of a refused switch checks that this call is then left out.
    EXPECT_TRUE(has(fake_netplay_calls(), "lobby_mods_changed")) << fake_netplay_calls();
}

// --- Mod files needed ---

TEST_F(LobbyPanels, ModFilesNeededReopensOnlyWhenTheListGrows) {
    // The list of needs is joined from two sides: the lobby's mod line names the features the host
    // runs, here fa and fb, and the local catalogue supplies their file slots. At first only fa
    // has an unfilled slot, so the list has one entry.
    build("mod=pa|1.0|Alpha|1||||fa,fb\n");
    mods_.add("pa", "fa", "Alpha music").slots = {required_slot("msu", "MSU-1 pack")};
    mods_.add("pa", "fb", "Alpha art");
    auto draw = [&] { draw_lobby_mod_files_modal(model_.get(), &theme_, np(), false); };
    const char *body = "The host enabled mods that use files from your own copy of other games.";
    std::string text = settled(draw);
    ASSERT_TRUE(has(text, body)) << text;
    EXPECT_TRUE(has(text, "MSU-1 pack") && has(text, "(Alpha music)") && has(text, "Not selected")) << text;
    EXPECT_TRUE(has(text, "Select file")) << text;

    // Clicks 60 pixels into the modal's bottom row to put the request off, and answers whether the
    // text is gone. The frames drawn by settled are needed for the closing to take effect.
    auto later = [&] {
        click(draw, modal_bottom_button("Mod files needed", 60.0f));
        return !has(settled(draw), body);
    };
    ASSERT_TRUE(later());
    // A new need raises it again.
    mods_.features[1].slots = {required_slot("art", "Art folder")};
    text = settled(draw);
    EXPECT_TRUE(has(text, body) && has(text, "Art folder")) << text;
    ASSERT_TRUE(later());
    // A filled slot shortens the list: it stays down.
    mods_.features[0].slots[0].verdict = 1;
    text = settled(draw);
    EXPECT_FALSE(has(text, body)) << text;
    // Nothing needed any more; a later need opens it.
    mods_.features[1].slots[0].verdict = 1;
    EXPECT_FALSE(has(settled(draw), body));
    // The list has gone from one entry to two, back to one and then to none. This single entry
    // raises the modal again although two were once put off, so what the modal compares with must
    // shrink along with the list.
    mods_.features[1].slots[0].verdict = 0;
    EXPECT_TRUE(has(settled(draw), body));
}

}  // namespace

// --- The download icon ---

TEST_F(LobbyPanels, DownloadIconFitsItsSquareAndOnlyAnEnabledOneClicks) {
    build("");
    const float size = 40.0f;
    // The limits start the wrong way round, so the first vertex sets all four. If the button draws
    // nothing they stay at their huge values and the distance checks fail.
    struct Drawn {
        ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
        bool clicked = false;
    };
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        Drawn d;
        // Adds up over frames. A click takes several frames and the button reports it in just one,
        // so d.clicked alone would have been overwritten by the time of the check.
        int clicks = 0;
        auto draw = [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            ImDrawList *dl = ImGui::GetWindowDrawList();
            // The page's draw list already holds other vertices. Only those from this index on
            // belong to the button and count towards its bounds.
            int first = dl->VtxBuffer.Size;
            d.clicked = download_icon_button("##icon", size, enabled, &theme_, "tip");
            clicks += d.clicked;
            d.min = ImVec2(1e9f, 1e9f);
            d.max = ImVec2(-1e9f, -1e9f);
            for (int i = first; i < dl->VtxBuffer.Size; i++) {
                ImVec2 p = dl->VtxBuffer[i].pos;
                d.min = ImVec2(std::min(d.min.x, p.x), std::min(d.min.y, p.y));
                d.max = ImVec2(std::max(d.max.x, p.x), std::max(d.max.y, p.y));
            }
        };
        frame(draw);
        // Shaft top 0.3 above the centre, tray 0.24 below and 0.324 to
        // each side; lines 0.09 thick with a pixel of smoothing.
        const float cx = 120.0f, cy = 120.0f, slack = 0.045f * size + 1.5f;
        // The square runs from 100 to 140, so its centre is 120. The expected edges are then 108
        // at the top, 129.6 at the bottom, 107.04 on the left and 132.96 on the right, each within
        // a slack of 3.3.
        EXPECT_NEAR(d.min.y, cy - 0.3f * size, slack);
        EXPECT_NEAR(d.max.y, cy + 0.24f * size, slack);
        EXPECT_NEAR(d.min.x, cx - 0.324f * size, slack);
        EXPECT_NEAR(d.max.x, cx + 0.324f * size, slack);
        click(draw, ImVec2(cx, cy));
        EXPECT_EQ(clicks, enabled ? 1 : 0);
        // Hovered, the tooltip shows either way.
        ImGui::GetIO().MousePos = ImVec2(cx, cy);
        EXPECT_TRUE(has(settled(draw), "tip"));
    }
}

// --- Match settings: connection type and multitap analog ---

TEST_F(LobbyPanels, ConnectionTypeComboShowsTheCurrentTypeAndSendsTheChosenOne) {
    // The row picked counts listed entries, while the call must carry the entry's own id: in the
    // second case row 1 is "Relay" and sends 3. A current id that matches no entry, such as 9,
    // shows as unsupported but still lets the host choose. Without the getter or without any types
    // the combo is left out.
    struct Case {
        const char *scenario;
        bool is_host;
        const char *preview;  // null: no combo
        int pick_row;         // the listed row clicked (-1: none)
        const char *sent;
    } cases[] = {
        // The nameless entry (id 2) is not listed: "Relay" is the second row.
        {"is_host=1\nconn_type=1|Direct\nconn_type=2|\nconn_type=3|Relay\nconn_type_id=3\n", true, "Relay", 0,
         "set_connection_type(1)"},
        {"is_host=1\nconn_type=1|Direct\nconn_type=3|Relay\nconn_type_id=1\n", true, "Direct", 1,
         "set_connection_type(3)"},
        {"is_host=1\nconn_type=1|Direct\nconn_type_id=9\n", true, "Unsupported connection type", 0,
         "set_connection_type(1)"},
        {"conn_type=1|Direct\nconn_type=3|Relay\nconn_type_id=3\n", false, "Relay", -1, nullptr},
        {"is_host=1\nconn_type=1|Direct\nnull=get_connection_type_id\n", true, nullptr, -1, nullptr},
        {"is_host=1\n", true, nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        build(c.scenario);
        lobby_match_settings_reread();
        auto draw = [&] { draw_lobby_match_settings(model_.get(), &theme_, np(), c.is_host); };
        std::string text = settled(draw);
        EXPECT_EQ(has(text, "Connection type"), c.preview != nullptr) << text;
        if (!c.preview) continue;
        EXPECT_TRUE(has(text, c.preview)) << text;
        ImVec2 at;
        ASSERT_TRUE(locate(draw, item_id(window_named("page"), {}, "Connection type"), &at));
        click(draw, at);
        ImGuiWindow *popup = window_named("##Combo_");
        if (c.pick_row < 0) {
            // A guest's combo is disabled: it never opens.
            EXPECT_EQ(popup, nullptr);
            EXPECT_FALSE(has(fake_netplay_calls(), "set_connection_type")) << fake_netplay_calls();
            continue;
        }
        ASSERT_NE(popup, nullptr);
        text = logged(draw);
        EXPECT_TRUE(has(text, "Direct")) << text;
        // Rows follow each other at one line of text plus the item spacing. With a line of 13 and
        // a spacing of 4, row 1 starts 17 pixels down and its middle is at 23.5.
        float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
        click(draw, ImVec2(popup->DC.CursorStartPos.x + 10,
                           popup->DC.CursorStartPos.y + row * c.pick_row + ImGui::GetTextLineHeight() * 0.5f));
        EXPECT_TRUE(has(fake_netplay_calls(), c.sent)) << fake_netplay_calls();
        // The choice must be sent once, not again on each frame drawn after it.
        EXPECT_EQ(count_of(fake_netplay_calls(), "set_connection_type"), 1u) << fake_netplay_calls();
    }
}

TEST_F(LobbyPanels, MultitapAnalogShowsTheProvidersValueAndStoresAndSendsAToggle) {
    // The box shows the provider's value where there is a getter, else the stored setting. A click
    // inverts what is shown, not what is stored: in the first case the setting is 0 while the
    // provider says 1, so the click sends 0 and the setting stays at 0.
    struct Case {
        const char *what, *scenario;
        bool is_host;
        int setting;  // MultitapAnalog before
        const char *shown;
        int after;         // MultitapAnalog after a click
        const char *sent;  // null: nothing sent
    } cases[] = {
        {"the provider's value wins", "is_host=1\nmultitap=1\n", true, 0, "[x] Multitap analog (hack)", 0,
         "set_multitap_analog(0)"},
        {"without a getter the setting shows", "is_host=1\nnull=get_multitap_analog\n", true, 1,
         "[x] Multitap analog (hack)", 0, "set_multitap_analog(0)"},
        {"switched on", "is_host=1\nnull=get_multitap_analog\n", true, 0, "[ ] Multitap analog (hack)", 1,
         "set_multitap_analog(1)"},
        {"a guest only sees it", "multitap=1\n", false, 0, "[x] Multitap analog (hack)", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build(c.scenario);
        // The option is offered only for a system with a multitap and enough players, so both the
        // profile and the player count are set before the first drawing.
        model_->profile = profile_named("psx");
        ASSERT_NE(model_->profile, nullptr);
        model_->player_count = 4;
        model_->settings.MultitapAnalog = c.setting;
        lobby_match_settings_reread();
        auto draw = [&] { draw_lobby_match_settings(model_.get(), &theme_, np(), c.is_host); };
        std::string text = settled(draw);
        EXPECT_TRUE(has(text, c.shown)) << text;
        ImVec2 at;
        ASSERT_TRUE(locate(draw, item_id(window_named("page"), {}, "Multitap analog (hack)"), &at));
        click(draw, at);
        EXPECT_EQ(model_->settings.MultitapAnalog, c.after);
        EXPECT_EQ(has(fake_netplay_calls(), "set_multitap_analog"), c.sent != nullptr) << fake_netplay_calls();
        if (c.sent) {
            EXPECT_TRUE(has(fake_netplay_calls(), c.sent)) << fake_netplay_calls();
        }
    }
    // Off the PlayStation's multitap the option is not offered.
    build("is_host=1\nmultitap=1\n");
    EXPECT_FALSE(has(settled([&] { draw_lobby_match_settings(model_.get(), &theme_, np(), true); }), "Multitap"));
}

// --- Lobby Mods, the host's feature rows ---

TEST_F(LobbyPanels, HostsFeatureRowsShowPackageWarningAndTheOptionsOfEnabledFeatures) {
    build("is_host=1\n");
    // This reference must not be used once the next feature has been added, so everything about
    // the first feature is filled in before then. The same holds for the second one.
    LocalFeature &a = mods_.add("pa", "fa", "Alpha music");
    std::snprintf(a.info.package_name, sizeof a.info.package_name, "Alpha Pack");
    std::snprintf(a.info.version, sizeof a.info.version, "1.2");
    std::snprintf(a.info.status, sizeof a.info.status, "Needs the MSU-1 pack");
    a.info.needs_attention = 1;
    a.info.enabled = 1;
    ModOptionInfo loud{};
    std::snprintf(loud.id, sizeof loud.id, "loud");
    std::snprintf(loud.label, sizeof loud.label, "Loud music");
    std::snprintf(loud.value, sizeof loud.value, "false");
    a.options = {loud};
    a.info.option_count = 1;
    LocalFeature &b = mods_.add("pb", "fb", "Beta art");
    std::snprintf(b.info.version, sizeof b.info.version, "0.9");
    // A copy with the same option id under another feature and with its own label, so that the
    // text alone tells which feature's option was drawn.
    ModOptionInfo fast = loud;
    std::snprintf(fast.label, sizeof fast.label, "Fast scroll");
    b.options = {fast};
    b.info.option_count = 1;
    mods_.add("pc", "fc", "Gamma");
    model_->lobby_mods_open = 1;
    auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), true); };
    std::string text = settled(draw);
    // The exclamation mark comes from needs_attention. The second feature has a version but no
    // package name, so its package id takes the name's place: "(pb 0.9)".
    for (const char *part : {"!", "Alpha music", "(Alpha Pack 1.2)", "Beta art", "(pb 0.9)", "Gamma", "Loud music"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    // Gamma has neither package name nor version; Beta is off: no options.
    EXPECT_FALSE(has(text, "(pc")) << text;
    EXPECT_FALSE(has(text, "Fast scroll")) << text;

    // The option row edits the feature's option; a refusal shows the
    // provider's text, else the general one.
    ImGuiWindow *list = window_named("##lobby_mod_list");
    ASSERT_NE(list, nullptr);
    int row = 0;
    // Follows the scopes the row pushes: the feature's index as an integer, then the option's id,
    // then the label. ImGui hashes an integer scope from its bytes, so row has to be an int for
    // the ids to agree.
    ImGuiID option = ImHashStr("Loud music", 0, ImHashStr("loud", 0, ImHashData(&row, sizeof row, list->ID)));
    // Option rows are indented by 24 pixels under their feature, and half a frame height more
    // reaches the middle of the box.
    float box_x = list->DC.CursorStartPos.x + 24.0f + ImGui::GetFrameHeight() * 0.5f;
    struct Case {
        bool refuse;
        const char *error, *status;
    } cases[] = {{false, "", ""}, {true, "Value out of range", "Value out of range"},
                 {true, "", "The mod operation failed."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        mods_.refuse = c.refuse;
        mods_.error = c.error;
        mods_.log.clear();
        // Cleared before each case, so that the accepted change, which must leave no message,
        // cannot pass or fail on the text of the case before.
        model_->status_text[0] = 0;
        ImVec2 at;
        ASSERT_TRUE(find_in(draw, "##lobby_mod_list", option, box_x, &at));
        click(draw, at);
        ASSERT_EQ(mods_.log.size(), 1u);
        // The same in every case, because the provider logs the request before it refuses and
        // never stores the value, so the box is still off each time.
        EXPECT_EQ(mods_.log[0], "option pa/fa loud=true");
        EXPECT_STREQ(model_->status_text, c.status);
        if (c.status[0]) {
            EXPECT_TRUE(has(logged(draw), c.status));
        }
    }
}

TEST_F(LobbyPanels, HostsRefusedSwitchShowsTheReasonAndTellsNoOne) {
    struct Case {
        const char *error, *status;
    } cases[] = {{"Package is locked", "Package is locked"}, {"", "The mod operation failed."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        build("is_host=1\n");
        mods_ = LocalMods{};
        // The assignment above also wiped the table, so the callbacks and the context have to be
        // set again. The model's pointer is still right, since the table's address has not
        // changed.
        wire(mods_);
        mods_.add("pa", "fa", "Alpha feature");
        mods_.refuse = true;
        mods_.error = c.error;
        model_->lobby_mods_open = 1;
        auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), true); };
        // Drawn for its effect only: the feature list has to exist before its first check box can
        // be clicked.
        settled(draw);
        click_first_feature(draw);
        EXPECT_STREQ(model_->status_text, c.status);
        EXPECT_TRUE(has(logged(draw), c.status));
        EXPECT_FALSE(has(fake_netplay_calls(), "lobby_mods_changed")) << fake_netplay_calls();
    }
}

TEST_F(LobbyPanels, HostSwitchingOnAFeatureWithAMissingFileAsksForItAtOnce) {
    // No desktop: the request opens the launcher's own file browser.
    EnvGuard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    build("is_host=1\n");
    mods_.add("pa", "fa", "Alpha music").slots = {required_slot("msu", "MSU-1 pack")};
    model_->lobby_mods_open = 1;
    auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), true); };
    settled(draw);
    click_first_feature(draw);
    // One click both switches the feature on and, because its required slot is unfilled, raises
    // the request for the file.
    EXPECT_TRUE(browser_armed());
    // The dialog steps aside for the browser.
    EXPECT_FALSE(has(settled(draw), "Everyone in this lobby"));
    // Cancelling names the slot that is still missing.
    browser_finish(nullptr);
    EXPECT_STREQ(model_->status_text, "MSU-1 pack not selected. Select it under Files before PLAY.");
    EXPECT_TRUE(has(settled(draw), "MSU-1 pack not selected.")) << model_->status_text;
}

TEST_F(LobbyPanels, HostWithoutModFeaturesIsToldSo) {
    build("is_host=1\n");
    model_->lobby_mods_open = 1;
    std::string text = settled([&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), true); });
    EXPECT_TRUE(has(text, "No mod features installed.")) << text;
}

// --- Lobby Mods, the guest's Download All ---

TEST_F(LobbyPanels, GuestsDownloadAllStartsCancelsAndReportsAFailedTransfer) {
    const char *kDidNotStart =
        "The download did not start. Leave and re-join to be offered these mods, or install them yourself.";
    // The button reads "Download All" for two missing mods and "Download" for one. An answer of 3
    // from download_all_mods and a provider without that call both give the same message, while a
    // missing mod_download_supported is taken as support. A start that succeeds clears the old
    // status; Cancel leaves it alone.
    struct Case {
        const char *what, *scenario;
        const char *button;  // the label shown; null: a progress bar with Cancel
        const char *call;    // logged after the click
        const char *status;  // the status after the click ("old" stays)
    } cases[] = {
        {"two missing", "mod=pa|1.0|Alpha|0|\nmod=pb|2.0|Beta|0|\nmissing=2\n", "Download All", "download_all_mods",
         ""},
        {"one missing, refused", "mod=pa|1.0|Alpha|0|\nmissing=1\ndownload_all=3\n", "Download", "download_all_mods",
         kDidNotStart},
        {"no download_all_mods", "mod=pa|1.0|Alpha|0|\nmod=pb|2.0|Beta|0|\nmissing=2\nnull=download_all_mods\n",
         "Download All", nullptr, kDidNotStart},
        {"without mod_download_supported", "mod=pa|1.0|Alpha|0|\nmissing=1\nnull=mod_download_supported\n",
         "Download", "download_all_mods", ""},
        {"running", "mod=pa|1.0|Alpha|0|\nmod=pb|2.0|Beta|0|\nmissing=2\nprogress=40\n", nullptr,
         "cancel_mod_downloads", "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build(c.scenario);
        model_->lobby_mods_open = 1;
        std::snprintf(model_->status_text, sizeof model_->status_text, "old");
        auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); };
        std::string text = settled(draw);
        EXPECT_TRUE(has(text, c.button ? "[ Download" : "[ Cancel ]")) << text;
        EXPECT_FALSE(has(text, "This build cannot download")) << text;
        if (c.button) {
            EXPECT_TRUE(has(text, std::string("[ ") + c.button + " ]")) << text;
            EXPECT_FALSE(has(text, "[ Cancel ]")) << text;
        } else {
            EXPECT_TRUE(has(text, "40%")) << text;
        }
        ImGuiWindow *modal = window_named("Lobby Mods");
        ASSERT_NE(modal, nullptr);
        // The Download button starts at the left edge, so 100 pixels in lies on it. While a
        // transfer runs, a bar 320 wide comes first, and Cancel is reached past it and the item
        // spacing: with a spacing of 8 that is 378 pixels in.
        float x = modal->DC.CursorStartPos.x + (c.button ? 100.0f : 320.0f + ImGui::GetStyle().ItemSpacing.x + 50.0f);
        ImVec2 at;
        ASSERT_TRUE(find_in(draw, "Lobby Mods", item_id(modal, {}, c.button ? c.button : "Cancel"), x, &at));
        click(draw, at);
        // Looks for either call, so that the case with no expected call shows that the click
        // reached neither.
        EXPECT_EQ(has(fake_netplay_calls(), "download_all_mods") || has(fake_netplay_calls(), "cancel_mod_downloads"),
                  c.call != nullptr)
            << fake_netplay_calls();
        if (c.call) {
            EXPECT_TRUE(has(fake_netplay_calls(), c.call)) << fake_netplay_calls();
        }
        EXPECT_STREQ(model_->status_text, c.status);
    }
}

TEST_F(LobbyPanels, GuestsPlanTexts) {
    // After the installed flag come a status text, the built-in flag and what the host runs, where
    // each \n starts another "host runs" line. The hint about a different dump needs a missing mod
    // whose status speaks of an image; the third case has the word but an installed mod, so the
    // hint must stay away.
    struct Case {
        const char *what, *scenario;
        std::vector<const char *> shown, absent;
    } cases[] = {
        {"a failed transfer", "mod=pa|1.0|Alpha|0|\nmissing=1\ntransfer_error=host closed the connection\n",
         {"Transfer failed: host closed the connection", "1 mod(s) unavailable."},
         {}},
        {"another dump of the game", "mod=pa|1.0|Alpha|0|needs another disc image\nmissing=1\n",
         {"needs another disc image", "One or more mods target a different dump of this game than yours."},
         {"Transfer failed"}},
        {"an installed mod's status says image", "mod=pa|1.0|Alpha|1|image ok\nmissing=0\n",
         {"You have every mod this lobby needs."},
         {"different dump"}},
        {"an empty plan", "missing=0\n",
         {"The host has not enabled any mods \xE2\x80\x94 vanilla match."},
         {"You have every mod"}},
        {"host runs and built-in", "mod=pa|1.0|Alpha|1||1|HUD\\nMusic\n",
         {"1.0  [built-in]", "host runs: HUD", "host runs: Music"},
         {"not installed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build(c.scenario);
        model_->lobby_mods_open = 1;
        std::string text = settled([&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); });
        for (const char *part : c.shown) EXPECT_TRUE(has(text, part)) << part << "\n" << text;
        for (const char *part : c.absent) EXPECT_FALSE(has(text, part)) << part << "\n" << text;
    }
}

TEST_F(LobbyPanels, GuestsRowShowsItsDownloadProgressInsteadOfTheIcon) {
    build("mod=pa|1.0|Alpha|0|||||40\nmissing=1\n");
    model_->lobby_mods_open = 1;
    auto draw = [&] { draw_lobby_mods_dialog(model_.get(), &theme_, np(), false); };
    settled(draw);
    ImGuiWindow *list = window_named("##lobby_plan_list");
    ASSERT_NE(list, nullptr);
    float size = ImGui::GetFontSize() + 4.0f;
    // The spot where the row's icon would be. While the mod is at 40 per cent, hovering it must
    // show the progress, and a click must not ask for the same mod again.
    ImVec2 at(list->WorkRect.Max.x - size * 0.5f, list->DC.CursorStartPos.y + size * 0.5f);
    ImGui::GetIO().MousePos = at;
    std::string text = settled(draw);
    EXPECT_TRUE(has(text, "Downloading\xE2\x80\xA6 40%")) << text;
    EXPECT_FALSE(has(text, "Download Alpha")) << text;
    click(draw, at);
    EXPECT_FALSE(has(fake_netplay_calls(), "download_mod")) << fake_netplay_calls();
}
