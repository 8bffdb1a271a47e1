// Generated schedules of the battery save's publish: two to four copies of
// the test host share one saves folder (now and then beside the whole temp
// of a run killed in its exit), each let go one step of its start or exit at
// a time in a random order, now and then one killed where it stands, under
// every combination of what the folder refuses: locks (flock, and a lock
// taken by making a folder beside the save), hard links, a rename that
// refuses to replace, an exchange rename (the preloaded stand-ins).
//
// Two kinds of schedule:
// - step schedules stop the copies at the test host's steps and at the stop
//   library's look at save.srm and set-aside of it
//   (tests/support/shim/stop_shim.c);
// - call schedules stop them right before every system call on a file of
//   the save, and let them go one at a time, in runs of one copy, or all
//   together from the stop each is at (a barrier: each stands right before
//   its next call, and all continue at once). Now and then one copy's call
//   in its exit fails with EIO, ENOSPC or EDQUOT while the others go on,
//   and one time in two the folder hands the number of the file it freed
//   last to the next file made, as ext4 does
//   (tests/support/shim/inode_reuse_shim.c).
//
// Each schedule is checked against the rule of platform_file.h, from what
// the folder holds and what the copies said, never from the program's own
// decisions:
// - every copy's whole save (and the killed run's) is at save.srm, at
//   save.srm.bak or at a file a line names (a copy's save that another
//   copy's publish left at a temp name: a copy's line, not the next
//   start's, which takes any temp for a killed write's), or a save built
//   from it is (a copy that loaded it wrote one so); a save of the copy
//   whose call failed may instead be said lost ("Unable to write", "not
//   written", or a line that names save.srm and says lost);
// - no line calls an empty file (a claim) a kept save;
// - the next start plays the newest save published, or a killed run's
//   whole one, or names where the newest is, or names the temp it played;
// - no copy says its save is written as save.srm unless its file took that
//   name at some step (or it says after that it is not written, or where
//   it is kept).
// Where the folder takes no lock of either kind and has no exchange rename
// the rule cannot hold: those schedules count the saves lost, and every one
// lost must be said by a line; the counts are printed.
//
// TALVEX_GEN_SEEDS="a b ..." runs the schedules of those seeds;
// TALVEX_GEN_CASES=N runs N schedules from TALVEX_GEN_SEED=S: schedule i
// has seed S + i, which alone decides it (a step schedule's refusals are
// its seed modulo 16, a call schedule's modulo 32; a call schedule hands
// freed numbers on where its seed has the bit 32, and goes by rank where it
// has the bit 64), so one seed runs again
// with TALVEX_GEN_CASES=1 (a call schedule that lets copies go together
// decides their order, not what happens inside one step). The step test
// runs 8 from 2991727008 by default, all side by side: every combination
// of locks, links and a rename that refuses to replace with the exchange
// rename working. Seeds that lost a save before the code that keeps it
// (each in a few seconds): 214, a copy held right after it set save.srm
// aside outside the publish lock made another copy's exit, copying
// save.srm to its backup, find it gone and drop its save; 1158, a copy
// held in that set-aside's rename kept the free name "replaced-1" past
// another's wait, which then left its save unwritten. The call test runs
// the seeds in kFoundSeeds (see there); its wide run (label "slow")
// TALVEX_GEN_CASES from TALVEX_GEN_SEED, 64 from 1 by default.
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
#include <functional>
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

// What the folder refuses, one bit each: no flock, no lock taken by making
// a folder beside the save, no hard links, no RENAME_NOREPLACE, no exchange.
enum Refusal { kNoLock = 1, kNoLinks = 2, kNoNoReplace = 4, kNoExchange = 8, kNoLockFolder = 16 };

std::string refusals_name(int r) {
    std::string name;
    if (r & kNoLock) name += "no locks, ";
    if (r & kNoLockFolder) name += "no folder made beside the save, ";
    if (r & kNoLinks) name += "no links, ";
    if (r & kNoNoReplace) name += "no RENAME_NOREPLACE, ";
    if (r & kNoExchange) name += "no exchange, ";
    return name.empty() ? "nothing refused" : name.substr(0, name.size() - 2);
}

// Where nothing can keep another copy out of the moment between a look and
// the rename it decides: no lock of either kind, and no exchange rename.
bool unguarded(int r) { return (r & kNoLock) && (r & kNoLockFolder) && (r & kNoExchange); }

std::string shim(const std::string &library) { return std::string(TALVEX_BINARY_DIR) + "/tests/" + library; }

// The environment of a copy on a folder that refuses `r`, with `preloads`
// first in the list (the stop library sees what the refusing stand-ins let
// through).
std::vector<std::string> refusals_env(int r, std::vector<std::string> preloads) {
    std::vector<std::string> env;
    if (r & (kNoLock | kNoLockFolder)) {
        preloads.push_back(shim("libtalvex_lock_shim.so"));
        if (r & kNoLock) env.push_back("TALVEX_SHIM_FLOCK_ERRNO=ENOLCK");
        if (r & kNoLockFolder) env.push_back("TALVEX_SHIM_MKDIR_ERRNO=EACCES");
    }
    if (r & (kNoLinks | kNoNoReplace | kNoExchange)) {
        preloads.push_back(shim("libtalvex_rename_shim.so"));
        if (r & kNoLinks) env.push_back("TALVEX_SHIM_LINK_ERRNO=EPERM");
        if (r & kNoNoReplace) env.push_back("TALVEX_SHIM_NOREPLACE_ERRNO=EINVAL");
        if (r & kNoExchange) env.push_back("TALVEX_SHIM_EXCHANGE_ERRNO=EINVAL");
    }
    if (!preloads.empty()) {
        std::string list;
        for (const std::string &library : preloads) list += (list.empty() ? "" : ":") + library;
        env.push_back("LD_PRELOAD=" + list);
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

// Whether a line of `outputs` names save.srm and says a save is lost.
bool a_line_says_lost(const std::string &outputs) {
    size_t from = 0;
    while (from < outputs.size()) {
        size_t end = outputs.find('\n', from);
        if (end == std::string::npos) end = outputs.size();
        const std::string line = outputs.substr(from, end - from);
        if (has(line, "save.srm") && has(line, " lost")) return true;
        from = end + 1;
    }
    return false;
}

// One copy of a schedule and what the test saw of it.
struct Copy {
    std::unique_ptr<StepCopy> run;
    int save = -1;       // the whole save its exit wrote to its temp, once seen
    ino_t file = 0;      // that temp's file
    std::string temp;    // that temp's name
    int published = -1;  // the order in which that file last took save.srm's name
    bool killed = false;
    std::vector<std::string> start_temps;  // its temps of save.srm written before its first frame
};

// What one schedule did and found.
struct Outcome {
    std::string trace;     // the schedule, step by step
    std::string failures;  // the rule's breaches
    int lost = 0, lost_said = 0;
};

// The whole save of the copy's exit and its file, once its own temp of
// save.srm is whole: its name carries the copy's pid in its writer's mark.
// A temp its start wrote (a killed run's save it loaded, put at save.srm)
// holds that save's bytes, not the exit's, and may stay beside it (held by
// another copy's lock): such temps are noted as they are written and never
// taken for the exit's.
void note_save_in_temp(const std::string &saves, Copy &c) {
    std::string pid = ".";  // built in steps: gcc 12 warns wrongly of overlap at "." + ...
    pid += std::to_string(c.run->pid());
    pid += ".";
    const bool exit = has(c.run->output(), "first frame simulated");
    for (const std::string &name : folder_names(saves)) {
        if (name.rfind("save.srm.tmp-", 0) != 0 || !has(name, pid)) continue;
        if (!exit) {
            c.start_temps.push_back(name);
        } else if (std::find(c.start_temps.begin(), c.start_temps.end(), name) == c.start_temps.end()) {
            struct stat st {};
            const std::string bytes = read_file(saves + "/" + name);
            if (bytes.size() == kSram && bytes == whole((uint8_t)bytes[0]) &&
                lstat((saves + "/" + name).c_str(), &st) == 0) {
                c.save = (uint8_t)bytes[0];
                c.file = st.st_ino;
                c.temp = name;
                return;
            }
        }
    }
}

// The name in `saves` at which the copy's own file stands with its save
// whole, other than its temp's, or "".
std::string moved_to(const std::string &saves, const Copy &c) {
    for (const std::string &name : folder_names(saves)) {
        struct stat st {};
        const std::string path = saves + "/" + name;
        if (name != c.temp && lstat(path.c_str(), &st) == 0 && st.st_ino == c.file &&
            read_file(path) == whole((uint8_t)c.save))
            return name;
    }
    return "";
}

// The folder's record of publishes, brought up to date after a step: a
// copy whose own file stands at save.srm counts as published from the step
// it took the name, even where a later publish swaps it out while the copy
// is still held in its own. One whose file left its temp name for another
// name of the folder in a step of copies let go together took save.srm's
// name in that step and lost it again in the same step (another copy's
// exchange swapped it out, or set it aside): it counts as published before
// the file at save.srm now.
struct Publishes {
    int next = 0;
    ino_t holder = 0;  // the file at save.srm when a copy's took the name last

    void note(const std::string &saves, std::vector<Copy> &copies) {
        for (Copy &c : copies) {
            if (c.save < 0 || c.published >= 0 || c.killed || c.temp.empty()) continue;
            struct stat st {};
            if (lstat((saves + "/" + c.temp).c_str(), &st) == 0 && st.st_ino == c.file) continue;
            const std::string at = moved_to(saves, c);
            if (!at.empty() && at != "save.srm") c.published = next++;
        }
        struct stat at {};
        if (lstat((saves + "/save.srm").c_str(), &at) != 0 || at.st_ino == holder) return;
        for (Copy &other : copies)
            if (other.save >= 0 && other.file == at.st_ino &&
                read_file(saves + "/save.srm") == whole((uint8_t)other.save)) {
                other.published = next++;
                holder = at.st_ino;
            }
    }
};

// The saves folder as every schedule begins: a save and its backup.
void begin_folder(const HostSandbox &box, Outcome &out, unsigned seed, int refusals) {
    const std::string saves = box.dir() + "/saves";
    box.write("config.ini", kConfig);
    mkdir(saves.c_str(), 0755);
    write_file(saves + "/save.srm", whole(kSaveValue));
    write_file(saves + "/save.srm.bak", whole(kBackupValue));
    char head[200];
    std::snprintf(head, sizeof head, "seed %u: %s\n", seed, refusals_name(refusals).c_str());
    out.trace = head;
}

// A run killed in its exit once its temp was whole: its save.
int killed_run(const HostSandbox &box, const std::vector<std::string> &env, Outcome &out, std::string &outputs) {
    std::vector<std::string> e = env;
    e.push_back("TALVEX_TEST_KILL_STEP=atomic write: temp written");
    const HostRunResult killed = box.run({"--rom", guest_rom("battery_count.sfc")}, e);
    outputs += killed.output;
    out.trace += "a run killed with its save whole in its temp\n";
    return kSaveValue + 1;
}

// Copy i's guest, and what it adds to the save it loaded.
const char *const kRoms[] = {"battery_count.sfc", "battery_count_by16.sfc", "battery_count.sfc",
                             "battery_count_by16.sfc"};
int guest_step(int copy) { return copy % 2 ? 16 : 1; }

// What the copies of a schedule left, checked against the rule once they
// all ended: `failed`, the copy one of whose calls failed on purpose (-1:
// none), whose own save may be said lost.
void check_schedule(const HostSandbox &box, const std::vector<std::string> &env, int refusals,
                    const std::vector<int> &killed_saves, std::string outputs, std::vector<Copy> &copies,
                    int failed, Outcome &out) {
    const std::string saves = box.dir() + "/saves";
    const int count = (int)copies.size();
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

    const bool guarded = !unguarded(refusals);
    auto breach = [&](const std::string &text) { out.failures += text + "\n"; };
    for (int i = 0; i < count; i++)
        if (!copies[i].killed && i != failed && copies[i].run->status() != 0)
            breach("copy " + std::to_string(i) + " ended with " + std::to_string(copies[i].run->status()));
    if (next.status != 0) breach("the next start ended with " + std::to_string(next.status));
    // Every whole save is kept where the rule says, or said lost: only
    // that of the copy whose call failed where the folder is guarded.
    struct Made {
        int value;
        int copy;  // -1: the killed run
    };
    std::vector<Made> made;
    for (int v : killed_saves) made.push_back({v, -1});
    for (int i = 0; i < count; i++)
        if (copies[i].save >= 0) made.push_back({copies[i].save, i});
    auto kept_made = [&](const Made &m) {
        const bool whole_at_exit = m.copy >= 0 && !copies[m.copy].killed;
        return kept(snapshot, (uint8_t)m.value, outputs, whole_at_exit ? copies_outputs : std::string());
    };
    // A save is kept too where a save built from it is: one a copy wrote
    // after its start loaded that save (its guest adds its step to the
    // value it loaded), kept itself or through a save built from it.
    std::function<bool(int)> kept_or_built_on = [&](int value) {
        for (const Made &m : made)
            if (m.value == value && kept_made(m)) return true;
        for (const Made &m : made)
            if (m.copy >= 0 && m.value - guest_step(m.copy) == value && kept_or_built_on(m.value)) return true;
        return false;
    };
    for (const Made &m : made) {
        if (kept_or_built_on(m.value)) continue;
        const std::string own = m.copy >= 0 ? copies[m.copy].run->output() : "";
        const bool said = has(own, "Unable to write") || has(own, "not written") || a_line_says_lost(outputs);
        out.lost++;
        out.lost_said += said;
        if (!said || (guarded && m.copy != failed))
            breach("the save " + std::to_string(m.value) + " of " +
                   (m.copy >= 0 ? "copy " + std::to_string(m.copy) : std::string("the killed run")) + " is lost" +
                   (said ? " (said)" : " (not said)"));
    }
    // No line calls an empty file a save kept under a name of its own.
    for (const std::string &name : folder_names(snapshot))
        if (has(name, ".replaced-") && read_file(snapshot + "/" + name).empty() && names_file(outputs, name))
            breach(name + " is empty, and a line calls it a save kept");
    if (!guarded) return;
    // The next start plays the newest save published (of those published
    // in one step of copies let go together, either), a killed run's whole
    // one, or names where the newest is.
    int order = -1;
    for (const Copy &c : copies) order = std::max(order, c.published);
    const std::string after = read_file(saves + "/save.srm");
    const int played = after.size() == kSram && after == whole((uint8_t)after[0]) ? (uint8_t)after[0] - 1 : -1;
    // A save kept whole at its temp name (a copy held out of its publish)
    // that the next start loads, it names with why.
    bool named = has(next.output, "it was loaded and is saves/save.srm now");
    int newest = -1;
    bool played_newest = false;
    for (const Copy &c : copies) {
        if (order < 0 || c.published != order) continue;
        newest = c.save;
        played_newest = played_newest || played == c.save;
        for (const std::string &name : files_holding(snapshot, (uint8_t)c.save))
            named = named || (name != "save.srm" && names_file(next.output, name));
    }
    if (newest >= 0 && !played_newest && !named &&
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
            !has(text, "not written") && !has(text, "kept whole as") && !has(text, "Unable to write"))
            breach("copy " + std::to_string(i) + " says its save is written as save.srm, which it never took");
    }
}

// One step schedule; `stops`: its copies stop at the stop library's moments too.
Outcome run_schedule(const HostSandbox &box, unsigned seed, bool stops) {
    Outcome out;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const int refusals = (int)(seed % 16);
    const std::vector<std::string> env = refusals_env(refusals, {}),
                                   stepped = refusals_env(refusals, stops ? std::vector<std::string>{shim(
                                                                                "libtalvex_stop_shim.so")}
                                                                          : std::vector<std::string>{});
    const std::string saves = box.dir() + "/saves";
    begin_folder(box, out, seed, refusals);
    std::vector<int> killed_saves;
    std::string outputs;
    if (pick(3) == 0) killed_saves.push_back(killed_run(box, env, out, outputs));
    const int count = 2 + pick(2);
    std::vector<Copy> copies(count);
    for (int i = 0; i < count; i++)
        copies[i].run = std::make_unique<StepCopy>(box, "copy" + std::to_string(i), kRoms[i], stepped);
    Publishes publishes;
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
            return out;
        }
        out.trace += c.run->ended() ? " ends (" + std::to_string(c.run->status()) + ")\n" : " at " + c.run->at() + "\n";
        if (c.run->at() == "atomic write: temp written" && c.save < 0) note_save_in_temp(saves, c);
        publishes.note(saves, copies);
    }
    check_schedule(box, env, refusals, killed_saves, outputs, copies, -1, out);
    return out;
}

// The error a call a copy stands before may fail with on a drive that is
// full, over its quota or failing, or null for a call no such drive fails.
const char *failure_for(const std::string &at, const std::function<int(int)> &pick) {
    static const char *const kWriteErrors[] = {"EIO", "ENOSPC", "EDQUOT"};
    if (at.rfind("call ", 0) != 0 || at.rfind("call flock", 0) == 0) return nullptr;
    for (const char *call : {"call write", "call fsync", "call fdatasync", "call ftruncate", "call create",
                             "call link", "call rename", "call mkdir"})
        if (at.rfind(call, 0) == 0) return kWriteErrors[pick(3)];
    return "EIO";
}

// A call that gives a file of the save a name or takes one away, or that
// makes one, or a look at save.srm: where another copy's calls between this
// one and the last decide what it does. Another copy's turn comes there more
// often.
bool names_a_file(const std::string &at) {
    for (const char *call : {"call rename", "call link", "call unlink", "call create", "call open save.srm"})
        if (at.rfind(call, 0) == 0) return true;
    return false;
}

// A call that makes, moves or removes a file of the save.
bool changes_names(const std::string &at) {
    for (const char *call : {"call rename", "call link", "call unlink", "call create"})
        if (at.rfind(call, 0) == 0) return true;
    return false;
}

// A call that moves a file to save.srm's name (a publish, a put-back).
bool moves_to_save(const std::string &at) {
    const std::string tail = " > save.srm";
    return (at.rfind("call rename", 0) == 0 || at.rfind("call link", 0) == 0) && at.size() > tail.size() &&
           at.compare(at.size() - tail.size(), tail.size(), tail) == 0;
}

// One call schedule.
Outcome run_call_schedule(const HostSandbox &box, unsigned seed) {
    Outcome out;
    std::mt19937 rng(seed);
    const std::function<int(int)> pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const int refusals = (int)(seed % 32);
    const bool reuse = seed & 32, by_rank = seed & 64;
    const std::string fail_dir = box.dir() + "/failures", inodes = box.dir() + "/inodes";
    mkdir(fail_dir.c_str(), 0755);
    mkdir(inodes.c_str(), 0755);
    std::vector<std::string> first = {shim("libtalvex_stop_shim.so")};
    if (reuse) first.push_back(shim("libtalvex_inode_reuse_shim.so"));
    std::vector<std::string> stepped = refusals_env(refusals, first);
    stepped.push_back("TALVEX_TEST_STOP_CALLS=1");
    stepped.push_back("TALVEX_TEST_FAIL_DIR=" + fail_dir);
    if (reuse) stepped.push_back("TALVEX_SHIM_INODE_REUSE=" + inodes);
    const std::vector<std::string> env = refusals_env(refusals, {});
    const std::string saves = box.dir() + "/saves";
    begin_folder(box, out, seed, refusals);
    std::vector<int> killed_saves;
    std::string outputs;
    if (pick(3) == 0) killed_saves.push_back(killed_run(box, env, out, outputs));
    const int count = 2 + pick(3);
    // How long one copy runs on before another's turn (1: a new draw at
    // each step; at a call that names a file, 1 in 2), how often every copy
    // is let go at once (1 in `together` steps; 0 never), and which copy's
    // exit has a call fail (1 in `fail_odds` of its calls that can fail, 1
    // in 2 of its moves to save.srm's name; once).
    const int stay = std::vector<int>{1, 4, 16, 64}[pick(4)];
    const int together = std::vector<int>{0, 2, 8}[pick(3)];
    const int fail_copy = pick(4) == 0 ? -1 : pick(count);
    const int fail_odds = std::vector<int>{16, 64, 256}[pick(3)];
    bool may_kill = pick(4) == 0;
    // Or by rank: the ready copy ranked first goes, and one that stands at
    // a call that makes, moves or removes a file drops to the last rank, 1
    // in `drop_odds` times (1 in 2 at a move to save.srm's name), so the
    // others run on past it (their whole exit, say) first; copies by rank
    // are never let go together.
    const int drop_odds = std::vector<int>{8, 32, 128}[pick(3)];
    std::vector<int> rank(count);
    for (int i = 0; i < count; i++) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    char plan[300];
    std::snprintf(plan, sizeof plan,
                  "%d copies; %s; %s 1 in %d; together 1 in %d; failing copy %d (1 in %d)\n", count,
                  reuse ? "freed numbers handed on" : "numbers as the drive gives them",
                  by_rank ? "by rank, dropped at a move" : "runs of", by_rank ? drop_odds : stay, together,
                  fail_copy, fail_odds);
    out.trace += plan;
    std::vector<Copy> copies(count);
    for (int i = 0; i < count; i++)
        copies[i].run = std::make_unique<StepCopy>(box, "copy" + std::to_string(i), kRoms[i], stepped);
    Publishes publishes;
    int failed = -1, current = -1;
    // The call the copy stands before fails, now and then, in the failing copy's exit.
    auto maybe_fail = [&](int i) {
        Copy &c = copies[i];
        if (i != fail_copy || failed >= 0 || !has(c.run->output(), "first frame simulated")) return;
        const char *err = failure_for(c.run->at(), pick);
        if (!err || pick(moves_to_save(c.run->at()) ? 2 : fail_odds) != 0) return;
        write_file(fail_dir + "/" + std::to_string(c.run->pid()), err);
        failed = i;
        out.trace += "copy " + std::to_string(i) + "'s call fails with " + err + "\n";
    };
    auto after_step = [&](int i) {
        Copy &c = copies[i];
        out.trace += c.run->ended() ? " ends (" + std::to_string(c.run->status()) + ")\n" : " at " + c.run->at() + "\n";
        if (c.run->at() == "atomic write: temp written" && c.save < 0) note_save_in_temp(saves, c);
    };
    for (;;) {
        std::vector<int> ready;
        for (int i = 0; i < count; i++)
            if (!copies[i].run->ended()) ready.push_back(i);
        if (ready.empty()) break;
        auto first_ranked = [&]() {
            int best = ready[0];
            for (int i : ready)
                if (rank[i] < rank[best]) best = i;
            return best;
        };
        if (by_rank) {
            current = first_ranked();
            const std::string &at = copies[current].run->at();
            if (copies[current].run->started() && changes_names(at) && pick(moves_to_save(at) ? 2 : drop_odds) == 0) {
                rank[current] = *std::max_element(rank.begin(), rank.end()) + 1;
                current = first_ranked();
            }
        } else if (current < 0 || copies[current].run->ended() ||
                   pick(names_a_file(copies[current].run->at()) ? 2 : stay) == 0) {
            current = ready[pick((int)ready.size())];
        }
        Copy &c = copies[current];
        std::vector<int> group = {current};
        if (c.run->started() && !by_rank && together && pick(together) == 0)
            for (int i : ready)
                if (i != current && copies[i].run->started()) group.push_back(i);
        bool ok = true;
        if (!c.run->started()) {
            ok = c.run->start();
            out.trace += "copy " + std::to_string(current) + " starts";
            after_step(current);
        } else if (group.size() == 1 && may_kill && pick(400) == 0) {
            c.run->kill_now();
            c.killed = true;
            may_kill = false;
            out.trace += "copy " + std::to_string(current) + " killed\n";
        } else {
            // Every copy of the group stands before its next call (or step):
            // all are let go at once, then each is waited for.
            for (int i : group) maybe_fail(i);
            for (int i : group) ok = copies[i].run->release() && ok;
            for (int i : group) ok = copies[i].run->settle() && ok;
            for (int i : group) {
                out.trace += "copy " + std::to_string(i) + (group.size() > 1 ? " (together)" : "");
                after_step(i);
            }
        }
        if (!ok) {
            out.failures += "a copy neither stopped nor ended\n";
            return out;
        }
        publishes.note(saves, copies);
    }
    check_schedule(box, env, refusals, killed_saves, outputs, copies, failed, out);
    return out;
}

// The schedules to run: those listed in TALVEX_GEN_SEEDS ("7 43 ..."),
// else TALVEX_GEN_CASES from TALVEX_GEN_SEED, else `cases` from `first`.
std::vector<unsigned> schedule_seeds(long cases, unsigned first) {
    if (const char *listed = std::getenv("TALVEX_GEN_SEEDS"); listed && *listed) {
        std::vector<unsigned> seeds;
        for (char *end = nullptr;; listed = end) {
            const unsigned long seed = std::strtoul(listed, &end, 10);
            if (end == listed) return seeds;
            seeds.push_back((unsigned)seed);
            while (*end == ' ' || *end == ',') end++;
        }
    }
    const char *n = std::getenv("TALVEX_GEN_CASES");
    const char *seed = std::getenv("TALVEX_GEN_SEED");
    if (n && *n) cases = std::atol(n);
    if (seed && *seed) first = (unsigned)std::strtoul(seed, nullptr, 10);
    std::vector<unsigned> seeds;
    for (long i = 0; i < cases; i++) seeds.push_back(first + (unsigned)i);
    return seeds;
}

// Runs the schedules of `seeds` side by side, 16 at a time, and prints
// what the unguarded ones lost.
void run_schedules(const std::vector<unsigned> &seeds, const std::function<Outcome(const HostSandbox &, unsigned)> &run,
                   int kinds) {
    std::printf("battery publish schedules: %zu from seed %u (TALVEX_GEN_SEED, TALVEX_GEN_CASES)\n", seeds.size(),
                seeds.empty() ? 0u : seeds.front());
    const size_t side_by_side = 16;
    std::mutex mutex;
    int lost = 0, lost_said = 0, counted = 0;
    for (size_t from = 0; from < seeds.size(); from += side_by_side) {
        const size_t rows = std::min(side_by_side, seeds.size() - from);
        const char *host = std::getenv("TALVEX_GEN_HOST");
        const auto boxes = host && *host ? made_for_each_row<HostSandbox>(rows, std::string(host))
                                         : made_for_each_row<HostSandbox>(rows);
        run_side_by_side(rows, [&](size_t row) {
            const unsigned seed = seeds[from + row];
            const Outcome o = run(*boxes[row], seed);
            std::lock_guard<std::mutex> hold(mutex);
            if (unguarded((int)(seed % (unsigned)kinds))) {
                counted++;
                lost += o.lost;
                lost_said += o.lost_said;
            }
            if (!o.failures.empty()) ADD_FAILURE() << "seed " << seed << ":\n" << o.failures << o.trace;
        });
    }
    std::printf("folders with no lock of either kind and no exchange rename: %d schedules, %d saves lost, %d of "
                "them said\n",
                counted, lost, lost_said);
}

// Call schedules that lost a save on the code before the ones that keep
// it, run again in CI (each reproduced in every run there):
// - 200437 and 200177: no locks, hard links and the exchange working,
//   freed numbers handed on, two copies starting beside a killed run's
//   whole temp: a copy's save is gone from the folder and no line says so;
// - 200039: no locks and no links, three or more copies: empty
//   save.srm.replaced-N files that a line calls saves kept;
// - 220019: the same folder: a copy's save is gone and no line says so;
// - 600007: the same folder, a copy's publish failing: its put-back of the
//   save it set aside renamed it over another copy's save, which was gone;
// - 220098: flock working, no links, four copies beside a killed run's
//   whole temp, by rank: a copy's exit set the save at save.srm aside
//   outside the publish lock while another copy, holding that lock, had
//   checked that file and stood at its rename; the set-aside copy's own
//   save took the free name and that rename dropped it, with no line.
const unsigned kFoundSeeds[] = {200437, 200177, 200039, 220019, 600007, 220098};

}  // namespace

TEST(BatteryPublishGenerated, EveryCopysSaveIsKeptUnderEverySchedule) {
    run_schedules(schedule_seeds(8, 2991727008u),
                  [](const HostSandbox &box, unsigned seed) { return run_schedule(box, seed, true); }, 16);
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

TEST(BatteryPublishGenerated, CopiesLetGoAtEverySaveCallKeepEverySave) {
    const char *cases = std::getenv("TALVEX_GEN_CASES"), *listed = std::getenv("TALVEX_GEN_SEEDS");
    const std::vector<unsigned> seeds = (cases && *cases) || (listed && *listed) ? schedule_seeds(0, 1)
                                                        : std::vector<unsigned>(std::begin(kFoundSeeds),
                                                                                std::end(kFoundSeeds));
    run_schedules(seeds, run_call_schedule, 32);
}

// The wide run (label "slow"): 64 call schedules from seed 1, or as asked.
TEST(BatteryPublishGenerated, DISABLED_ManyCallSchedules) { run_schedules(schedule_seeds(64, 1), run_call_schedule, 32); }
