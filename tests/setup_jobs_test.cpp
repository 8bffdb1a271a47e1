// Launcher background jobs and the BIOS preparation flow on models built by
// launcher_model_init, with fake host callbacks that report progress and
// wait for the test to let them finish: progress and results per kind, the
// chained rebuild and relaunch request, refused starts, the toolchain step,
// the setup fields the model copies, and the BIOS rules on a PlayStation
// model (this title has no BIOS).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "launcher/core/bios_flow.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "launcher/core/setup_jobs.h"
#include "support/setup_model_fixture.h"
#include "support/test_files.h"

namespace {

// What the fake callbacks do: report a first progress step, wait for the
// test (gate 1), report a second, wait again (gate 2), then answer.
struct Fake {
    std::atomic<int> gate{2};  // the callbacks run straight through unless a test holds them
    std::atomic<int> calls{0};
    int result = 1;
    std::string output = "out";
    std::string message;
    std::string input;  // what the last call received
    int mode = -1;
    std::string zip;
    std::atomic<int> present_calls{0};
    int present = 0;
};
Fake g_fake;

void wait_gate(int level) {
    while (g_fake.gate.load() < level) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int fake_job(const char *input, char *output, size_t output_size, char *message, size_t message_size,
             JobProgressFn progress, void *user) {
    g_fake.calls++;
    g_fake.input = input ? input : "";
    if (progress) progress(user, 0.3f, "Third");
    wait_gate(1);
    if (progress) progress(user, -1.0f, "Half");
    wait_gate(2);
    std::snprintf(output, output_size, "%s", g_fake.output.c_str());
    std::snprintf(message, message_size, "%s", g_fake.message.c_str());
    return g_fake.result;
}

int fake_rebuild(const char *, char *output, size_t output_size, char *, size_t, JobProgressFn progress, void *user) {
    g_fake.calls++;
    if (progress) progress(user, 0.4f, "Scheduling rebuild…");
    std::snprintf(output, output_size, "/work/T/build/recomp_deferred_rebuild.sh");
    return 1;
}

int fake_bios(const char *input, char *message, size_t message_size, JobProgressFn, void *) {
    g_fake.calls++;
    g_fake.input = input;
    std::snprintf(message, message_size, "%s", g_fake.message.c_str());
    return g_fake.result;
}

int fake_ensure(int mode, const char *zip, char *message, size_t message_size, JobProgressFn progress, void *user) {
    g_fake.calls++;
    g_fake.mode = mode;
    g_fake.zip = zip ? zip : "(null)";
    if (progress) progress(user, 0.7f, "Unpacking toolchain…");
    std::snprintf(message, message_size, "%s", g_fake.message.c_str());
    return g_fake.result;
}

int fake_present() {
    g_fake.present_calls++;
    return g_fake.present;
}

int fake_update(char *installed, size_t isize, char *latest, size_t lsize) {
    std::snprintf(installed, isize, "1.2");
    std::snprintf(latest, lsize, "v1.10");
    return 1;
}

// A PlayStation BIOS check: files named "retail" need preparing, others serve.
int bios_check(const char *path, BiosCheckResult *r) {
    if (!path[0]) {
        r->replacement = 1;
        return 1;
    }
    if (std::strstr(path, "retail")) {
        r->needs_prepare = 1;
        std::strcpy(r->message, "Retail BIOS: prepare it first.");
    } else {
        r->usable = 1;
    }
    return 1;
}

int disc_ok(const char *, DiscIdentity *identity) {
    identity->verdict = 1;
    identity->tracks_ok = 1;
    return 1;
}

class SetupJobs : public SetupModelFixture {
protected:
    void SetUp() override {
        g_fake.~Fake();
        new (&g_fake) Fake;
        SetupModelFixture::SetUp();
        d_.prepare_progress_fn = fake_job;
        d_.toolchain_present_fn = fake_present;
        d_.toolchain_ensure_fn = fake_ensure;
        d_.toolchain_step = 1;
        d_.prepare_uses_selection = 1;
    }
    void TearDown() override {
        g_fake.gate = 2;
        wait_idle();
        SetupModelFixture::TearDown();
    }
    // A PlayStation model with a selected, verified disc and the BIOS check.
    void init_playstation() {
        d_.system_display_name = "PlayStation";
        d_.bios_required = 1;
        d_.bios_check_cb = bios_check;
        d_.disc_identity_cb = disc_ok;
        d_.media_noun = "disc image";
        write_file(root_ + "/game.cue", "FILE \"game.bin\" BINARY\n");
        init((root_ + "/game.cue").c_str());
    }
    // Polls like the launcher frame until the predicate holds (5 s at most).
    template <typename Pred> bool poll_until(Pred pred) {
        for (int i = 0; i < 5000; i++) {
            job_poll(model_.get());
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool poll_done() {
        return poll_until([&] { return !model_->job_busy; });
    }
    // A job thread of a test that failed midway must not outlive it.
    void wait_idle() {
        for (int i = 0; i < 5000 && job_refused(model_.get()); i++) {
            job_poll(model_.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    LauncherModel *m() { return model_.get(); }
};

TEST_F(SetupJobs, ProgressReachesTheModelAndABusyStartChangesNothing) {
    g_fake.present = 1;
    write_file(root_ + "/a.sfc", "rom");
    init((root_ + "/a.sfc").c_str());
    g_fake.gate = 0;
    job_start_prepare(m(), m()->rom_path);
    EXPECT_TRUE(m()->job_busy);
    EXPECT_STREQ(m()->job_status, "Preparing disc image…");
    EXPECT_FLOAT_EQ(m()->job_progress, -1.0f);
    ASSERT_TRUE(poll_until([&] { return !std::strcmp(m()->job_status, "Third"); }));
    EXPECT_FLOAT_EQ(m()->job_progress, 0.3f);

    // Another start while the job runs changes nothing.
    LauncherModel before = *m();
    write_file(root_ + "/b.sfc", "other");
    job_start_prepare(m(), (root_ + "/b.sfc").c_str());
    job_start_toolchain(m());
    job_start_bios_prepare(m());
    launcher_pgo_confirm_open(m());
    EXPECT_EQ(std::string(m()->rom_path), std::string(before.rom_path));
    EXPECT_STREQ(m()->job_status, before.job_status);
    EXPECT_STREQ(m()->job_message, before.job_message);
    EXPECT_EQ(g_fake.calls.load(), 1);

    // A progress step of -1 with a text: the status changes, the bar stays.
    g_fake.gate = 1;
    ASSERT_TRUE(poll_until([&] { return !std::strcmp(m()->job_status, "Half"); }));
    EXPECT_FLOAT_EQ(m()->job_progress, 0.3f);
    g_fake.gate = 2;
    ASSERT_TRUE(poll_done());
    EXPECT_FLOAT_EQ(m()->job_progress, -1.0f);
}

TEST_F(SetupJobs, PrepareResults) {
    g_fake.present = 1;
    write_file(root_ + "/a.sfc", "rom");
    struct Case {
        const char *name;
        int result;
        const char *output, *message;
        const char *job_message, *job_status;
        bool prepared;
    } cases[] = {
        {"success", 1, "__ROM__", "", "", "Disc ready.", true},
        {"empty output counts as failed", 1, "", "", "Disc prepare failed.", "", false},
        {"the callback's message wins", 0, "", "ROM verification failed (wrong dump).",
         "ROM verification failed (wrong dump).", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        init((root_ + "/a.sfc").c_str());
        g_fake.result = c.result;
        g_fake.output = std::strcmp(c.output, "__ROM__") ? c.output : root_ + "/a.sfc";
        g_fake.message = c.message;
        job_start_prepare(m(), m()->rom_path);
        ASSERT_TRUE(poll_done());
        EXPECT_STREQ(m()->job_message, c.job_message);
        EXPECT_STREQ(m()->job_status, c.job_status);
        EXPECT_EQ(m()->media_prepared != 0, c.prepared);
        EXPECT_EQ(g_fake.input, root_ + "/a.sfc");
    }
    // Without prepare_required a failure leaves the wizard closed; with it
    // the wizard reopens on its media step.
    d_.prepare_required = 1;
    init((root_ + "/a.sfc").c_str());
    m()->setup_wizard_open = 0;
    g_fake.output = "";
    job_start_prepare(m(), m()->rom_path);
    ASSERT_TRUE(poll_done());
    EXPECT_TRUE(m()->setup_wizard_open);
    EXPECT_EQ(m()->setup_wizard_step, 1);

    // A path other than the selected medium is selected first and remembered.
    write_file(root_ + "/b.sfc", "other");
    g_fake.output = root_ + "/b.sfc";
    job_start_prepare(m(), (root_ + "/b.sfc").c_str());
    EXPECT_EQ(std::string(m()->rom_path), root_ + "/b.sfc");
    EXPECT_EQ(read_file(root_ + "/rom.cfg"), root_ + "/b.sfc\n");
    ASSERT_TRUE(poll_done());
}

TEST_F(SetupJobs, AGenerateChainsIntoTheRebuildAndRequestsTheRelaunch) {
    g_fake.present = 1;
    d_.rebuild_fn = fake_rebuild;
    d_.chain_rebuild_after_prepare = 1;
    d_.restart_after_build = 1;
    d_.prepare_required = 1;
    d_.prepare_done_text = "Sources ready — building…";
    d_.rebuild_progress_text = "Scheduling rebuild…";
    write_file(root_ + "/a.sfc", "rom");
    init((root_ + "/a.sfc").c_str());
    g_fake.output = root_ + "/a.sfc";
    EXPECT_FALSE(launcher_setup_media_ready(m()));
    job_start_prepare(m(), m()->rom_path);
    ASSERT_TRUE(poll_until([&] { return g_fake.calls.load() == 2 && !m()->job_busy; }));
    EXPECT_STREQ(m()->job_status, "Build complete — restarting…");
    EXPECT_EQ(m()->requested_action, LAUNCHER_ACTION_RELAUNCH);
    EXPECT_STREQ(m()->prepared_output_path, "/work/T/build/recomp_deferred_rebuild.sh");
    EXPECT_TRUE(m()->media_prepared);
    EXPECT_TRUE(launcher_setup_media_ready(m()));
}

TEST_F(SetupJobs, TheToolchainStep) {
    init();
    ASSERT_TRUE(m()->setup_wizard_open);  // no ROM selected
    EXPECT_EQ(m()->setup_wizard_step, 0);
    EXPECT_FALSE(m()->tools_present);
    EXPECT_FALSE(launcher_toolchain_step_ready(m()));

    // Download off and no zip: refused without a thread.
    job_start_toolchain(m());
    EXPECT_STREQ(m()->job_message, "Select a rirad-aruva-d1 toolchain zip, or enable automatic download.");
    EXPECT_FALSE(m()->job_busy);
    EXPECT_EQ(g_fake.calls.load(), 0);

    // A zip: mode 0 with that zip; a failure keeps the step.
    std::snprintf(m()->offline_toolchain_zip, sizeof m()->offline_toolchain_zip, "/dl/rirad-aruva-d1.zip");
    EXPECT_TRUE(launcher_toolchain_step_ready(m()));
    g_fake.result = 0;
    g_fake.message = "The zip did not contain a rirad-aruva-d1 pack (no bin/cmake).";
    job_start_toolchain(m());
    EXPECT_STREQ(m()->job_title, "Installing build tools…");
    EXPECT_STREQ(m()->job_status, "Installing toolchain from zip…");
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.mode, 0);
    EXPECT_EQ(g_fake.zip, "/dl/rirad-aruva-d1.zip");
    EXPECT_STREQ(m()->job_message, "The zip did not contain a rirad-aruva-d1 pack (no bin/cmake).");
    EXPECT_EQ(m()->setup_wizard_step, 0);

    // Automatic download: mode 1; success moves on and asks for the tools
    // again on this thread.
    m()->auto_download_toolchain = 1;
    g_fake.result = 1;
    int asked = g_fake.present_calls.load();
    job_start_toolchain(m());
    EXPECT_STREQ(m()->job_status, "Downloading portable cmake/clang…");
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.mode, 1);
    EXPECT_EQ(g_fake.zip, "(null)");
    EXPECT_STREQ(m()->job_status, "Build tools ready — continue with BIOS and disc.");
    EXPECT_EQ(m()->setup_wizard_step, 1);
    EXPECT_TRUE(m()->tools_present);
    EXPECT_GT(g_fake.present_calls.load(), asked + 1);  // the install-mode check and the re-export

    // Tools on the machine: Next only moves on.
    g_fake.present = 1;
    init();
    EXPECT_TRUE(m()->tools_present);
    EXPECT_EQ(m()->setup_wizard_step, 1);
    m()->setup_wizard_step = 0;
    job_start_toolchain(m());
    EXPECT_STREQ(m()->job_status, "Using existing portable toolchain.");
    EXPECT_EQ(m()->setup_wizard_step, 1);
    EXPECT_FALSE(m()->job_busy);

    // A published update: the wizard starts on the build-tools step in
    // update mode; "Skip for now" keeps the installed pack.
    d_.toolchain_update_available_fn = fake_update;
    init();
    EXPECT_TRUE(m()->toolchain_update_pending);
    EXPECT_EQ(m()->setup_wizard_step, 0);
    EXPECT_STREQ(m()->installed_toolchain_version, "1.2");
    EXPECT_STREQ(m()->latest_toolchain_version, "v1.10");
    EXPECT_FALSE(launcher_toolchain_step_ready(m()));
    launcher_toolchain_keep_current(m());
    EXPECT_EQ(m()->setup_wizard_step, 1);
    EXPECT_STREQ(m()->job_status, "Keeping current toolchain — continue with BIOS and disc.");
    m()->keep_current_toolchain = 0;
    m()->auto_download_toolchain = 1;
    job_start_toolchain(m());
    EXPECT_STREQ(m()->job_title, "Updating build tools…");
    EXPECT_STREQ(m()->job_status, "Downloading toolchain update…");
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.mode, 2);
    EXPECT_FALSE(m()->toolchain_update_pending);
}

TEST_F(SetupJobs, TheModelCopiesSetupFieldsOnlyFromASetupHost) {
    d_.setup_button_label = "Generate & rebuild…";
    d_.pgo_fn = fake_job;
    d_.setup_open_wizard = 1;
    g_fake.present = 1;
    write_file(root_ + "/a.sfc", "rom");
    init((root_ + "/a.sfc").c_str());
    EXPECT_EQ(m()->prepare_progress_fn, &fake_job);
    EXPECT_STREQ(m()->setup_button_label, "Generate & rebuild…");
    EXPECT_TRUE(m()->toolchain_step);
    EXPECT_TRUE(m()->setup_wizard_open);

    d_.setup_host_present = 0;
    init((root_ + "/a.sfc").c_str());
    EXPECT_EQ(m()->prepare_progress_fn, nullptr);
    EXPECT_EQ(m()->toolchain_present_fn, nullptr);
    EXPECT_EQ(m()->setup_button_label, nullptr);
    EXPECT_FALSE(m()->setup_wizard_open);
    EXPECT_EQ(m()->pgo_fn, &fake_job);  // the PGO job is copied either way

    // Without a toolchain step the toolchain callbacks are dropped and the
    // wizard starts on the media step.
    d_.setup_host_present = 1;
    d_.toolchain_step = 0;
    init();
    EXPECT_EQ(m()->toolchain_ensure_fn, nullptr);
    EXPECT_TRUE(m()->setup_wizard_open);
    EXPECT_EQ(m()->setup_wizard_step, 1);
    EXPECT_TRUE(launcher_toolchain_step_ready(m()));
}

TEST_F(SetupJobs, PgoAndFmvTimingNeedAMedium) {
    d_.pgo_fn = fake_job;
    d_.fmv_timing_fn = fake_job;
    init();
    launcher_pgo_confirm_open(m());
    EXPECT_TRUE(m()->pgo_confirm_open);
    job_start_pgo_optimize(m());
    EXPECT_FALSE(m()->pgo_confirm_open);
    EXPECT_STREQ(m()->job_message, "Select a disc image before optimizing FMV.");
    m()->fmv_confirm_open = 1;
    job_start_fmv_timing(m());
    EXPECT_FALSE(m()->fmv_confirm_open);
    EXPECT_STREQ(m()->job_message, "Select a disc image before applying FMV timing.");
    EXPECT_FALSE(m()->job_busy);

    write_file(root_ + "/a.sfc", "rom");
    launcher_select_media_file(m(), (root_ + "/a.sfc").c_str());
    g_fake.result = 0;
    job_start_fmv_timing(m());
    EXPECT_STREQ(m()->job_title, "Apply FMV Timing Opt");
    ASSERT_TRUE(poll_done());
    EXPECT_STREQ(m()->job_message, "FMV timing apply failed.");
    g_fake.result = 1;
    job_start_pgo_optimize(m());
    ASSERT_TRUE(poll_done());
    EXPECT_STREQ(m()->job_status, "FMV optimize complete.");
    EXPECT_STREQ(m()->prepared_output_path, "out");
}

TEST_F(SetupJobs, AThreadThatCannotStartLeavesTheModelIdle) {
    write_file(root_ + "/a.sfc", "rom");
    init((root_ + "/a.sfc").c_str());
    // A default stack larger than the address space: thread creation fails.
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, (size_t)1 << 50);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    job_start_prepare(m(), m()->rom_path);
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_FALSE(m()->job_busy);
    EXPECT_STREQ(m()->job_message, "Failed to start prepare thread.");
    EXPECT_STREQ(m()->job_status, "");
    EXPECT_EQ(g_fake.calls.load(), 0);
    // The next start works again.
    job_start_prepare(m(), m()->rom_path);
    EXPECT_TRUE(m()->job_busy);
    ASSERT_TRUE(poll_done());
}

TEST_F(SetupJobs, AFailedBiosPrepareAfterASwitchPutsThePreviousBiosBack) {
    d_.bios_prepare_fn = fake_bios;
    init_playstation();
    std::string good = root_ + "/scph1001.bin", retail = root_ + "/retail.bin";
    write_file(good, "bios");
    write_file(retail, "bios");
    launcher_select_bios_file(m(), good.c_str());
    ASSERT_EQ(std::string(m()->settings.BiosPath), good);
    launcher_select_bios_file(m(), retail.c_str());  // outside the wizard: the switch prompt
    ASSERT_TRUE(m()->bios_switch_open);

    g_fake.result = 0;
    g_fake.message = "";
    launcher_bios_switch_apply(m());
    EXPECT_FALSE(m()->bios_switch_open);
    EXPECT_TRUE(m()->job_busy);
    EXPECT_STREQ(m()->job_title, "Prepare this BIOS");
    EXPECT_STREQ(m()->job_status, "Compiling your BIOS for this build…");
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.input, retail);
    EXPECT_STREQ(m()->job_message, "BIOS prepare failed.");
    EXPECT_EQ(std::string(m()->settings.BiosPath), good);
    EXPECT_FALSE(m()->bios_switch_active);
    EXPECT_EQ(read_file(root_ + "/bios.cfg"), good + "\n");

    // The same switch succeeding keeps the new BIOS and saves it.
    launcher_select_bios_file(m(), retail.c_str());
    g_fake.result = 1;
    launcher_bios_switch_apply(m());
    ASSERT_TRUE(poll_done());
    EXPECT_STREQ(m()->job_status, "BIOS ready.");
    EXPECT_EQ(std::string(m()->settings.BiosPath), retail);
    EXPECT_EQ(read_file(root_ + "/bios.cfg"), retail + "\n");
}

TEST_F(SetupJobs, SwitchPromptAnswersAndTheContinueStep) {
    init_playstation();
    std::string retail = root_ + "/retail.bin";
    write_file(retail, "bios");
    // Cancelling the switch that the wizard asked for reopens the wizard.
    m()->setup_wizard_open = 0;
    m()->setup_chain_request = 1;
    launcher_select_bios_file(m(), retail.c_str());
    ASSERT_TRUE(m()->bios_switch_open);
    launcher_bios_switch_cancel(m());
    EXPECT_FALSE(m()->bios_switch_open);
    EXPECT_STREQ(m()->bios_pending_path, "");
    EXPECT_TRUE(m()->setup_wizard_open);
    EXPECT_FALSE(m()->setup_chain_request);

    // Without a setup host the continue step only restores the old BIOS.
    d_.setup_host_present = 0;
    init_playstation();
    launcher_select_bios_file(m(), retail.c_str());
    launcher_bios_switch_apply(m());
    EXPECT_FALSE(m()->job_busy);
    EXPECT_STREQ(m()->settings.BiosPath, "");
    EXPECT_FALSE(m()->bios_switch_active);

    // No BIOS callback: the continue step generates from the selected disc,
    // and the switched BIOS stays when that succeeds.
    d_.setup_host_present = 1;
    g_fake.present = 1;
    init_playstation();
    g_fake.output = root_ + "/game.cue";
    launcher_select_bios_file(m(), retail.c_str());
    launcher_bios_switch_apply(m());
    EXPECT_TRUE(m()->job_busy);
    EXPECT_FALSE(launcher_play_needs_bios_prepare(m()));  // not while a job runs
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.input, root_ + "/game.cue");
    EXPECT_EQ(std::string(m()->settings.BiosPath), retail);
    EXPECT_FALSE(m()->bios_switch_active);
    // PLAY then asks for the BIOS to be prepared; the prompt's answer runs
    // the same step again.
    EXPECT_TRUE(launcher_play_needs_bios_prepare(m()));
    launcher_bios_prompt_open(m());
    launcher_bios_prompt_prepare(m());
    EXPECT_FALSE(m()->bios_prompt_open);
    EXPECT_TRUE(m()->job_busy);
    ASSERT_TRUE(poll_done());
    EXPECT_EQ(g_fake.calls.load(), 2);
}

TEST_F(SetupJobs, GenerateReasonsInOrder) {
    init_playstation();
    std::string retail = root_ + "/retail.bin";
    write_file(retail, "bios");
    m()->setup_wizard_open = 1;
    launcher_select_bios_file(m(), retail.c_str());  // inside the wizard: taken at once
    ASSERT_TRUE(launcher_bios_needs_rebuild(m()));
    EXPECT_EQ(launcher_generate_unavailable_reason(m()), nullptr);

    struct Case {
        const char *name;
        void (*change)(LauncherModel *);
        const char *reason;
    } cases[] = {
        {"a job runs", [](LauncherModel *m) { m->job_busy = 1; }, "Wait for the current job to finish"},
        {"no prepare callback", [](LauncherModel *m) { m->prepare_progress_fn = nullptr; },
         "Generate is unavailable (project/SDK not found)"},
        {"no medium", [](LauncherModel *m) { std::snprintf(m->media_size_text, sizeof m->media_size_text, "--"); },
         "Select a disc image first"},
        {"a disc not located", [](LauncherModel *m) {
             static const DiscSetEntry set[] = {{0, nullptr, "/nowhere/d1.cue"}, {0, nullptr, "/nowhere/d2.cue"}};
             m->disc_set = set;
             m->disc_count = 2;
         }, "Locate every disc of the set first"},
        {"disc rejected", [](LauncherModel *m) { m->disc_identity.verdict = 3; }, "Disc image not accepted"},
    };
    // Each reason holds while every earlier one is cleared; applying them in
    // reverse shows that the earlier ones win.
    LauncherModel base = *m();
    for (int n = 4; n >= 0; n--) {
        SCOPED_TRACE(cases[n].name);
        *m() = base;
        for (int k = n; k < 5; k++) cases[k].change(m());
        EXPECT_STREQ(launcher_generate_unavailable_reason(m()), cases[n].reason);
        launcher_generate_or_prepare(m());
        EXPECT_FALSE(m()->setup_chain_request);
        if (n) {
            EXPECT_FALSE(m()->job_busy);
        }
    }
    *m() = base;
    m()->bios_prepare_fn = fake_bios;
    m()->prepare_progress_fn = nullptr;
    EXPECT_EQ(launcher_generate_unavailable_reason(m()), nullptr);
    // The action from the open wizard: the wizard closes for the job and
    // reopens when it ends.
    launcher_generate_or_prepare(m());
    EXPECT_TRUE(m()->job_busy);
    EXPECT_FALSE(m()->setup_wizard_open);
    EXPECT_TRUE(m()->setup_chain_request);
    ASSERT_TRUE(poll_done());
    EXPECT_TRUE(m()->setup_wizard_open);
    EXPECT_FALSE(m()->setup_chain_request);
}

TEST_F(SetupJobs, ReadinessWithPrepareRequiredWaitsForAPrepare) {
    d_.prepare_required = 1;
    g_fake.present = 1;
    init_playstation();
    m()->setup_wizard_open = 1;
    EXPECT_TRUE(m()->bios_verified);  // OpenBIOS serves
    EXPECT_FALSE(launcher_setup_media_ready(m()));
    launcher_commit_media_selection(m());
    EXPECT_TRUE(m()->setup_wizard_open);

    g_fake.output = root_ + "/game.cue";
    job_start_prepare(m(), m()->rom_path);
    ASSERT_TRUE(poll_done());
    EXPECT_TRUE(m()->media_prepared);
    EXPECT_TRUE(launcher_setup_media_ready(m()));
    std::snprintf(m()->job_status, sizeof m()->job_status, "Disc ready.");
    std::remove((root_ + "/rom.cfg").c_str());
    launcher_commit_media_selection(m());
    EXPECT_FALSE(m()->setup_wizard_open);
    EXPECT_STREQ(m()->job_status, "");
    EXPECT_EQ(read_file(root_ + "/rom.cfg"), root_ + "/game.cue\n");

    // A rejected disc or an unverified BIOS keeps the step open.
    m()->disc_identity.verdict = 3;
    EXPECT_FALSE(launcher_setup_media_ready(m()));
    m()->disc_identity.verdict = 2;
    m()->bios_verified = 0;
    EXPECT_FALSE(launcher_setup_media_ready(m()));
}

TEST_F(SetupJobs, AStartWaitsForTheThreadOfAnEarlierRun) {
    write_file(root_ + "/a.sfc", "rom");
    init((root_ + "/a.sfc").c_str());
    g_fake.gate = 0;
    job_start_prepare(m(), m()->rom_path);
    ASSERT_TRUE(m()->job_busy);
    ASSERT_TRUE(poll_until([&] { return g_fake.calls.load() == 1; }));
    // The launcher closed and a new run built a new model while the old
    // job's thread still works: the new model's start is refused.
    std::unique_ptr<LauncherModel> next(new LauncherModel);
    launcher_model_init(next.get(), nullptr, &d_, (root_ + "/a.sfc").c_str());
    job_start_prepare(next.get(), next->rom_path);
    EXPECT_FALSE(next->job_busy);
    EXPECT_EQ(g_fake.calls.load(), 1);
    // Once that thread has ended (its result never taken), starts work again.
    g_fake.gate = 2;
    for (int i = 0; i < 5000 && job_refused(next.get()); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job_start_prepare(next.get(), next->rom_path);
    EXPECT_TRUE(next->job_busy);
    for (int i = 0; i < 5000 && next->job_busy; i++) {
        job_poll(next.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(next->job_busy);
    EXPECT_EQ(g_fake.calls.load(), 2);
    m()->job_busy = 0;  // the first model's job was taken over
}

}  // namespace
