// Generated schedules of the battery save's publish: two or three copies of
// the test host share one saves folder (now and then beside the whole temp
// of a run killed in its exit), each let go one step of its start or exit at
// a time in a random order (the test host's steps, and the stop library's
// look at save.srm and set-aside of it, tests/support/shim/stop_shim.c),
// now and then one killed where it stands, under every combination of what
// the folder refuses: locks, hard links, a rename that refuses to replace,
// an exchange rename (the preloaded stand-ins).
// Each schedule is checked against the rule of platform_file.h, from what
// the folder holds and what the copies said, never from the program's own
// decisions:
// - every copy's whole save (and the killed run's) is at save.srm, at
//   save.srm.bak or at a file a line names (a copy's save that another
//   copy's publish left at a temp name: a copy's line, not the next
//   start's, which takes any temp for a killed write's);
// - the next start plays the newest save published, or a killed run's
//   whole one, or names where the newest is, or names the temp it played;
// - no copy says its save is written as save.srm unless its file took that
//   name at some step (or it says after that it is not written, or where
//   it is kept).
// Where the folder takes no lock and has no exchange rename the rule cannot
// hold: those schedules count the saves lost and how many of them a line
// said, and print the counts.
//
// TALVEX_GEN_CASES=N runs N schedules from TALVEX_GEN_SEED=S: schedule i
// has seed S + i, which alone decides it (its refusals are the seed modulo
// 16), so one seed runs again with TALVEX_GEN_CASES=1. By default 8 from
// 2991727008, all side by side: every combination of locks, links and a
// rename that refuses to replace with the exchange rename working. Seeds
// that lost a save before the code that keeps it (each in a few seconds):
// 214, a copy held right after it set save.srm aside outside the publish
// lock made another copy's exit, copying save.srm to its backup, find it
// gone and drop its save; 1158, a copy held in that set-aside's rename kept
// the free name "replaced-1" past another's wait, which then left its save
// unwritten.
// TALVEX_GEN_HOST=<path> runs the schedules with that build of the test host
// (an older one, to see what it did).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"
#include "tests/support/step_copies.h"

namespace {

const size_t kSram = 8192;
const uint8_t kSaveValue = 0x30, kBackupValue = 0x2f;
// No check looks at a picture: the host draws with the software renderer
// on SDL's dummy video driver, which starts in a fraction of the time.
const char kConfig[] =
    "[General]\nDisableFrameDelay = 1\n[Graphics]\nRenderer = software\n[Sound]\nEnableAudio = 0\n";

std::string whole(uint8_t value) { return std::string(kSram, (char)value); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// What the folder refuses, one bit each.
enum Refusal { kNoLock = 1, kNoLinks = 2, kNoNoReplace = 4, kNoExchange = 8 };

std::string refusals_name(int r) {
    std::string name;
    if (r & kNoLock) name += "no locks, ";
    if (r & kNoLinks) name += "no links, ";
    if (r & kNoNoReplace) name += "no RENAME_NOREPLACE, ";
    if (r & kNoExchange) name += "no exchange, ";
    return name.empty() ? "nothing refused" : name.substr(0, name.size() - 2);
}

// `stops`: a stepped copy's, which the stop library, first in the list (it
// sees what the refusing stand-ins let through), also stops right before it
// opens save.srm to look at it and right after it gives save.srm a
// "replaced-N" name: the window between an exit's look at save.srm and its
// exchange holds no step of the test host's own.
std::vector<std::string> refusals_env(int r, bool stops) {
    std::vector<std::string> env;
    std::string preload;
    auto add = [&](const char *library) {
        preload += (preload.empty() ? "" : ":") + std::string(TALVEX_BINARY_DIR) + "/tests/" + library;
    };
    if (stops) add("libtalvex_stop_shim.so");
    if (r & kNoLock) {
        add("libtalvex_lock_shim.so");
        env.push_back("TALVEX_SHIM_FLOCK_ERRNO=ENOLCK");
    }
    if (r & (kNoLinks | kNoNoReplace | kNoExchange)) {
        add("libtalvex_rename_shim.so");
        if (r & kNoLinks) env.push_back("TALVEX_SHIM_LINK_ERRNO=EPERM");
        if (r & kNoNoReplace) env.push_back("TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL");
        if (r & kNoExchange) env.push_back("TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL");
    }
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    }
    env.push_back("TALVEX_RUN_FRAMES=5");
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back(kShortLockWait);
    return env;
}

// The names of the files of `folder` that hold the whole save `value`.
std::vector<std::string> files_holding(const std::string &folder, uint8_t value) {
    std::vector<std::string> found;
    for (const std::string &name : folder_names(folder)) {
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_file(path) == whole(value))
            found.push_back(name);
    }
    return found;
}

// Whether the save `value` is at save.srm, its backup or a file a line gives.
// A save a copy wrote whole and that is left at a temp name (set there by
// another copy's publish) counts only where a copy's own line names it: a
// later start takes any temp for a killed run's unfinished write.
bool kept(const std::string &folder, uint8_t value, const std::string &outputs,
          const std::string &copies_outputs = std::string()) {
    for (const std::string &name : files_holding(folder, value)) {
        const bool temp = name.rfind("save.srm.tmp-", 0) == 0;
        const std::string &lines = temp && !copies_outputs.empty() ? copies_outputs : outputs;
        if (name == "save.srm" || name == "save.srm.bak" || names_file(lines, name)) return true;
    }
    return false;
}

// One copy of a schedule and what the test saw of it.
struct Copy {
    std::unique_ptr<StepCopy> run;
    int save = -1;       // the whole save its exit wrote to its temp, once seen
    ino_t file = 0;      // that temp's file
    int published = -1;  // the order in which that file last took save.srm's name
    bool killed = false;
};

// What one schedule did and found.
struct Outcome {
    std::string trace;     // the schedule, step by step
    std::string failures;  // the rule's breaches
    int lost = 0, lost_said = 0;
};

// The whole save of the copy's exit and its file, once its own temp of
// save.srm is whole: its name carries the copy's pid in its writer's mark.
void note_save_in_temp(const std::string &saves, Copy &c) {
    if (!has(c.run->output(), "first frame simulated")) return;
    std::string pid = ".";  // built in steps: gcc 12 warns wrongly of overlap at "." + ...
    pid += std::to_string(c.run->pid());
    pid += ".";
    for (const std::string &name : folder_names(saves))
        if (name.rfind("save.srm.tmp-", 0) == 0 && has(name, pid)) {
            struct stat st {};
            const std::string bytes = read_file(saves + "/" + name);
            if (bytes.size() == kSram && bytes == whole((uint8_t)bytes[0]) &&
                lstat((saves + "/" + name).c_str(), &st) == 0) {
                c.save = (uint8_t)bytes[0];
                c.file = st.st_ino;
                return;
            }
        }
}

// One schedule; `stops`: its copies stop at the stop library's moments too.
Outcome run_schedule(const HostSandbox &box, unsigned seed, bool stops) {
    Outcome out;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const int refusals = (int)(seed % 16);
    const std::vector<std::string> env = refusals_env(refusals, false), stepped = refusals_env(refusals, stops);
    const std::string saves = box.dir() + "/saves";
    box.write("config.ini", kConfig);
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/save.srm", whole(kSaveValue));
    write_file(saves + "/save.srm.bak", whole(kBackupValue));
    char head[160];
    std::snprintf(head, sizeof head, "seed %u: %s\n", seed, refusals_name(refusals).c_str());
    out.trace = head;

    std::vector<int> killed_saves;
    std::string outputs;
    // A run killed in its exit once its temp was whole, now and then.
    if (pick(3) == 0) {
        std::vector<std::string> e = env;
        e.push_back("TALVEX_TEST_KILL_STEP=atomic write: temp written");
        const HostRunResult killed = box.run({"--rom", guest_rom("battery_count.sfc")}, e);
        outputs += killed.output;
        killed_saves.push_back(kSaveValue + 1);
        out.trace += "a run killed with its save whole in its temp\n";
    }
    const int count = 2 + pick(2);
    const char *roms[] = {"battery_count.sfc", "battery_count_by16.sfc", "battery_count.sfc"};
    std::vector<Copy> copies(count);
    for (int i = 0; i < count; i++)
        copies[i].run = std::make_unique<StepCopy>(box, "copy" + std::to_string(i), roms[i], stepped);
    int published = 0;
    ino_t holder = 0;  // the file at save.srm when a copy's took the name last
    bool may_kill = pick(2) == 0;
    for (;;) {
        std::vector<int> ready;
        for (int i = 0; i < count; i++)
            if (!copies[i].run->ended()) ready.push_back(i);
        if (ready.empty()) break;
        const int i = ready[pick((int)ready.size())];
        Copy &c = copies[i];
        bool ok;
        if (!c.run->started()) {
            ok = c.run->start();
            out.trace += "copy " + std::to_string(i) + " starts";
        } else if (may_kill && pick(40) == 0) {
            c.run->kill_now();
            c.killed = true;
            may_kill = false;
            ok = true;
            out.trace += "copy " + std::to_string(i) + " killed";
        } else {
            ok = c.run->step();
            out.trace += "copy " + std::to_string(i);
        }
        if (!ok) {
            out.failures += "copy " + std::to_string(i) + " neither stopped nor ended\n";
            break;
        }
        out.trace += c.run->ended() ? " ends (" + std::to_string(c.run->status()) + ")\n" : " at " + c.run->at() + "\n";
        if (c.run->at() == "atomic write: temp written" && c.save < 0) note_save_in_temp(saves, c);
        // Which copy's own file stands at save.srm after this step: one
        // that took the name counts from then on, even where a later
        // publish swaps it out while the copy is still held in its own.
        struct stat at {};
        if (lstat((saves + "/save.srm").c_str(), &at) == 0 && at.st_ino != holder)
            for (Copy &other : copies)
                if (other.save >= 0 && other.file == at.st_ino &&
                    read_file(saves + "/save.srm") == whole((uint8_t)other.save)) {
                    other.published = published++;
                    holder = at.st_ino;
                }
    }
    if (!out.failures.empty()) return out;
    // The folder as the copies left it, kept aside before the next start's
    // exit rotates its backup away.
    const std::string snapshot = box.dir() + "/snapshot";
    mkdir(snapshot.c_str(), 0755);
    for (const std::string &name : folder_names(saves)) {
        struct stat st {};
        if (lstat((saves + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            write_file(snapshot + "/" + name, read_file(saves + "/" + name));
    }
    const std::string listing = folder_listing(saves);
    std::string copies_outputs;
    for (int i = 0; i < count; i++) copies_outputs += copies[i].run->output();
    outputs += copies_outputs;
    const HostRunResult next = box.run({"--rom", guest_rom("battery_count.sfc")}, env);
    outputs += next.output;
    out.trace += "folder once the copies ended:\n" + listing;
    for (int i = 0; i < count; i++) out.trace += "copy " + std::to_string(i) + ":\n" + copies[i].run->output();
    out.trace += "next start:\n" + next.output + "folder at the end:\n" + folder_listing(saves);

    const bool rule_holds = !((refusals & kNoLock) && (refusals & kNoExchange));
    auto breach = [&](const std::string &text) {
        if (rule_holds) out.failures += text + "\n";
    };
    for (int i = 0; i < count; i++)
        if (!copies[i].killed && copies[i].run->status() != 0)
            breach("copy " + std::to_string(i) + " ended with " + std::to_string(copies[i].run->status()));
    if (next.status != 0) breach("the next start ended with " + std::to_string(next.status));
    // Every whole save is kept where the rule says.
    struct Made {
        int value;
        int copy;  // -1: the killed run
    };
    std::vector<Made> made;
    for (int v : killed_saves) made.push_back({v, -1});
    for (int i = 0; i < count; i++)
        if (copies[i].save >= 0) made.push_back({copies[i].save, i});
    for (const Made &m : made) {
        const bool whole_at_exit = m.copy >= 0 && !copies[m.copy].killed;
        if (kept(snapshot, (uint8_t)m.value, outputs, whole_at_exit ? copies_outputs : std::string())) continue;
        const std::string own = m.copy >= 0 ? copies[m.copy].run->output() : "";
        const bool said = has(own, "Unable to write") || has(own, "not written");
        out.lost++;
        out.lost_said += said;
        breach("the save " + std::to_string(m.value) + " of " +
               (m.copy >= 0 ? "copy " + std::to_string(m.copy) : std::string("the killed run")) + " is lost" +
               (said ? " (said)" : " (not said)"));
    }
    // The next start plays the newest save published, a killed run's whole
    // one, or names where the newest is.
    int newest = -1, order = -1;
    for (const Copy &c : copies)
        if (c.published > order) order = c.published, newest = c.save;
    const std::string after = read_file(saves + "/save.srm");
    const int played = after.size() == kSram && after == whole((uint8_t)after[0]) ? (uint8_t)after[0] - 1 : -1;
    bool named = false;
    for (const std::string &name : files_holding(snapshot, (uint8_t)std::max(newest, 0)))
        named = named || (name != "save.srm" && names_file(next.output, name));
    // A save kept whole at its temp name (a copy held out of its publish)
    // that the next start loads, it names with why.
    named = named || has(next.output, "it was loaded and is saves/save.srm now");
    if (newest >= 0 && played != newest && !named &&
        std::find(killed_saves.begin(), killed_saves.end(), played) == killed_saves.end()) {
        bool killed_copy = false;
        for (const Copy &c : copies) killed_copy = killed_copy || (c.killed && c.save == played);
        if (!killed_copy)
            breach("the next start played " + std::to_string(played) + ", not the newest save " +
                   std::to_string(newest) + ", and does not say where that is");
    }
    // No copy says its save is written as save.srm when it did not take the name.
    for (int i = 0; i < count; i++) {
        const Copy &c = copies[i];
        const std::string text = c.run->output();
        if (!c.killed && has(text, "battery save is written as") && c.published < 0 &&
            !has(text, "not written") && !has(text, "kept whole as"))
            breach("copy " + std::to_string(i) + " says its save is written as save.srm, which it never took");
    }
    return out;
}

// The schedules to run: TALVEX_GEN_CASES from TALVEX_GEN_SEED.
std::vector<unsigned> schedule_seeds() {
    const char *cases = std::getenv("TALVEX_GEN_CASES");
    const char *seed = std::getenv("TALVEX_GEN_SEED");
    const long n = cases && *cases ? std::atol(cases) : 8;
    const unsigned first = seed && *seed ? (unsigned)std::strtoul(seed, nullptr, 10) : 2991727008u;
    std::vector<unsigned> seeds;
    for (long i = 0; i < n; i++) seeds.push_back(first + (unsigned)i);
    return seeds;
}

}  // namespace

TEST(BatteryPublishGenerated, EveryCopysSaveIsKeptUnderEverySchedule) {
    const std::vector<unsigned> seeds = schedule_seeds();
    std::printf("battery publish schedules: %zu from seed %u (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n", seeds.size(),
                seeds.empty() ? 0u : seeds.front());
    const size_t side_by_side = 16;
    std::mutex mutex;
    int lost = 0, lost_said = 0, unguarded = 0;
    for (size_t from = 0; from < seeds.size(); from += side_by_side) {
        const size_t rows = std::min(side_by_side, seeds.size() - from);
        const char *host = std::getenv("TALVEX_GEN_HOST");
        const auto boxes = host && *host ? made_for_each_row<HostSandbox>(rows, std::string(host))
                                         : made_for_each_row<HostSandbox>(rows);
        run_side_by_side(rows, [&](size_t row) {
            const unsigned seed = seeds[from + row];
            const Outcome o = run_schedule(*boxes[row], seed, true);
            std::lock_guard<std::mutex> hold(mutex);
            if ((seed % 16 & kNoLock) && (seed % 16 & kNoExchange)) {
                unguarded++;
                lost += o.lost;
                lost_said += o.lost_said;
            }
            if (!o.failures.empty()) ADD_FAILURE() << "seed " << seed << ":\n" << o.failures << o.trace;
        });
    }
    std::printf("folders with no lock and no exchange rename: %d schedules, %d saves lost, %d of them said\n",
                unguarded, lost, lost_said);
}

// The schedules that lost a save on a folder without locks and links (its
// exchange rename works) before a move to a free name there claimed the
// name first: two copies both saw save.srm free once one set the other's
// save aside, and the later plain rename dropped the earlier copy's save.
// They were found without the stop library's stops and run so.
TEST(BatteryPublishGenerated, TwoCopiesTakingTheFreeNameTogetherKeepBothSaves) {
    const unsigned seeds[] = {7, 23};
    const auto boxes = made_for_each_row<HostSandbox>(std::size(seeds));
    std::mutex mutex;
    run_side_by_side(std::size(seeds), [&](size_t row) {
        const Outcome o = run_schedule(*boxes[row], seeds[row], false);
        std::lock_guard<std::mutex> hold(mutex);
        if (!o.failures.empty()) ADD_FAILURE() << "seed " << seeds[row] << ":\n" << o.failures << o.trace;
    });
}
