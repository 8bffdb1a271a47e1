// The launch-preparation job with a fake mod provider: PLAY's synchronous
// and job paths, the worker's results and exceptions, progress and cancel,
// the end of a job, the automatic check, and the mod feature queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/core/launch_prep.h"
#include "mods/mod_provider.h"

namespace {

// The provider callbacks are plain function pointers that cannot capture state, so the tests
// script them and read their counters through this one global. A job's worker thread writes
// commits and commit_thread without a lock. The tests therefore set the inputs before spawning and
// read the results after the worker has ended.
struct Fake {
    int commit_result = 1;
    std::string error;
    int throw_kind = 0;  // 1 a runtime_error with text, 2 an int
    int progress_steps = 3;
    int prepare_check_result = 0;
    int prepare_check_calls = 0;
    int commits = 0;
    // Comparing this id with the test's own thread tells a commit made inside
    // start_launch_preparation from one made on the worker.
    std::thread::id commit_thread;
    bool supported = true;
    bool with_progress = true;
    bool with_check = false;
    int lobby_mode = 0;
    ModFeatureView features[4];
    int feature_count = 0;
} g_fake;

// Just the address of this object counts. It stands for a provider that reader can recognise, and
// nothing here reads it as a ModProvider.
struct FakeTable {
    int tag;
} g_table;

const ModProvider *table() { return reinterpret_cast<const ModProvider *>(&g_table); }

// The int does not derive from std::exception and carries no text, so it needs a catch-all handler
// and a generic message, while the runtime_error supplies "boom".
void maybe_throw() {
    if (g_fake.throw_kind == 1) throw std::runtime_error("boom");
    if (g_fake.throw_kind == 2) throw 7;
}

int commit(void *, const char *) {
    g_fake.commits++;
    g_fake.commit_thread = std::this_thread::get_id();
    maybe_throw();
    return g_fake.commit_result;
}

// Reports 0.5 at each step and returns 0 at the first refusal, which is how a cancel reaches it.
// The 2 ms pause sets the length of a run: 3 steps take about 6 ms, while 100000 steps take at
// least 200 s, so a test with that many ends through a cancel.
int commit_with_progress(void *, const char *, PrepProgressFn progress, void *job) {
    g_fake.commits++;
    g_fake.commit_thread = std::this_thread::get_id();
    for (int i = 0; i < g_fake.progress_steps; i++) {
        if (!progress(job, 0.5f, "step")) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    maybe_throw();
    return g_fake.commit_result;
}

// The pointer goes into g_fake.error and becomes stale once a test assigns a new text.
const char *error(void *) { return g_fake.error.c_str(); }

int prepare_check(void *, const char *, const char *, int) {
    g_fake.prepare_check_calls++;
    return g_fake.prepare_check_result;
}

// Any non-null pointer serves as the state here, because the callbacks of this fake ignore their
// void * argument and work on g_fake.
void *prepare_begin(void *, const ModProvider *, void **) { return &g_fake; }

int feature_count(void *) { return g_fake.feature_count; }

int feature_get(const ModProvider *, int i, ModFeatureView *out) {
    if (i < 0 || i >= g_fake.feature_count) return 0;
    *out = g_fake.features[i];
    return 1;
}

// Fills the view from g_fake at the moment of the call, so a changed setting shows up the next
// time a view is read. With with_check off the two prepare callbacks are not written at all, and a
// provider other than table() gets 0.
int reader(const ModProvider *provider, ModProviderView *view) {
    if (provider != table()) return 0;
    view->commit = commit;
    view->commit_with_progress = g_fake.with_progress ? commit_with_progress : nullptr;
    view->error = error;
    view->prepare_supported = g_fake.supported;
    view->lobby_mode = g_fake.lobby_mode;
    if (g_fake.with_check) {
        view->prepare_check = prepare_check;
        view->prepare_begin = prepare_begin;
    }
    view->feature_count = feature_count;
    view->feature_get = feature_get;
    return 1;
}

class LaunchPrep : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake, the reader and the registered job are process-wide, so each test starts from a
        // fresh Fake. The zeroed model gives requested_action 0, page 0 and an empty status text,
        // which the tests rely on as "nothing happened yet".
        g_fake = Fake{};
        launcher_set_mod_provider_reader(reader);
        std::memset(&model_, 0, sizeof model_);
        model_.mod_provider = table();
        std::strcpy(model_.rom_path, "/roms/Game.sfc");
        model_.media_selected = 1;
    }
    void TearDown() override {
        // The job records are locals of the test bodies and are gone by now, so the registered
        // pointer must not outlive them.
        launch_prep_set_job(nullptr);
        launcher_set_mod_provider_reader(nullptr);
    }

    // Runs the job to its end as the frame loop does.
    void finish(LaunchPrepJob &job, bool *close = nullptr) {
        prep_spawn(&job);
        while (!job.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool closing = false;
        // The model changes here, on the calling thread, after the worker has set done. Tests that
        // do not care about closing get a local flag.
        prep_settle(&job, &model_, false, close ? close : &closing);
    }

    LauncherModel model_;
};

TEST_F(LaunchPrep, ProgressIsClampedAndStopsOnCancel) {
    LaunchPrepJob job;
    struct Case {
        float fraction;
        float stored;
    } cases[] = {{0.25f, 0.25f}, {1.5f, -1.0f}, {-0.1f, -1.0f}, {NAN, -1.0f}, {1.0f, 1.0f}};
    // Fractions from 0 to 1 are stored as given; 1.5, -0.1 and NaN are stored as -1 and still
    // return 1, so a bad fraction does not stop the job. The stored value can be compared with ==,
    // which a stored NaN would fail.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(prep_progress(&job, c.fraction, nullptr), 1);
        EXPECT_EQ(job.progress, c.stored);
    }
    std::string long_text(2000, 't');
    prep_progress(&job, 0.5f, long_text.c_str());
    // 2000 characters are cut to 1023, which leaves room for the terminator in 1024 bytes.
    EXPECT_EQ(std::strlen(job.progress_text), 1023u);
    job.cancel = true;
    // After a cancel the call returns 0 and stores nothing: progress keeps the 0.5 of the call
    // before, not 0.75.
    EXPECT_EQ(prep_progress(&job, 0.75f, "x"), 0);
    EXPECT_EQ(job.progress, 0.5f);
}

TEST_F(LaunchPrep, WorkerResultsAndExceptions) {
    // The message comes from the provider's text if there is one, else from a general sentence.
    // The two throwing rows have result 1, so they show that an exception makes the job fail
    // whatever the commit would have returned.
    struct Case {
        int result;
        const char *error;
        int throw_kind;
        bool success;
        const char *message;
    } cases[] = {
        {1, "", 0, true, ""},
        {0, "", 0, false, "The mod operation failed."},
        {0, "ROM does not match", 0, false, "ROM does not match"},
        {1, "", 1, false, "boom"},
        {1, "", 2, false, "The mod operation raised an exception."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        g_fake.commit_result = c.result;
        g_fake.error = c.error;
        g_fake.throw_kind = c.throw_kind;
        LaunchPrepJob job;
        ASSERT_TRUE(prep_start(&job, commit, error, nullptr, "/roms/Game.sfc", commit_with_progress));
        EXPECT_FALSE(prep_start(&job, commit, error, nullptr, "/roms/Game.sfc", nullptr));  // one job at a time
        prep_spawn(&job);
        // Joining directly, without prep_settle, leaves success and message as the worker wrote
        // them and makes them readable without a race.
        job.worker.join();
        EXPECT_TRUE(job.done);
        EXPECT_EQ(job.success, c.success);
        EXPECT_STREQ(job.message, c.message);
        EXPECT_NE(g_fake.commit_thread, std::this_thread::get_id());
    }
}

TEST_F(LaunchPrep, PlayWithoutAJobRecordOrProviderCommitsAtOnce) {
    launch_prep_set_job(nullptr);
    // Without support for preparation the commit also stays synchronous in the second half, where
    // a job record is registered.
    g_fake.supported = false;
    start_launch_preparation(&model_);
    EXPECT_EQ(model_.requested_action, LAUNCHER_ACTION_LAUNCH);
    EXPECT_EQ(g_fake.commits, 1);

    LaunchPrepJob job;
    launch_prep_set_job(&job);
    // The launch above left its action in the model; without this reset the failed commit below
    // could not be told from a launch.
    model_.requested_action = 0;
    g_fake.commit_result = 0;
    start_launch_preparation(&model_);
    EXPECT_EQ(model_.requested_action, 0);
    EXPECT_STREQ(model_.status_text, "The mod operation failed.");
    EXPECT_EQ(model_.page, LAUNCHER_PAGE_MODS);

    // With no provider there is nothing to commit, so PLAY launches directly. It also clears the
    // failure text left by the previous attempt.
    model_.mod_provider = nullptr;
    start_launch_preparation(&model_);
    EXPECT_EQ(model_.requested_action, LAUNCHER_ACTION_LAUNCH);
    EXPECT_STREQ(model_.status_text, "");
}

TEST_F(LaunchPrep, InGamePlayCommitsSynchronouslyEvenWithPreparation) {
    LaunchPrepJob job;
    launch_prep_set_job(&job);
    // This flag alone decides the path here: the provider supports preparation and a job record is
    // registered, yet the commit runs on the calling thread.
    model_.launched_in_game = 1;
    start_launch_preparation(&model_);
    EXPECT_FALSE(job.active);
    EXPECT_EQ(g_fake.commit_thread, std::this_thread::get_id());
    EXPECT_EQ(model_.requested_action, LAUNCHER_ACTION_LAUNCH);
}

TEST_F(LaunchPrep, PlayRunsTheJobAndLaunchesOnSuccess) {
    LaunchPrepJob job;
    launch_prep_set_job(&job);
    start_launch_preparation(&model_);
    ASSERT_TRUE(job.active);
    // Starting merely marks the job; the thread begins with prep_spawn in finish(). The launch
    // action therefore stays 0 until the job has been settled.
    EXPECT_TRUE(job.start_requested);
    EXPECT_EQ(model_.requested_action, 0);
    finish(job);
    EXPECT_FALSE(job.active);
    EXPECT_EQ(model_.requested_action, LAUNCHER_ACTION_LAUNCH);

    // A failure shows the provider's text on the mods page.
    model_.requested_action = 0;
    g_fake.commit_result = 0;
    g_fake.error = "fake failure";
    // The same record is started a second time, so settling must leave it ready for reuse.
    start_launch_preparation(&model_);
    finish(job);
    EXPECT_EQ(model_.requested_action, 0);
    EXPECT_STREQ(model_.status_text, "fake failure");
    EXPECT_EQ(model_.page, LAUNCHER_PAGE_MODS);
}

TEST_F(LaunchPrep, CancelEndsOnTheModsPageWithoutLaunching) {
    LaunchPrepJob job;
    launch_prep_set_job(&job);
    g_fake.progress_steps = 100000;
    start_launch_preparation(&model_);
    prep_spawn(&job);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A cancel does not interrupt the worker. It takes effect at the next progress call, about 2
    // ms later, after which commit_with_progress returns 0.
    job.cancel = true;
    while (!job.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool close = false;
    prep_settle(&job, &model_, false, &close);
    EXPECT_FALSE(close);
    EXPECT_EQ(model_.requested_action, 0);
    EXPECT_STREQ(model_.status_text, "Preparation canceled.");
    EXPECT_EQ(model_.page, LAUNCHER_PAGE_MODS);

    // A close request while running: the window closes once the worker ends.
    model_.page = 0;
    g_fake.progress_steps = 3;
    start_launch_preparation(&model_);
    // With quit_pending set, settling reports close and leaves the page at 0, instead of moving to
    // the mods page as the cancel above did.
    job.quit_pending = true;
    finish(job, &close);
    EXPECT_TRUE(close);
    EXPECT_EQ(model_.page, 0);
}

TEST_F(LaunchPrep, DestroyCancelsAndJoinsARunningWorker) {
    LaunchPrepJob job;
    g_fake.progress_steps = 100000;
    ASSERT_TRUE(prep_start(&job, commit, error, nullptr, "p", commit_with_progress));
    prep_spawn(&job);
    // Destroying has to cancel before it joins, or the join would wait out the 200 s of steps. The
    // worker must be joined before the record goes away, because destroying a joinable std::thread
    // ends the program.
    prep_destroy(&job);
    EXPECT_FALSE(job.worker.joinable());
    EXPECT_TRUE(job.done);
}

TEST_F(LaunchPrep, AutomaticCheckAsksOnceForAnUnchangedSelection) {
    LaunchPrepJob job;
    g_fake.with_check = true;
    // The check's reply picks the outcome: 1 means nothing is left to prepare and clears the
    // status, 0 starts a job, and 5 is treated as an error.
    g_fake.prepare_check_result = 1;
    model_.status_text[0] = 'x';
    prep_auto_check(&job, &model_);
    prep_auto_check(&job, &model_);
    EXPECT_EQ(g_fake.prepare_check_calls, 1);
    EXPECT_STREQ(model_.status_text, "");
    // A new ROM path makes it a different selection, so the provider is asked again.
    std::strcpy(model_.rom_path, "/roms/Other.sfc");
    prep_auto_check(&job, &model_);
    EXPECT_EQ(g_fake.prepare_check_calls, 2);

    // "Needs preparing": a background job that does not launch.
    g_fake.prepare_check_result = 0;
    std::strcpy(model_.rom_path, "/roms/Third.sfc");
    prep_auto_check(&job, &model_);
    ASSERT_TRUE(job.active);
    EXPECT_FALSE(job.launch_after_success);
    finish(job);
    EXPECT_EQ(model_.requested_action, 0);

    // An error reply goes to the mods page; in-game there is no check.
    g_fake.prepare_check_result = 5;
    g_fake.error = "";
    std::strcpy(model_.rom_path, "/roms/Fourth.sfc");
    prep_auto_check(&job, &model_);
    EXPECT_STREQ(model_.status_text, "The mod operation failed.");
    EXPECT_EQ(model_.page, LAUNCHER_PAGE_MODS);
    model_.launched_in_game = 1;
    std::strcpy(model_.rom_path, "/roms/Fifth.sfc");
    prep_auto_check(&job, &model_);
    // The four calls are for Game, Other, Third and Fourth. The repeated Game and the in-game
    // Fifth did not reach the provider.
    EXPECT_EQ(g_fake.prepare_check_calls, 4);
}

TEST_F(LaunchPrep, FeatureQueriesAndTheVsyncOverride) {
    ModFeatureView plain{}, locked_on{}, locked_off{};
    std::strcpy(plain.package_id, "a");
    std::strcpy(locked_on.package_id, "b");
    std::strcpy(locked_off.package_id, "b");
    // Package "b" holds just the two restricted features, one enabled and one not, while "a" is
    // unrestricted and disabled. The difference between the two "b" entries is what the editable
    // and applicable queries turn on.
    locked_on.restricted = locked_off.restricted = 1;
    locked_on.enabled = 1;
    g_fake.features[0] = plain;
    g_fake.features[1] = locked_on;
    g_fake.features[2] = locked_off;
    g_fake.feature_count = 3;
    ModProviderView view;
    ASSERT_TRUE(mod_provider_view(&model_, &view));
    EXPECT_FALSE(mods_entry_lobby_locked(&view, &locked_on));
    EXPECT_TRUE(mods_entry_editable(&view, &locked_on));
    EXPECT_FALSE(mods_entry_editable(&view, &locked_off));
    EXPECT_FALSE(mods_entry_editable(&view, nullptr));
    // Counts plain and locked_on. A restricted feature that is off does not count.
    EXPECT_EQ(mods_count_applicable(&view), 2);
    EXPECT_TRUE(mods_package_usable(&view, "b"));
    // This changes the local view alone; g_fake.lobby_mode stays 0 for the vsync queries below. In
    // a lobby both "b" features drop out, leaving 1 applicable feature and a package that cannot
    // be used. A package without features, such as "none", still counts as usable.
    view.lobby_mode = 1;
    EXPECT_TRUE(mods_entry_lobby_locked(&view, &locked_on));
    EXPECT_FALSE(mods_entry_editable(&view, &locked_on));
    EXPECT_EQ(mods_count_applicable(&view), 1);
    EXPECT_FALSE(mods_package_usable(&view, "b"));
    EXPECT_TRUE(mods_package_usable(&view, "a"));
    EXPECT_TRUE(mods_package_usable(&view, "none"));
    EXPECT_EQ(mods_count_applicable(nullptr), 0);

    EXPECT_EQ(launcher_vsync_override_mod_name(&model_), nullptr);
    // The array holds copies, so later changes must be made in g_fake, not in locked_off. The
    // override is named by its id until a feature name is set.
    g_fake.features[2].enabled = 1;
    g_fake.features[2].overrides_vsync = 1;
    std::strcpy(g_fake.features[2].feature_id, "uncapped");
    EXPECT_STREQ(launcher_vsync_override_mod_name(&model_), "uncapped");
    std::strcpy(g_fake.features[2].feature_name, "Uncapped frame rate");
    EXPECT_STREQ(launcher_vsync_override_mod_name(&model_), "Uncapped frame rate");
    model_.mod_provider = nullptr;
    EXPECT_EQ(launcher_vsync_override_mod_name(&model_), nullptr);
}

TEST_F(LaunchPrep, LobbyHeaderNamesTheFeaturesTheLobbyRuns) {
    ModFeatureView hud{}, camera{}, locked{};
    std::strcpy(hud.feature_id, "hud");
    std::strcpy(hud.feature_name, "HUD");
    std::strcpy(camera.feature_id, "camera");
    std::strcpy(locked.feature_name, "Locked");
    locked.restricted = 1;
    g_fake.features[0] = hud;
    g_fake.features[1] = camera;
    g_fake.features[2] = locked;
    g_fake.feature_count = 3;
    g_fake.lobby_mode = 1;
    struct Case {
        int hud, camera, locked;
        const char *label;
    } cases[] = {{0, 0, 0, "Mods: vanilla match"},
                 {0, 0, 1, "Mods: vanilla match"},  // a restricted feature is not run in a lobby
                 {0, 1, 0, "Mods: camera"},         // no name: the id
                 {1, 1, 1, "Mods: HUD +1 more"}};
    char label[192];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // In the last row HUD gives the name and camera is the "+1 more"; the restricted feature
        // is enabled but not counted.
        g_fake.features[0].enabled = c.hud;
        g_fake.features[1].enabled = c.camera;
        g_fake.features[2].enabled = c.locked;
        launcher_lobby_mods_label(&model_, label, sizeof label);
        EXPECT_STREQ(label, c.label);
    }
    model_.mod_provider = nullptr;
    launcher_lobby_mods_label(&model_, label, sizeof label);
    EXPECT_STREQ(label, "LOBBY");
}

int table_feature_count(void *) { return 2; }

// Leaves feature_name unwritten, which is why the test expects the id. Only index 1 overrides
// vsync, so the search has to go past "hud".
int table_feature_get(void *, int index, ModFeatureInfo *out) {
    std::strcpy(out->feature_id, index == 0 ? "hud" : "uncapped");
    std::strcpy(out->package_id, "pack");
    out->enabled = 1;
    out->overrides_vsync = index == 1;
    return 1;
}

int table_commit(void *, const char *) { return 0; }
const char *table_error(void *) { return "ROM check failed"; }

TEST_F(LaunchPrep, WithoutAReaderTheModsTableIsRead) {
    launcher_set_mod_provider_reader(nullptr);
    ModProvider provider{};
    provider.feature_count = table_feature_count;
    provider.feature_get = table_feature_get;
    provider.commit = table_commit;
    provider.error = table_error;
    model_.mod_provider = &provider;
    EXPECT_STREQ(launcher_vsync_override_mod_name(&model_), "uncapped");
    EXPECT_FALSE(launch_apply_mods(&model_));
    EXPECT_STREQ(model_.status_text, "ROM check failed");
}

}  // namespace
