// The mods pages in process: headless ImGui frames over a logging fake
// provider table (and the real provider on a temporary mods folder), with
// clicks and typing through ImGuiIO and the texts read from LogToBuffer.
// File requests answer through a fake zenity on PATH that logs its argv.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"
#include "launcher/pages/mods_pages.h"
#include "launcher/pages/pages.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_variants.h"
#include "mods/snes_mod_runtime.h"
#include "support/headless_frames.h"
#include "support/test_files.h"
#include "support/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// --- Headless frames with mouse and keyboard input ---

class Frames : public HeadlessFrames {
public:
    // A press and a release at the point, then one quiet frame.
    void click(ImVec2 at, const std::function<void()> &draw) {
        // The move gets a frame of its own before the button goes down, so the widget under the
        // point is already hovered when the press arrives. The quiet frame after the release lets
        // a popup or a changed value be drawn before the test looks.
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
        frame(draw);
    }
    void type(const char *text, const std::function<void()> &draw) {
        // Each byte goes in as one character code, so the text has to be plain ASCII. The field
        // that has the focus takes the characters; without an earlier click() they reach nothing.
        for (const char *c = text; *c; c++) ImGui::GetIO().AddInputCharacter((unsigned)*c);
        frame(draw);
        frame(draw);
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// --- A logging fake provider ---

struct FakeFeature {
    // The enabled flag in here is what f_feature_enable writes, so tests read a switch's result
    // straight from it.
    ModFeatureInfo info{};
    // f_feature_get reports this vector's size as option_count; a test fills the vector and leaves
    // the count alone.
    std::vector<ModOptionInfo> options;
    std::vector<ModResourceInfo> slots;
};

// The state behind the fake provider. wire() stores this object's address as the table's context,
// so a FakeMods must stay where it is once wired: a copy's table would still drive the first
// object.
struct FakeMods {
    std::vector<FakeFeature> features;
    // One line for each feature call that changes something: "enable p/f 1", "set p/f id=value" or
    // "path p/f id=path". The line is written before the call can be refused, so refused calls
    // show up too.
    std::vector<std::string> log;
    // What f_error hands out. A successful feature_enable empties it; the option and path setters
    // leave an older text in place when they succeed.
    std::string error;
    int fail_enable_call = -1;  // the nth feature_enable call (from 0) fails with "nope"
    // Counts on for the whole test, calls made by a rollback included, and starts at 0, so a
    // fail_enable_call of -1 matches no call.
    int enable_calls = 0;
    bool refuse_paths = false;
    ModProvider table{};

    // Both ids have to match. The pointer goes into the vector and is good until the next add().
    FakeFeature *find(const char *package, const char *feature) {
        for (FakeFeature &f : features)
            if (!std::strcmp(f.info.package_id, package) && !std::strcmp(f.info.feature_id, feature)) return &f;
        return nullptr;
    }
    // Appends an entry that is switched off, at version 1.0.0. The reference is into the vector,
    // so another add() may leave it dangling: finish setting up one feature before adding the
    // next.
    FakeFeature &add(const char *package, const char *feature, const char *name, const char *group = "") {
        FakeFeature f;
        std::snprintf(f.info.package_id, sizeof f.info.package_id, "%s", package);
        std::snprintf(f.info.feature_id, sizeof f.info.feature_id, "%s", feature);
        std::snprintf(f.info.feature_name, sizeof f.info.feature_name, "%s", name);
        std::snprintf(f.info.group, sizeof f.info.group, "%s", group);
        std::snprintf(f.info.version, sizeof f.info.version, "1.0.0");
        features.push_back(f);
        return features.back();
    }
};

// The table's callbacks get their FakeMods back from the context pointer that wire() stored.
FakeMods *fake(void *context) { return static_cast<FakeMods *>(context); }

int f_feature_count(void *c) { return (int)fake(c)->features.size(); }
// An index outside the list returns 0 and leaves the output untouched; the option and resource
// getters below keep the same rule.
int f_feature_get(void *c, int i, ModFeatureInfo *out) {
    FakeMods *m = fake(c);
    if (i < 0 || i >= (int)m->features.size()) return 0;
    *out = m->features[i].info;
    out->option_count = (int)m->features[i].options.size();
    return 1;
}
int f_option_get(void *c, const char *p, const char *f, int i, ModOptionInfo *out) {
    FakeFeature *x = fake(c)->find(p, f);
    if (!x || i < 0 || i >= (int)x->options.size()) return 0;
    *out = x->options[i];
    return 1;
}
// The choices are fixed and belong to the option id "level" whatever the feature: lo shows as Low,
// hi as High. Another id has none.
int f_choice_get(void *, const char *, const char *, const char *option, int i, ModChoiceInfo *out) {
    static const char *const kValues[] = {"lo", "hi"}, *const kLabels[] = {"Low", "High"};
    if (std::strcmp(option, "level") || i < 0 || i > 1) return 0;
    std::snprintf(out->value, sizeof out->value, "%s", kValues[i]);
    std::snprintf(out->label, sizeof out->label, "%s", kLabels[i]);
    return 1;
}
// Logs first, then applies the planned failure, then looks the feature up. A planned failure
// returns before the flag is touched, so the feature keeps its old state.
int f_feature_enable(void *c, const char *p, const char *f, int on) {
    FakeMods *m = fake(c);
    m->log.push_back(std::string("enable ") + p + "/" + f + " " + std::to_string(on));
    // The counter moves on at every call, refused or not. With fail_enable_call at 2, calls 0 and
    // 1 pass, call 2 fails and the rollback's calls 3 and 4 pass again.
    if (m->enable_calls++ == m->fail_enable_call) {
        m->error = "nope";
        return 0;
    }
    FakeFeature *x = m->find(p, f);
    if (!x) return 0;
    x->info.enabled = on;
    m->error.clear();
    return 1;
}
// An unknown feature is refused, but an unknown option id is logged and still reported as stored.
// No range is checked here, so a value in the log is exactly what the page sent.
int f_set_option(void *c, const char *p, const char *f, const char *option, const char *value) {
    FakeMods *m = fake(c);
    m->log.push_back(std::string("set ") + p + "/" + f + " " + option + "=" + value);
    FakeFeature *x = m->find(p, f);
    if (!x) return 0;
    for (ModOptionInfo &o : x->options)
        if (!std::strcmp(o.id, option)) std::snprintf(o.value, sizeof o.value, "%s", value);
    return 1;
}
// The pointer is into the error string and holds until that string next changes.
const char *f_error(void *c) { return fake(c)->error.c_str(); }
int f_resource_count(void *c, const char *p, const char *f) {
    FakeFeature *x = fake(c)->find(p, f);
    return x ? (int)x->slots.size() : 0;
}
int f_resource_get(void *c, const char *p, const char *f, int i, ModResourceInfo *out) {
    FakeFeature *x = fake(c)->find(p, f);
    if (!x || i < 0 || i >= (int)x->slots.size()) return 0;
    *out = x->slots[i];
    return 1;
}
// Stands for the provider's check of a chosen file: with refuse_paths set the slot keeps its old
// path and the error text explains why.
int f_resource_set_path(void *c, const char *p, const char *f, const char *id, const char *path) {
    FakeMods *m = fake(c);
    m->log.push_back(std::string("path ") + p + "/" + f + " " + id + "=" + path);
    if (m->refuse_paths) {
        m->error = "That is not the pack.";
        return 0;
    }
    FakeFeature *x = m->find(p, f);
    if (!x) return 0;
    for (ModResourceInfo &r : x->slots)
        if (!std::strcmp(r.id, id)) {
            std::snprintf(r.path, sizeof r.path, "%s", path);
            // A path that is not empty counts as verified, and an empty one, which is how a
            // selection is cleared, takes the verdict away again.
            r.verdict = path[0] != 0;
        }
    return 1;
}

// Fills the feature half of the table. The members not set here stay zero from the initialiser;
// the packages test adds its own package callbacks, and tests null a member afterwards to take a
// capability away.
void wire(FakeMods &m) {
    ModProvider &t = m.table;
    t.context = &m;
    t.feature_count = f_feature_count;
    t.feature_get = f_feature_get;
    t.feature_option_get = f_option_get;
    t.feature_choice_get = f_choice_get;
    t.feature_enable = f_feature_enable;
    t.feature_set_option = f_set_option;
    t.error = f_error;
    t.feature_resource_count = f_resource_count;
    t.feature_resource_get = f_resource_get;
    t.feature_resource_set_path = f_resource_set_path;
    t.package_extension = ".snesmod";
}

// Type 2 is the integer editor; the text and choice test uses 3 and 1 for the other two. The value
// travels as text, so a test can also store something that is not a number.
ModOptionInfo integer_option(const char *id, int64_t min, int64_t max, int64_t step, const char *value) {
    ModOptionInfo o{};
    std::snprintf(o.id, sizeof o.id, "%s", id);
    std::snprintf(o.label, sizeof o.label, "Amount");
    std::snprintf(o.value, sizeof o.value, "%s", value);
    o.type = 2;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

ModResourceInfo slot(const char *id, const char *label, bool required, const char *format = "") {
    ModResourceInfo r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.format, sizeof r.format, "%s", format);
    // The empty entry between the two commas is deliberate input: the file request is expected to
    // drop it and pass on just the two patterns.
    std::snprintf(r.file_patterns, sizeof r.file_patterns, "*.pcm,,*.msu");
    r.required = required;
    return r;
}

// A model with two players and the given provider. Tests change the provider's table after this
// call and expect the page to follow, so the table has to outlive the model; declare it first.
LauncherModel make_model(const ModProvider *provider) {
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.player_count = 2;
    d.mod_provider = provider;
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    return model;
}

// PATH and DISPLAY pointing at a fake zenity for the length of a test: it
// logs its argv (one argument a line, then "--") and answers with the next
// line of the answers file; an empty line (or none) cancels.
class FakeZenity {
public:
    // The environment is changed for the whole process, so two of these must not overlap unless
    // they end in reverse order.
    FakeZenity() {
        dir_ = make_temp_dir("talvex_modsz_");
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        write_file(dir_ + "/zenity",
                   "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                   "echo -- >> \"$d/argv\"\nn=$(cat \"$d/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/n\"\n"
                   "a=$(sed -n \"${n}p\" \"$d/answers\" 2>/dev/null)\n[ -n \"$a\" ] || exit 1\necho \"$a\"\n");
        chmod((dir_ + "/zenity").c_str(), 0755);
        // The fake's folder comes first so that it is found before an installed zenity. The two
        // system folders stay because the script itself needs dirname, cat and sed.
        setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":97", 1);
    }
    ~FakeZenity() {
        setenv("PATH", saved_path_.c_str(), 1);
        // A DISPLAY that was not set is removed again rather than left as an empty string.
        if (saved_display_.empty()) unsetenv("DISPLAY");
        else setenv("DISPLAY", saved_display_.c_str(), 1);
        remove_tree(dir_);
    }
    // Replaces the answers without touching the run number, so a test that has already used the
    // fake deletes n as well to be answered from the first line.
    void answers(const std::string &lines) { write_file(dir_ + "/answers", lines); }
    std::string argv() const { return read_file(dir_ + "/argv"); }
    // Counts the "--" lines that close each run's arguments. The match must begin a line: an
    // argument such as "--title=a--" also ends in "--" and a line break, but the character before
    // it is not a line break, so it is not counted.
    int runs() const {
        std::string a = argv();
        int n = 0;
        for (size_t at = a.find("--\n"); at != std::string::npos; at = a.find("--\n", at + 1))
            if (at == 0 || a[at - 1] == '\n') n++;
        return n;
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, saved_path_, saved_display_;
};

// --- Pure rules ---

TEST(LauncherMods, IntegerSnapStaysOnTheGridAndInRange) {
    // Values are clamped first, then moved down to a step counted from the minimum, not from zero
    // and not to the nearest. For 9 in 1..10 with step 3 the offset is 8, which holds 2 whole
    // steps, so the result is 1 + 6 = 7 although 10 is nearer. A step of 0 or below acts like 1
    // and leaves 7 alone.
    struct Case {
        int64_t value, min, max, step, expected;
    } cases[] = {
        {42, 0, 100, 5, 40},
        {250, 0, 100, 5, 100},
        {-3, 0, 100, 5, 0},
        {9, 1, 10, 3, 7},
        {10, 1, 10, 3, 10},
        {7, 0, 100, 0, 7},
        {7, 0, 100, -4, 7},
        {INT64_MAX, INT64_MIN, INT64_MAX, 7, INT64_MAX - 1},
        {INT64_MIN, INT64_MIN, INT64_MAX, 7, INT64_MIN},
        {0, INT64_MIN, INT64_MAX, INT64_MAX, -1},
        {5, 10, 0, 1, 10},  // an empty range keeps the minimum
    };
    // The cases at the 64-bit ends have offsets that do not fit a signed 64-bit number. From
    // INT64_MIN to INT64_MAX is 2^64 - 1, which leaves 1 when divided by 7, hence INT64_MAX - 1.
    // From INT64_MIN to 0 is 2^63, which holds one step of INT64_MAX, and INT64_MIN + INT64_MAX is
    // -1.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max));
        EXPECT_EQ(mod_option_snap(c.value, c.min, c.max, c.step), c.expected);
    }
}

TEST(LauncherMods, OpenFolderRefusesMissingFilesAndLinks) {
    std::string dir = make_temp_dir("talvex_modsdir_");
    // The space and the # have to be percent-encoded. A bare # in a URI would start a fragment and
    // cut the folder name short.
    std::string folder = dir + "/My Mod#1";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(dir + "/file", "x");
    // The link leads to the good folder above, so its refusal can only come from it being a link.
    ASSERT_EQ(symlink(folder.c_str(), (dir + "/link").c_str()), 0);
    std::string uri, error;
    EXPECT_TRUE(resolve_open_folder(folder.c_str(), &uri, &error)) << error;
    EXPECT_EQ(uri, "file://" + dir + "/My%20Mod%231");
    EXPECT_EQ(error, "");
    struct Case {
        std::string path, error;
    } cases[] = {
        {"", "No folder selected."},
        {dir + "/file", "The selected folder does not exist."},
        {dir + "/gone", "The selected folder does not exist."},
        {dir + "/link", "The selected folder does not exist."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // A left-over text from an earlier call must not survive a refusal, or a caller could open
        // the wrong folder.
        uri = "stale";
        EXPECT_FALSE(resolve_open_folder(c.path.c_str(), &uri, &error));
        EXPECT_EQ(uri, "");
        EXPECT_EQ(error, c.error);
    }
    remove_tree(dir);
}

TEST(LauncherMods, SearchAndOrderFollowTheFeatureTexts) {
    // The order is by group, then name, then package id. The texts are set up so that each
    // expectation below hangs on one of these: c differs from a in its group, b in its package id
    // alone.
    ModFeatureEntry a{}, b{}, c{};
    std::snprintf(a.info.group, sizeof a.info.group, "Video");
    std::snprintf(a.info.feature_name, sizeof a.info.feature_name, "Wide");
    std::snprintf(a.info.package_id, sizeof a.info.package_id, "b.pkg");
    // Copied after group and name are filled in, so the two entries tie on both.
    b = a;
    std::snprintf(b.info.package_id, sizeof b.info.package_id, "a.pkg");
    std::snprintf(c.info.group, sizeof c.info.group, "Audio");
    c.info.maturity = 1;
    EXPECT_TRUE(mod_feature_less(b, a)) << "same group and name: the package id decides";
    EXPECT_TRUE(mod_feature_less(c, a));
    EXPECT_TRUE(mod_feature_matches("", &a.info));
    EXPECT_TRUE(mod_feature_matches("exp", &c.info)) << "the maturity word joins the haystack";
    EXPECT_FALSE(mod_feature_matches("exp", &a.info));
    EXPECT_TRUE(mod_feature_matches("VIDEO", &a.info)) << "any letter case";
    // The last two bytes are one UTF-8 letter, a capital E with an accent. Lowering works on ASCII
    // letters and must pass other bytes through, or it would break the encoding.
    EXPECT_EQ(to_lower_copy("AbC\xC3\x89"), "abc\xC3\x89");
    struct Url {
        const char *url;
        bool opens;
    } urls[] = {{"https://example.org/x", true}, {"HTTP://a", true}, {"file:///etc/passwd", false},
                {"javascript:alert(1)", false},  {"", false},        {"httpx://a", false}};
    for (const Url &u : urls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(mod_url_is_web(u.url), u.opens);
    }
}

// --- Feature switching ---

TEST(LauncherMods, DisableAllRollsBackInReverseWhenOneRefuses) {
    // Switching everything off is all or nothing: when one feature refuses, those already switched
    // off are switched back on, the last one first.
    FakeMods m;
    wire(m);
    for (const char *id : {"a", "b", "c", "d"}) m.add("p", id, id).info.enabled = 1;
    LauncherModel model = make_model(&m.table);
    m.fail_enable_call = 2;
    EXPECT_FALSE(mods_disable_all(&model));
    // c is refused, so it is not switched back, and d is not reached at all. The rollback covers b
    // and then a.
    EXPECT_EQ(m.log, (std::vector<std::string>{"enable p/a 0", "enable p/b 0", "enable p/c 0", "enable p/b 1",
                                               "enable p/a 1"}));
    // The message has to be taken before the rollback starts, because each successful enable call
    // in the fake empties the error text.
    EXPECT_STREQ(model.status_text, "nope");
    for (const FakeFeature &f : m.features) EXPECT_EQ(f.info.enabled, 1) << f.info.feature_id;

    m.log.clear();
    m.fail_enable_call = -1;
    // The feature has to be restricted and the provider in lobby mode for the lock to apply. Both
    // are set here, so three of the four features get a call and d keeps its state without
    // counting as a failure.
    m.features[3].info.restricted = 1;
    m.table.lobby_mode = 1;  // a lobby-locked feature stays as it is
    EXPECT_TRUE(mods_disable_all(&model));
    EXPECT_EQ(m.log.size(), 3u);
    EXPECT_STREQ(model.status_text, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_EQ(m.features[3].info.enabled, 1);
}

TEST(LauncherMods, ErrorTextFallsBackWhenTheProviderHasNone) {
    FakeMods m;
    wire(m);
    LauncherModel model = make_model(&m.table);
    // The fake's error is still empty here. An empty text and, further down, a missing error
    // callback both lead to the general message, so the status line is not left blank.
    set_mod_error_text(&model);
    EXPECT_STREQ(model.status_text, "The mod operation failed.");
    m.error = "Unknown package version.";
    set_mod_error_text(&model);
    EXPECT_STREQ(model.status_text, "Unknown package version.");
    m.table.error = nullptr;
    set_mod_error_text(&model);
    EXPECT_STREQ(model.status_text, "The mod operation failed.");
    // Empty ids name no feature in the fake, so the switch must report failure, here with no error
    // callback to ask for a reason either.
    ModFeatureInfo none{};
    EXPECT_FALSE(mods_set_feature_enabled(&model, &none, true));
}

TEST(LauncherMods, SwitchingOnAsksForEachMissingRequiredFileUntilCancelled) {
    FakeZenity zenity;
    FakeMods m;
    wire(m);
    FakeFeature &f = m.add("msu.pkg", "music", "Music");
    // The optional slot comes first to show that it is passed over. The second label begins with
    // two dashes, so it would be read as an option of zenity if it were passed as an argument by
    // itself.
    f.slots = {slot("opt", "Extra", false), slot("pack", "--save Pack", true, "folder"),
               slot("rom", "Second ROM", true)};
    ModFeatureInfo info = f.info;
    LauncherModel model = make_model(&m.table);

    // The first required slot is cancelled: the chain stops there.
    zenity.answers("\n");
    // Cancelling the file dialog does not undo the switch: the feature is on, the call reports
    // success and the status line says what is still needed before PLAY.
    EXPECT_TRUE(mods_set_feature_enabled(&model, &info, true));
    EXPECT_EQ(zenity.runs(), 1) << zenity.argv();
    EXPECT_STREQ(model.status_text, "--save Pack not selected. Select it under Files before PLAY.");
    // The label reached zenity as one --title= argument, the folder flag set.
    EXPECT_TRUE(has(zenity.argv(), "\n--title=--save Pack\n--directory\n--\n")) << zenity.argv();

    // Accepted paths walk on to the next missing slot, with its patterns.
    remove_tree(zenity.dir() + "/n");
    // The argument log goes as well as the run number, so that runs() counts this chain alone.
    remove_tree(zenity.dir() + "/argv");
    zenity.answers("/music\n/roms/other.pcm\n");
    // The folder answer goes to pack and the chain moves on to rom, the next required slot without
    // a path. Two runs are expected, since the optional slot is still not asked for.
    request_missing_mod_files(&model, "msu.pkg", "music", 0);
    EXPECT_EQ(zenity.runs(), 2) << zenity.argv();
    // Each letter of a pattern becomes a pair of both cases, so the dialog also lists files such
    // as TRACK.PCM.
    EXPECT_TRUE(has(zenity.argv(), "--file-filter=Files | *.[pP][cC][mM] *.[mM][sS][uU]")) << zenity.argv();
    EXPECT_EQ(m.log.back(), "path msu.pkg/music rom=/roms/other.pcm");
    EXPECT_STREQ(model.status_text, "Second ROM verified. Changes apply on PLAY.");

    // A refused path stops the chain with the provider's message.
    remove_tree(zenity.dir() + "/n");
    // An empty path makes a slot count as missing again, even though its verdict is still 1 from
    // the accepted choice above.
    m.features[0].slots[1].path[0] = 0;
    m.features[0].slots[2].path[0] = 0;
    m.refuse_paths = true;
    zenity.answers("/nothing\n/roms/x.pcm\n");
    request_missing_mod_files(&model, "msu.pkg", "music", 0);
    EXPECT_STREQ(model.status_text, "That is not the pack.");
    // The log ends with the refused path: the second answer was not used, because the chain did
    // not go on to rom.
    EXPECT_EQ(m.log.back(), "path msu.pkg/music pack=/nothing");
}

// --- Install from the features tab ---

class RealProvider : public testing::Test {
protected:
    // The runtime is started with the game id and digest that archive() writes into its manifest.
    // If the two differed, the package would be meant for another game and its feature could not
    // be expected on the page.
    void SetUp() override {
        dir_ = make_temp_dir("talvex_modsreal_");
        coverage_set_options(0, -1, -1);
        ASSERT_EQ(snes_mod_runtime_initialize_c((dir_ + "/mods").c_str(), "g", kDigest.c_str()), 1)
            << snes_mod_runtime_last_error_c();
    }
    // The runtime, the hooks and the two registries belong to the process, not to the fixture, so
    // they are put back here for the next test. The mods folder goes last, after the runtime that
    // was using it.
    void TearDown() override {
        mod_runtime_instance() = SnesModRuntime{};
        mod_trusted_plugins().clear();
        mod_hooks_reset();
        variant_registry_reset();
        remove_tree(dir_);
    }
    // The content is the same under any name, so a different result for two archives can only come
    // from the file name.
    std::string archive(const std::string &name) {
        std::string path = dir_ + "/" + name;
        write_bytes(path, zip_build({{"manifest.toml",
                                      "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                                      "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + kDigest + "\"\n"
                                      "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"}}));
        return path;
    }
    // 64 characters, the length of a SHA-256 written in hex. As a member it exists before SetUp
    // uses it.
    const std::string kDigest = std::string(64, 'b');
    std::string dir_;
};

TEST_F(RealProvider, InstallReportsTheResultOnTheFeaturesTab) {
    FakeZenity zenity;
    LauncherModel model = make_model(snes_mod_runtime_launcher_provider_c());
    // The two answers differ in the case of the extension. The dialog's filter accepts both, but
    // the install takes the lower-case one alone, so the first request is refused and the second
    // goes through.
    zenity.answers(archive("demo.SNESMOD") + "\n" + archive("demo.snesmod") + "\n");
    mods_request_install(&model);
    EXPECT_STREQ(model.status_text, "SNES mod archives must use the .snesmod extension");
    EXPECT_TRUE(has(zenity.argv(), "--title=Install Mod Package\n")) << zenity.argv();
    EXPECT_TRUE(has(zenity.argv(), "--file-filter=Talvex mod package (.snesmod) | *.[sS][nN][eE][sS][mM][oO][dD]\n"))
        << zenity.argv();
    // The refusal comes before anything is unpacked: not even the package's folder may be left
    // behind.
    EXPECT_FALSE(fs::exists(dir_ + "/mods/packages/demo.pkg"));
    // The fake's run number carries over from the first request, so this one is answered with the
    // second line.
    mods_request_install(&model);
    EXPECT_STREQ(model.status_text, "Package installed. Changes apply when you press PLAY.");
    EXPECT_TRUE(fs::exists(dir_ + "/mods/packages/demo.pkg/1.0.0/manifest.toml"));

    // The same model is drawn straight after the install, without starting the runtime again: the
    // new feature has to be listed at once, with the install message still showing.
    Frames frames;
    std::string text = frames.frame([&] { draw_mods_page(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "HUD")) << text;
    EXPECT_TRUE(has(text, "Demo  1.0.0")) << text;
    EXPECT_TRUE(has(text, "From Demo 1.0.0")) << text;
    EXPECT_TRUE(has(text, "Package installed.")) << text;
}

// --- Option editors through the page ---

class OptionRows : public testing::Test {
protected:
    void SetUp() override {
        wire(m_);
        FakeFeature &f = m_.add("p", "f", "Feature");
        f.options = {integer_option("n", 0, 100, 5, "0")};
        model_ = make_model(&m_.table);
    }
    // Draws the option row and remembers the row's rectangle.
    std::function<void()> row(int option = 0) {
        // The option is looked up again on every frame, and it is the same object f_set_option
        // writes to. A value that was sent, or that a test stores by hand, is therefore what the
        // next frame draws.
        return [this, option] {
            edit_mod_option(&model_, &m_.features[0].info, &m_.features[0].options[option]);
            min_ = ImGui::GetItemRectMin();
            max_ = ImGui::GetItemRectMax();
        };
    }
    // Clicks the field, types, and clicks elsewhere to leave it.
    void enter(const char *text, int option = 0) {
        // One frame is drawn first because the click needs the rectangle that row() records.
        // Twelve pixels from the left edge lands in the entry field, well away from the buttons at
        // the right.
        frames_.frame(row(option));
        frames_.click(ImVec2(min_.x + 12, (min_.y + max_.y) / 2), row(option));
        frames_.type(text, row(option));
        // The point is outside the row, so the field loses the focus, and that is when an edited
        // value is sent.
        frames_.click(ImVec2(700, 700), row(option));
    }
    std::string value(int option = 0) const { return m_.features[0].options[option].value; }
    FakeMods m_;
    LauncherModel model_;
    Frames frames_;
    ImVec2 min_, max_;
};

TEST_F(OptionRows, IntegerEntriesAreClampedAndSnappedBeforeTheySend) {
    // The grid is 0, 5, 10 up to 100: 42 goes down to 40, 250 is held at 100 and -3 at 0. The log
    // shows that the corrected number is what reaches the provider, not the typed one.
    struct Case {
        const char *typed, *sent;
    } cases[] = {{"42", "40"}, {"250", "100"}, {"-3", "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        enter(c.typed);
        EXPECT_EQ(value(), c.sent);
        EXPECT_EQ(m_.log.back(), std::string("set p/f n=") + c.sent);
    }
    // The + button steps from the stored value.
    std::snprintf(m_.features[0].options[0].value, 128, "40");
    frames_.frame(row());
    // The + button is the last thing in the row, so a point just inside the right edge hits it.
    // From 40 one step of 5 gives 45.
    frames_.click(ImVec2(max_.x - 6, (min_.y + max_.y) / 2), row());
    EXPECT_EQ(value(), "45");

    // The grid now starts at 1: 1, 4, 7, 10. An entry of 9 becomes 7, where a grid counted from 0
    // would have given 9.
    m_.features[0].options[0] = integer_option("n", 1, 10, 3, "1");
    enter("9");
    EXPECT_EQ(value(), "7");
    size_t sends = m_.log.size();
    // A value that is not a number shows the minimum and sends nothing.
    std::snprintf(m_.features[0].options[0].value, 128, "abc");
    // Drawing alone must not write the minimum back over the stored text. Several frames are drawn
    // in case a send came a frame late.
    for (int i = 0; i < 3; i++) frames_.frame(row());
    EXPECT_EQ(m_.log.size(), sends);
}

TEST_F(OptionRows, LockedRowsNeverSendAndRefusalsShowTheMessage) {
    ModOptionInfo &o = m_.features[0].options[0];
    // An integer row with a choice count is locked. This count has its low 32 bits all zero, so
    // cutting it to a 32-bit int would give 0 and unlock the row.
    o.choice_count = (int64_t)1 << 32;
    enter("55");
    EXPECT_EQ(m_.log.size(), 0u);

    o.choice_count = 0;
    // The replacement sets an error and stores nothing. The row must then show the provider's
    // message and go back to the stored 0 instead of keeping the typed 55.
    m_.table.feature_set_option = [](void *c, const char *, const char *, const char *, const char *) {
        fake(c)->error = "Amount must be between 0 and 100.";
        return 0;
    };
    enter("55");
    EXPECT_STREQ(model_.status_text, "Amount must be between 0 and 100.");
    EXPECT_EQ(value(), "0");
}

TEST_F(OptionRows, TextAndChoiceRowsStoreTheirText) {
    ModOptionInfo text{}, choice{};
    std::snprintf(text.id, sizeof text.id, "name");
    std::snprintf(text.label, sizeof text.label, "Name");
    std::snprintf(text.value, sizeof text.value, "old");
    text.type = 3;
    std::snprintf(choice.id, sizeof choice.id, "level");
    std::snprintf(choice.label, sizeof choice.label, "Level");
    // Not one of the values f_choice_get knows, to reach the case of a stored value without a
    // label.
    std::snprintf(choice.value, sizeof choice.value, "mid");
    choice.type = 1;
    choice.choice_count = 2;
    m_.features[0].options = {text, choice};
    // The field keeps what is typed while it is being edited, and sends on leaving.
    frames_.frame(row(0));
    // A click near the right end puts the cursor behind the existing text, so the X is appended
    // and the result is oldX.
    frames_.click(ImVec2(max_.x - 4, (min_.y + max_.y) / 2), row(0));
    frames_.type("X", row(0));
    EXPECT_EQ(m_.log.size(), 0u);
    frames_.click(ImVec2(700, 700), row(0));
    ASSERT_EQ(m_.log.size(), 1u);
    EXPECT_EQ(m_.log[0], "set p/f name=oldX");
    EXPECT_EQ(value(0), "oldX");
    // A stored value that matches no choice is shown raw; a known one by its label.
    std::string shown = frames_.frame(row(1));
    EXPECT_TRUE(has(shown, "mid")) << shown;
    // Set directly in the fake, so the new label can only come from looking the stored value up
    // among the choices again.
    std::snprintf(m_.features[0].options[1].value, 128, "hi");
    shown = frames_.frame(row(1));
    EXPECT_TRUE(has(shown, "High")) << shown;
}

// --- The page ---

TEST(LauncherMods, PageListsGroupsAndHidesTabsWithoutFeatureSlots) {
    FakeMods m;
    wire(m);
    // The features are added out of order on purpose: b.pkg before a.pkg, and Audio after Video.
    // Provider indexes are 0 and 1 for the two Wide entries, 2 for Exp and 3 for Capture.
    std::snprintf(m.add("b.pkg", "w", "Wide", "Video").info.package_name, 128, "Bee");
    std::snprintf(m.add("a.pkg", "w", "Wide", "Video").info.package_name, 128, "Ay");
    FakeFeature &exp = m.add("a.pkg", "x", "Exp", "Audio");
    exp.info.maturity = 1;
    std::snprintf(exp.info.package_name, 128, "Ay");
    m.add("t.pkg", "cap", "Capture").info.restricted = 1;
    LauncherModel model = make_model(&m.table);
    // Points at Capture, which is not listed. The page has to move the selection to the first
    // listed entry, which is Exp because Audio sorts first. The number it stores is the provider's
    // index 2, not the row 0 in the list.
    model.mods_selected_feature = 3;
    Frames frames;
    std::string text = frames.frame([&] { draw_mods_page(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "Features")) << text;
    // The search for "Ay  1.0.0" starts at the Video heading, because Exp in the Audio group comes
    // from the same package and may show that text earlier.
    size_t audio = text.find("Audio"), video = text.find("Video"), a = text.find("Ay  1.0.0", video),
           b = text.find("Bee  1.0.0");
    // A text that is not found gives npos, the largest value, so the rising chain together with
    // the last check proves that all four were found.
    EXPECT_TRUE(audio < video && video < a && a < b && b != std::string::npos) << text;
    EXPECT_FALSE(has(text, "Capture")) << "a restricted feature that is off is not offered";
    EXPECT_EQ(model.mods_selected_feature, 2) << "the first listed entry is selected";

    std::snprintf(model.mods_search, sizeof model.mods_search, "zzz");
    text = frames.frame([&] { draw_mods_page(&model, frames.theme()); });
    EXPECT_TRUE(has(text, "No matching features.")) << text;

    // Without an option setter the provider counts as one that has no features: the tab disappears
    // and the page must leave it for the packages tab, which is number 1.
    m.table.feature_set_option = nullptr;
    text = frames.frame([&] { draw_mods_page(&model, frames.theme()); });
    EXPECT_FALSE(has(text, "Features")) << text;
    EXPECT_EQ(model.mods_tab, 1);
}

TEST(LauncherMods, PatchBlockRefusesToSwitchOnWithoutAPath) {
    // No mod provider is set, so the patch block has to appear by itself, from rom_patch_offered
    // alone.
    LauncherDescriptor d{};
    d.system_display_name = "SUPER NINTENDO";
    d.rom_patch_offered = 1;
    LauncherModel model;
    launcher_model_init(&model, nullptr, &d, nullptr);
    Frames frames;
    auto draw = [&] { draw_mods_page(&model, frames.theme()); };
    std::string text = frames.frame(draw);
    EXPECT_TRUE(has(text, "Enable ROM patch")) << text;
    EXPECT_TRUE(has(text, "No patch selected")) << text;
    // The check box sits on the block's first row under its header.
    for (float y = 20; y < 90 && !model.patch_status_text[0]; y += 4) frames.click(ImVec2(26, y), draw);
    // The sweep stops at the first click that brings up a message, so this text belongs to the
    // check box. The setting stays 0 because the refusal comes before it is changed.
    EXPECT_STREQ(model.patch_status_text, "Select a patch file first.");
    EXPECT_EQ(model.settings.PatchEnabled, 0);
    text = frames.frame(draw);
    EXPECT_TRUE(has(text, "Select a patch file first.")) << text;
}

// --- Lobby lists ---

TEST(LauncherMods, LobbyListsNameEachMissingSlotOnce) {
    FakeMods m;
    wire(m);
    m.add("p", "a", "A").slots = {slot("s", "Pack", true), slot("o", "Extra", false)};
    m.add("p", "b", "B").slots = {slot("s", "Pack", true)};
    m.add("p", "c", "C");
    LauncherModel model = make_model(&m.table);
    // Both a and b need the slot s, so Pack is named once, and the optional Extra is left out. The
    // entry without a slash and the empty one are skipped. The feature c has no slots, so its own
    // id stands in for it.
    EXPECT_EQ(lobby_mod_names(&model, "p/a;p/b;q;;p/c"), "Pack, c");
    EXPECT_EQ(lobby_mod_names(&model, ""), "");

    // The second item names the same feature but has its flag false, so it must add nothing. The
    // empty part in "a,,b" is skipped as well.
    std::vector<LobbyModPlanItem> plan = {{"p", "Plan P", true, "a,,b"}, {"p", "Not here", false, "a"}};
    std::vector<ModNeededFile> needed = lobby_mod_needed_files(&model, plan);
    // The slot is shared by a and b and is listed once, under the first feature that needs it.
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(needed[0].feature_id, "a");
    EXPECT_EQ(needed[0].name, "Plan P");
    EXPECT_STREQ(needed[0].slot.label, "Pack");
    // With a's copy of the slot verified, b's copy is still missing and has to be reported in its
    // place: the shared slot must not be dropped merely because a was looked at first.
    m.features[0].slots[0].verdict = 1;
    needed = lobby_mod_needed_files(&model, plan);
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(needed[0].feature_id, "b");
}

// --- Finding a widget: the mouse is moved over a grid until ImGui reports
// the item with this id hovered. ---

ImGuiID item_id(const char *window, std::initializer_list<const char *> path) {
    // ImGui makes an id by hashing a label with the id of its surroundings as the seed, starting
    // from the window's name. The path must therefore list the pushed ids from the outside in,
    // with the widget's label last.
    ImGuiID id = ImHashStr(window);
    for (const char *part : path) id = ImHashStr(part, 0, id);
    return id;
}

bool locate(Frames &frames, const std::function<void()> &draw, ImGuiID id, ImVec2 *at) {
    // The steps are 16 pixels across and 6 down, so a widget of at least that size cannot slip
    // through. A failed search draws 100 rows of 63 points, 6300 frames.
    for (float y = 4; y < 600; y += 6)
        for (float x = 4; x < 1000; x += 16) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frames.frame(draw);
            // Read after the frame is finished, when the id hovered in that frame is still set. On
            // success the mouse stays on the widget; on failure the output point is not written.
            if (GImGui->HoveredId == id) {
                *at = ImVec2(x, y);
                return true;
            }
        }
    return false;
}

TEST(LauncherMods, FileRowsOfferTheActionsOfEachSlot) {
    std::string dir = make_temp_dir("talvex_modsrows_");
    FakeMods m;
    wire(m);
    FakeFeature &f = m.add("p", "f", "F");
    // The three slots cover different rows: an optional folder with a path, a required file with a
    // path, and an optional slot with nothing chosen. The last has an empty format and is still
    // expected to offer a folder button.
    f.slots = {slot("pack", "Pack", false, "folder"), slot("rom", "Second ROM", true), slot("hd", "Textures", false)};
    // Nothing creates this folder, so the row can show its name while Open folder has to fail.
    std::snprintf(f.slots[0].path, 1024, "%s/gone", dir.c_str());
    std::snprintf(f.slots[0].status, 256, "Not installed yet");
    std::snprintf(f.slots[1].path, 1024, "/roms/b.sfc");
    std::snprintf(f.slots[2].file_description, 128, "HD texture pack");
    ModFeatureInfo info = f.info;
    LauncherModel model = make_model(&m.table);
    Frames frames;
    auto draw = [&] { draw_mod_file_slots(&model, frames.theme(), &info); };
    std::string text = frames.frame(draw);
    for (const char *part : {"Files", "Pack (optional)", "Not installed yet", "gone", "Change folder", "Clear selection",
                             "Open folder", "Second ROM", "Not selected", "b.sfc", "Change file",
                             "Textures (optional)", "Select Texture Pack Folder"})
        EXPECT_TRUE(has(text, part)) << part << "\n" << text;
    // A required slot never offers to clear its selection.
    EXPECT_EQ(text.find("Clear selection"), text.rfind("Clear selection")) << text;

    ImVec2 at;
    ASSERT_TRUE(locate(frames, draw, item_id("page", {"pack", "Open folder"}), &at));
    frames.click(at, draw);
    // The reason after the colon is the text resolve_open_folder gives for a missing folder.
    EXPECT_STREQ(model.status_text, "Could not open folder: The selected folder does not exist.");
    ASSERT_TRUE(locate(frames, draw, item_id("page", {"pack", "Clear selection"}), &at));
    frames.click(at, draw);
    EXPECT_STREQ(model.status_text, "Pack selection cleared. Changes apply on PLAY.");
    // Clearing goes through the same call as choosing, with an empty path.
    EXPECT_EQ(m.log.back(), "path p/f pack=");
    remove_tree(dir);
}

TEST(LauncherMods, AuthorLinksAreFoundInTheTextInOrder) {
    Frames frames;
    // Bob comes before Ann here but after her in the text, so the result shows that the author
    // text sets the order and not this list.
    ModAuthorLink links[3] = {};
    std::snprintf(links[0].name, 64, "Bob");
    std::snprintf(links[0].url, 256, "https://bob.example");
    std::snprintf(links[1].name, 64, "Ann");
    std::snprintf(links[1].url, 256, "https://ann.example");
    std::snprintf(links[2].name, 64, "Cy");  // no url: plain text
    std::string text = frames.frame([&] { draw_mod_authors_line("Ann and Bob, Cy", links, 3, frames.theme()); });
    size_t by = text.find("by:"), ann = text.find("Ann"), bob = text.find("Bob"), cy = text.find("Cy");
    EXPECT_TRUE(by < ann && ann < bob && bob < cy && cy != std::string::npos) << text;
    EXPECT_TRUE(has(text, " and ")) << text;
    // With no author text nothing is drawn, not even "by:", although links were given.
    EXPECT_EQ(frames.frame([&] { draw_mod_authors_line("", links, 3, frames.theme()); }), "");
}

TEST(LauncherMods, QuickModsListMarkedFeaturesAndFollowTheMediaGate) {
    FakeMods m;
    wire(m);
    m.add("p", "a", "Alpha").info.quick_mods = 1;
    m.add("p", "b", "Beta");
    LauncherModel model = make_model(&m.table);
    Frames frames;
    auto draw = [&] { draw_quick_mods(&model, frames.theme()); };
    std::string text = frames.frame(draw);
    EXPECT_TRUE(has(text, "Alpha")) << text;
    EXPECT_FALSE(has(text, "Beta")) << text;
    // With the media not ready the row is drawn but nothing switches; then
    // clicking the name switches the feature like its check box.
    model.job_busy = 1;
    // Sweeps down over the name. The loop after it covers the same points with the job finished,
    // which shows that these clicks did reach the row.
    for (float y = 20; y < 60; y += 4) frames.click(ImVec2(50, y), draw);
    EXPECT_EQ(m.log.size(), 0u);
    model.job_busy = 0;
    // Stops at the first logged call, as a further click on the row would switch the feature off
    // again.
    for (float y = 20; y < 60 && m.log.empty(); y += 4) frames.click(ImVec2(50, y), draw);
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "enable p/a 1");
}

// --- Packages tab ---

std::vector<ModPackageInfo> g_packages;
// The package callbacks keep their list and log in globals, so a test has to set both before it
// starts.
std::vector<std::string> g_package_log;

int p_count(void *) { return (int)g_packages.size(); }
int p_get(void *, int i, ModPackageInfo *out) {
    if (i < 0 || i >= (int)g_packages.size()) return 0;
    *out = g_packages[i];
    return 1;
}
// The id "busy" stands for a package whose features are in use: the call is logged, the reason
// goes into the FakeMods behind the context, and the list stays as it is.
int p_remove(void *c, const char *id, const char *version) {
    g_package_log.push_back(std::string("remove ") + id + " " + version);
    if (!std::strcmp(id, "busy")) {
        fake(c)->error = "Disable this package's features before removing it.";
        return 0;
    }
    for (size_t i = 0; i < g_packages.size(); i++)
        if (!std::strcmp(g_packages[i].id, id)) g_packages.erase(g_packages.begin() + (long)i);
    return 1;
}
int p_enable(void *, const char *id, int on) {
    g_package_log.push_back(std::string("enable ") + id + " " + std::to_string(on));
    for (ModPackageInfo &k : g_packages)
        if (!std::strcmp(k.id, id)) k.enabled = on;
    return 1;
}

// Marked removable so that the detail pane offers Remove, and left switched off, which the list
// later shows as [disabled].
ModPackageInfo package(const char *id, const char *name) {
    ModPackageInfo k{};
    std::snprintf(k.id, sizeof k.id, "%s", id);
    std::snprintf(k.name, sizeof k.name, "%s", name);
    std::snprintf(k.version, sizeof k.version, "1.0.0");
    k.removable = 1;
    return k;
}

// The id of a button inside a child window of the test's "page" window.
ImGuiID child_item_id(const char *child, const char *label) {
    char name[128];
    // ImGui names a child window after its parent, its own name and its id in eight hex digits,
    // and ids inside are seeded from that full name. If ImGui changed this scheme, locate() would
    // find nothing.
    std::snprintf(name, sizeof name, "page/%s_%08X", child, ImHashStr(child, 0, ImHashStr("page")));
    return ImHashStr(label, 0, ImHashStr(name));
}

TEST(LauncherMods, PackagesTabRemovesAndMovesTheSelectionUp) {
    FakeMods m;
    wire(m);
    // wire() leaves the package callbacks empty, so they are added here. The feature callbacks
    // stay, which keeps the page in features mode for the first half.
    m.table.package_count = p_count;
    m.table.package_get = p_get;
    m.table.remove = p_remove;
    m.table.enable = p_enable;
    g_packages = {package("a", "Alpha"), package("b", "Beta"), package("busy", "Busy")};
    g_package_log.clear();
    LauncherModel model = make_model(&m.table);
    model.mods_tab = 1;
    model.mods_selected_package = 1;
    Frames frames;
    auto draw = [&] { draw_mods_page(&model, frames.theme()); };
    std::string text = frames.frame(draw);
    EXPECT_TRUE(has(text, "Alpha")) << text;
    EXPECT_FALSE(has(text, "[enabled]")) << "features mode: no package switch" << text;
    EXPECT_FALSE(has(text, "Enabled")) << text;

    ImVec2 at;
    ASSERT_TRUE(locate(frames, draw, child_item_id("##mod_detail", "Remove"), &at));
    frames.click(at, draw);
    // The dialog's button has the same label as the one in the detail pane. Seeding the id with
    // the dialog's title tells them apart.
    ASSERT_TRUE(locate(frames, draw, ImHashStr("Remove", 0, ImHashStr("Remove mod package?")), &at));
    frames.click(at, draw);
    EXPECT_EQ(g_package_log, (std::vector<std::string>{"remove b 1.0.0"}));
    // Entry 1 was removed from a, b, busy, so the selection moves up to entry 0.
    EXPECT_EQ(model.mods_selected_package, 0);

    // A refused removal closes the dialog and shows the provider's message.
    model.mods_selected_package = 1;
    // With b gone, entry 1 is now the busy package. The frame redraws the pane for it before its
    // Remove button is looked for.
    frames.frame(draw);
    ASSERT_TRUE(locate(frames, draw, child_item_id("##mod_detail", "Remove"), &at));
    frames.click(at, draw);
    ASSERT_TRUE(locate(frames, draw, ImHashStr("Remove", 0, ImHashStr("Remove mod package?")), &at));
    frames.click(at, draw);
    EXPECT_STREQ(model.status_text, "Disable this package's features before removing it.");
    EXPECT_EQ(model.mods_selected_package, 1);
    // The flag makes ImGui ignore the name and report any open popup, so this also rules out a
    // second dialog opened to show the error.
    EXPECT_FALSE(ImGui::IsPopupOpen("Remove mod package?", ImGuiPopupFlags_AnyPopupId));

    // Without features: the list says whether each package is on, and the
    // detail pane switches the whole package.
    m.table.feature_set_option = nullptr;
    // Clears the refusal of the step before, so the page is drawn without it.
    model.status_text[0] = 0;
    text = frames.frame(draw);
    EXPECT_TRUE(has(text, "[disabled]")) << text;
    ASSERT_TRUE(locate(frames, draw, child_item_id("##mod_detail", "Enabled"), &at));
    frames.click(at, draw);
    // Entry 1 is still selected after the refused removal, so the switch goes to busy as a whole
    // package, and the log shows the package call rather than a feature call.
    EXPECT_EQ(g_package_log.back(), "enable busy 1");
    text = frames.frame(draw);
    EXPECT_TRUE(has(text, "[enabled]")) << text;
}

// A package whose manifest does not parse, a package folder that is a link
// out of the mods folder (listed with its name only), and one that links to
// the installed package under another name are listed above the tabs with
// their reason, their folder and a Remove button. Removing one leaves the
// good package and its feature as they were, and removing a link leaves the
// folder it points to as it was.
TEST_F(RealProvider, ABrokenPackageIsListedAndRemovedFromTheBanner) {
    const ModProvider *p = snes_mod_runtime_launcher_provider_c();
    // The good package is installed first; it has to stay listed and intact through each of the
    // cases.
    ASSERT_EQ(p->install(p->context, archive("demo.snesmod").c_str()), 1) << p->error(p->context);
    const std::string work = dir_ + "/work";  // the player's own folder
    // The folder holds a manifest one level down, laid out like a package with a version folder,
    // so the link to it is refused for where it leads.
    fs::create_directories(work + "/sub");
    write_file(work + "/sub/manifest.toml", "mine");
    struct Case {
        const char *what;
        std::string folder;
        // Run inside the loop, not when the table is built, so that one broken package exists at a
        // time and the count in the banner is 1.
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"manifest that does not parse", dir_ + "/mods/packages/cut.pkg/1.0",
         [&] {
             fs::create_directories(dir_ + "/mods/packages/cut.pkg/1.0");
             // Stops after the id: the version and the name are missing.
             write_file(dir_ + "/mods/packages/cut.pkg/1.0/manifest.toml", "format_version = 1\nid = \"cut.pkg\"\n");
         },
         "manifest is missing required package fields"},
        {"package folder linking out", dir_ + "/mods/packages/shared",
         [&] { fs::create_directory_symlink(work, dir_ + "/mods/packages/shared"); },
         "the package folder is a link to a folder outside the mods folder"},
        {"package folder linking to the installed package", dir_ + "/mods/packages/alias.pkg/1.0.0",
         [&] { fs::create_directory_symlink("demo.pkg", dir_ + "/mods/packages/alias.pkg"); },
         "package directory does not match manifest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        testing::internal::CaptureStderr();
        // Starting again on the same folder is what finds the new entry. It must still return 1,
        // since one broken package may not keep the rest from loading.
        ASSERT_EQ(snes_mod_runtime_initialize_c((dir_ + "/mods").c_str(), "g", kDigest.c_str()), 1)
            << snes_mod_runtime_last_error_c();
        testing::internal::GetCapturedStderr();
        LauncherModel model = make_model(snes_mod_runtime_launcher_provider_c());
        Frames frames;
        auto draw = [&] { draw_mods_page(&model, frames.theme()); };
        std::string text = frames.settled(draw);
        EXPECT_TRUE(has(text, "1 mod package could not be loaded")) << text;
        EXPECT_TRUE(has(text, c.reason)) << text;
        EXPECT_TRUE(has(text, c.folder)) << text;
        EXPECT_TRUE(has(text, "HUD")) << text;

        const int row = 0;
        ImVec2 at;
        // The banner's rows are numbered, and ImGui hashes the bytes of an int pushed as an id.
        // The row therefore has to be an int here, as a different size would give another id.
        ASSERT_TRUE(
            locate(frames, draw, ImHashStr("Remove", 0, ImHashData(&row, sizeof row, ImHashStr("page"))), &at));
        frames.click(at, draw);
        ASSERT_TRUE(locate(frames, draw, ImHashStr("Remove", 0, ImHashStr("Remove mod package?")), &at));
        frames.click(at, draw);
        // symlink_status looks at the link itself. A plain exists() would follow it and could also
        // report a link as gone when just its target is.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder)));
        text = frames.settled(draw);
        EXPECT_FALSE(has(text, "could not be loaded")) << text;
        EXPECT_TRUE(has(text, "HUD")) << text;
        // In the alias case the link leads to this very package, so deleting through the link
        // instead of removing it would show here; the check after it does the same for the outside
        // folder.
        EXPECT_TRUE(fs::exists(dir_ + "/mods/packages/demo.pkg/1.0.0/manifest.toml"));
        EXPECT_EQ(read_file(work + "/sub/manifest.toml"), "mine");
    }
}

}  // namespace
