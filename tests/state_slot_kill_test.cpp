// A state slot's write cut short: the real test host saves slot 0 (SLOT 01)
// with the Shift+F1 hotkey or from the save-state browser and is killed at a
// chosen moment of that write, over a generated table of moments and of
// what the slot held before. The rule each row checks: afterwards the slot
// holds its previous state whole (or nothing, when it had none) until the
// new image has taken the slot's name, and the new state whole from then on;
// the next run loads whichever it holds.
//
// Which state a run continues from is read off the state trace: the guest
// runs the same frames every time, so a state saved after N frames and
// loaded before frame 3 makes frame 3's line the reference run's frame N+1.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "play/overlay_draw.h"
#include "play/state_menu.h"
#include "support/test_files.h"
#include "tests/support/host_copy.h"
#include "tests/support/host_run.h"

namespace {

enum class Entry { Hotkey, Browser };
// The moments of the write, in order; the new image takes the slot's name
// between the last two.
const char *const kMoments[] = {"atomic write: temp created", "atomic write: temp filled",
                                "atomic write: temp written", "atomic write: renamed"};
const int kRenamed = 3;

struct Row {
    Entry entry;
    int moment;
    bool had_state;
};

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    for (Entry e : {Entry::Hotkey, Entry::Browser})
        for (int m = 0; m < 4; m++)
            for (bool had : {true, false}) rows.push_back({e, m, had});
    return rows;
}

std::string name_of(const Row &r) {
    std::string moment = kMoments[r.moment] + std::string("atomic write: ").size();
    for (char &c : moment)
        if (c == ' ') c = '_';
    return std::string(r.entry == Entry::Hotkey ? "shift_f1" : "browser") + "__killed_at_" + moment +
           (r.had_state ? "__slot_had_a_state" : "__slot_empty");
}

std::string row_name(const testing::TestParamInfo<Row> &info) { return name_of(info.param); }

void PrintTo(const Row &r, std::ostream *out) { *out << name_of(r); }

// The switches that save slot 0 with the state after `frames` frames.
std::vector<std::string> save_after(Entry entry, int frames) {
    if (entry == Entry::Hotkey) return {"TALVEX_TEST_KEY=" + std::to_string(frames) + ":Shift+F1"};
    return {"TALVEX_OVERLAY_SELFTEST=" + std::to_string(frames + 1), "TALVEX_OVERLAY_SELFTEST_SAVEONLY=1"};
}

std::vector<std::string> trace_lines_without_frame(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(',')));
    return lines;
}

bool temp_left(const std::string &folder) {
    for (const std::string &name : folder_names(folder))
        if (name.rfind("save0.sav.tmp-", 0) == 0) return true;
    return false;
}

class StateSlotKill : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        box_.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
        box_.write("load.txt", "wait 2\nloadstate 0\n");
        slot_ = box_.dir() + "/saves/save0.sav";
    }
    HostRunResult run(std::vector<std::string> env, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--rom", guest_rom("state_loop.sfc")});
        return box_.run(args, env);
    }
    HostSandbox box_;
    std::string slot_;
};

TEST_P(StateSlotKill, TheSlotHoldsTheOldOrTheNewStateWhole) {
    const Row row = GetParam();
    HostRunResult reference = run({"TALVEX_RUN_FRAMES=20", "TALVEX_STATE_TRACE=reference.txt"});
    ASSERT_EQ(reference.status, 0) << reference.output;
    const std::vector<std::string> frames = trace_lines_without_frame(box_.dir() + "/reference.txt");
    ASSERT_EQ(frames.size(), 20u);
    // The states the rows tell apart run on differently.
    ASSERT_NE(frames[5], frames[2]);
    ASSERT_NE(frames[12], frames[5]);

    std::string previous;
    if (row.had_state) {
        std::vector<std::string> env = save_after(row.entry, 5);
        env.push_back("TALVEX_RUN_FRAMES=8");
        HostRunResult saved = run(env);
        ASSERT_EQ(saved.status, 0) << saved.output;
        previous = read_file(slot_);
        ASSERT_GT(previous.size(), 64u) << saved.output;
    }

    std::vector<std::string> env = save_after(row.entry, 12);
    env.push_back("TALVEX_RUN_FRAMES=20");
    env.push_back(std::string("TALVEX_TEST_KILL_STEP=") + kMoments[row.moment]);
    HostRunResult killed = run(env);
    const std::string after_kill = folder_listing(box_.dir() + "/saves");
    SCOPED_TRACE("killed run:\n" + killed.output + "saves after it:\n" + after_kill);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    int loads_state_of = -1;  // frames in the state the slot holds; -1: none
    if (row.moment < kRenamed) {
        // The new image is not the slot's yet: its temp file is what the kill cut.
        EXPECT_TRUE(temp_left(box_.dir() + "/saves")) << "the kill did not cut the slot's write";
        if (row.had_state) {
            EXPECT_TRUE(read_file(slot_) == previous) << "the slot's previous state is not whole";
            loads_state_of = 5;
        } else {
            EXPECT_FALSE(path_exists(slot_));
        }
    } else {
        EXPECT_FALSE(temp_left(box_.dir() + "/saves"));
        EXPECT_FALSE(read_file(slot_) == previous) << "the new state did not take the slot";
        loads_state_of = 12;
    }

    HostRunResult next = run({"TALVEX_RUN_FRAMES=4", "TALVEX_STATE_TRACE=next.txt"}, {"--script", "load.txt"});
    ASSERT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("*** Loading slot 1: saves/save0.sav"), std::string::npos) << next.output;
    const std::vector<std::string> lines = trace_lines_without_frame(box_.dir() + "/next.txt");
    ASSERT_EQ(lines.size(), 4u) << next.output;
    EXPECT_EQ(lines[2], frames[loads_state_of < 0 ? 2 : loads_state_of])
        << "frame 3 of the next run does not continue from the state the slot should hold\n" << next.output;
}

INSTANTIATE_TEST_SUITE_P(Moments, StateSlotKill, testing::ValuesIn(all_rows()), row_name);

// Two copies write one slot: the Autosave at their exits, or Shift+F1
// during play. The first is stopped once its temp file is created; the
// second writes the slot whole meanwhile and leaves that temp alone: its
// writer still holds its lock, or, where the folder takes no lock, still
// runs as the second copy can see, or runs where the second copy cannot
// tell (it runs in another pid namespace, or under another boot id, or
// another machine id and boot id with the same host name). The first then
// goes on: its write lands with no error and wins the slot, being the later
// one.
struct SecondCopy {
    bool locks;
    bool elsewhere;  // else beside the first copy
    Elsewhere where;
};

std::string name_of(const SecondCopy &c) {
    return std::string(c.locks ? "locks_taken__" : "no_lock__") + (c.elsewhere ? elsewhere_name(c.where) : "beside");
}

std::string second_copy_name(const testing::TestParamInfo<SecondCopy> &info) { return name_of(info.param); }

void PrintTo(const SecondCopy &c, std::ostream *out) { *out << name_of(c); }

std::vector<SecondCopy> second_copies() {
    std::vector<SecondCopy> rows = {{true, false, Elsewhere::PidNamespace}, {false, false, Elsewhere::PidNamespace}};
    for (Elsewhere where : every_elsewhere()) rows.push_back({false, true, where});
    return rows;
}

class StateSlotCopyHeld : public testing::TestWithParam<SecondCopy> {};

TEST_P(StateSlotCopyHeld, AWriteHeldByAnotherCopysWriteOfTheSlotLandsLater) {
    const SecondCopy row = GetParam();
    struct Case {
        const char *what;
        const char *config_general;  // lines of [General]
        std::vector<std::string> first, second;
    } cases[] = {
        {"Autosave at exit", "Autosave = 1\n", {"TALVEX_RUN_FRAMES=6"}, {"TALVEX_RUN_FRAMES=12"}},
        {"Shift+F1 into the first slot", "", {"TALVEX_RUN_FRAMES=10", "TALVEX_TEST_KEY=4:Shift+F1"},
         {"TALVEX_RUN_FRAMES=12", "TALVEX_TEST_KEY=9:Shift+F1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostSandbox box;
        std::vector<std::string> runner;
        if (row.elsewhere) {
            std::string why;
            runner = elsewhere_runner(row.where, box.dir(), why);
            if (runner.empty()) GTEST_SKIP() << why;
        }
        box.write("config.ini", std::string("[General]\nDisableFrameDelay = 1\n") + c.config_general +
                                    "[Sound]\nEnableAudio = 0\n");
        const std::string saves = box.dir() + "/saves", slot = saves + "/save0.sav";
        std::vector<std::string> first_env = c.first, second_env = c.second;
        first_env.push_back("TALVEX_TEST_STOP_STEP=atomic write: temp created");
        if (!row.locks) {
            const std::vector<std::string> no_lock = no_lock_env();
            first_env.insert(first_env.end(), no_lock.begin(), no_lock.end());
            second_env.insert(second_env.end(), no_lock.begin(), no_lock.end());
        }
        HostCopy first(box, "first", first_env, "state_loop.sfc");
        const int pid = first.wait_stopped();
        ASSERT_GT(pid, 0) << first.output();
        ASSERT_TRUE(temp_left(saves)) << "the first copy is not held in the slot's write\n" << first.output();
        HostRunResult second = box.run({"--rom", guest_rom("state_loop.sfc")}, second_env, 0, runner);
        const std::string second_state = read_file(slot);
        const bool temp_stayed = temp_left(saves);
        kill(pid, SIGCONT);
        const int first_status = first.finish();
        SCOPED_TRACE("first copy:\n" + first.output() + "second copy:\n" + second.output + "saves:\n" +
                     folder_listing(saves));
        ASSERT_EQ(second.status, 0);
        EXPECT_EQ(first_status, 0);
        ASSERT_GT(second_state.size(), 64u) << "the second copy wrote no state";
        EXPECT_TRUE(temp_stayed) << "the second copy took the first copy's temp";
        EXPECT_EQ(first.output().find("Save write error"), std::string::npos) << "the first copy lost its state";
        EXPECT_GT(read_file(slot).size(), 64u);
        EXPECT_FALSE(read_file(slot) == second_state) << "the later write did not win the slot";
        EXPECT_FALSE(temp_left(saves));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, StateSlotCopyHeld, testing::ValuesIn(second_copies()), second_copy_name);

// The browser's picture (TALVEX_OVERLAY_DUMP) shows `text` in the selected
// first panel's line of held states, as the browser draws it.
bool browser_shows_held(const std::string &dump, const std::string &text) {
    Picture p;
    if (!read_picture(dump, &p) || p.width != STATE_MENU_WIDTH || p.height != STATE_MENU_HEIGHT) return false;
    const int x = 242, y = 112, w = 8 * (int)text.size();
    std::vector<uint32_t> want((size_t)STATE_MENU_WIDTH * STATE_MENU_HEIGHT, 0xff2b2830u);
    draw_text(want.data(), STATE_MENU_WIDTH, STATE_MENU_HEIGHT, x, y, text.c_str(), 0xffffd24du, 1);
    for (int row = y; row < y + 8; row++)
        for (int col = x; col < x + w + 8; col++) {
            const uint32_t v = want[(size_t)row * STATE_MENU_WIDTH + col];
            const uint8_t *got = p.at(col, row);
            if (got[0] != (uint8_t)(v >> 16) || got[1] != (uint8_t)(v >> 8) || got[2] != (uint8_t)v) return false;
        }
    return true;
}

// A copy stopped inside its publish of the slot (holding the slot's lock)
// makes another copy's writes of that slot give up their wait: Shift+F1's
// state is kept whole under a name of its own, and the toast and the line
// say where; the Autosave at that copy's exit is kept the same way and takes
// the place of the state that run kept before, as a save of the slot would.
// The kept state stays after the stopped copy goes on and its own write of
// the slot lands. The next start names it with the way to play it, and its
// browser shows it on the slot's panel; a kept state that is the slot's own
// state again is nothing to keep, and that start removes it.
TEST(StateSlotCopies, AStateThatWaitedTooLongIsKeptWholeNamedAndFoundAgain) {
    HostSandbox box;
    const std::string config = "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";
    box.write("config.ini", config);
    const std::string saves = box.dir() + "/saves", slot = saves + "/save0.sav";
    HostRunResult made = box.run({"--rom", guest_rom("state_loop.sfc")},
                                 {"TALVEX_RUN_FRAMES=6", "TALVEX_TEST_KEY=3:Shift+F1"});
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_GT(read_file(slot).size(), 64u) << made.output;
    HostCopy first(box, "first",
                   {"TALVEX_RUN_FRAMES=12", "TALVEX_TEST_KEY=4:Shift+F1",
                    "TALVEX_TEST_STOP_STEP=atomic write: checked"},
                   "state_loop.sfc");
    const int pid = first.wait_stopped();
    ASSERT_GT(pid, 0) << first.output();
    box.write("config.ini", "[General]\nAutosave = 1\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    // The second copy waits before frame 10 until the test has read the
    // line of its held state: the line comes when the state is held, as the
    // toast does, not when some later line is written.
    const std::string held_line =
        "saves/save0.sav is being written by another copy of the game, which holds it too long; this write is kept "
        "whole as saves/save0.sav.held-1";
    HostCopy second_copy(box, "second",
                         {"TALVEX_RUN_FRAMES=12", "TALVEX_TEST_KEY=9:Shift+F1", "TALVEX_SCREENSHOT=toast.ppm",
                          "TALVEX_SCREENSHOT_FRAME=11", "TALVEX_TEST_WAIT=10:" + box.dir() + "/go", kShortLockWait},
                         "state_loop.sfc");
    const bool said_when_held = second_copy.wait_for(held_line);
    box.write("go", "");
    HostRunResult second;
    second.status = second_copy.finish();
    second.output = second_copy.output();
    box.write("config.ini", config);
    kill(pid, SIGCONT);
    const int first_status = first.finish();
    SCOPED_TRACE("first copy:\n" + first.output() + "second copy:\n" + second.output + "saves:\n" +
                 folder_listing(saves));
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(first_status, 0);
    EXPECT_NE(second.output.find(held_line), std::string::npos);
    EXPECT_TRUE(said_when_held) << "the line that says where the state went waits in the output buffer";
    EXPECT_NE(second.output.find("saves/save0.sav is still held by the other copy of the game that held it too long "
                                 "before; this write is kept whole as saves/save0.sav.held-1 without waiting again"),
              std::string::npos)
        << "the Autosave does not take the place of the state the run kept before";
    EXPECT_TRUE(shows_toast(box.dir() + "/toast.ppm", "Slot 1 kept as save0.sav.held-1"))
        << "the toast does not say where the state was kept";
    EXPECT_FALSE(path_exists(saves + "/save0.sav.held-2")) << "the run kept a second state of the slot";
    const std::string kept = read_file(saves + "/save0.sav.held-1");
    EXPECT_GT(kept.size(), 64u) << "the second copy's state is in no file";
    EXPECT_GT(read_file(slot).size(), 64u);
    EXPECT_FALSE(kept == read_file(slot)) << "the slot and the kept state should be the two copies' own";
    EXPECT_EQ(first.output().find("Save write error"), std::string::npos);
    EXPECT_FALSE(temp_left(saves));

    // The slot's own state kept once more is nothing to keep.
    write_file(saves + "/save0.sav.held-2", read_file(slot));
    HostRunResult next = box.run({"--rom", guest_rom("state_loop.sfc")},
                                 {"TALVEX_RUN_FRAMES=4", "TALVEX_OVERLAY_SELFTEST=2", "TALVEX_OVERLAY_DUMP=b.ppm"});
    SCOPED_TRACE("next start:\n" + next.output);
    ASSERT_EQ(next.status, 0);
    EXPECT_NE(next.output.find("savestate: saves/save0.sav.held-1 holds a state of slot 1 kept there while another "
                               "copy of the game held saves/save0.sav\n"),
              std::string::npos);
    EXPECT_NE(next.output.find("savestate: to play saves/save0.sav.held-1, rename it to saves/save1.sav (a free slot) "
                               "and load SLOT 02 in the save-state browser\n"),
              std::string::npos);
    EXPECT_NE(next.output.find("savestate: saves/save0.sav.held-2 holds the same state as saves/save0.sav; it is "
                               "removed\n"),
              std::string::npos);
    EXPECT_EQ(read_file(saves + "/save0.sav.held-1"), kept);
    EXPECT_FALSE(path_exists(saves + "/save0.sav.held-2"));
    EXPECT_TRUE(browser_shows_held(box.dir() + "/b.ppm", "HELD: SAVE0.SAV.HELD-1"))
        << "the browser does not show the slot's kept state";
}

// A Shift+F1 of slot 1 killed once its temp is written: the temp's name
// in the saves folder ("" when the run went otherwise).
std::string killed_state_save(const HostSandbox &box) {
    const std::string saves = box.dir() + "/saves";
    HostRunResult killed = box.run({"--rom", guest_rom("state_loop.sfc")},
                                   {"TALVEX_RUN_FRAMES=20", "TALVEX_TEST_KEY=12:Shift+F1",
                                    "TALVEX_TEST_KILL_STEP=atomic write: temp written"});
    std::string temp;
    for (const std::string &name : folder_names(saves))
        if (name.rfind("save0.sav.tmp-", 0) == 0) temp = name;
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    EXPECT_FALSE(temp.empty()) << folder_listing(saves);
    return killed.status == 128 + SIGKILL ? temp : "";
}

// A Shift+F1 whose write the game was ended in after the new state was
// whole in its temp file: the next start keeps that state beside the slot
// under a name of its own and says so, the slot's own state stays as it
// was, and the kept one is named with the way to play it.
TEST(StateSlotKill, AStateWhoseSaveWasKilledIsKeptAndNamedAtTheNextStart) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string saves = box.dir() + "/saves", slot = saves + "/save0.sav";
    HostRunResult made = box.run({"--rom", guest_rom("state_loop.sfc")},
                                 {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=5:Shift+F1"});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string previous = read_file(slot);
    ASSERT_GT(previous.size(), 64u) << made.output;
    const std::string temp = killed_state_save(box);
    ASSERT_FALSE(temp.empty());
    const std::string state = read_file(saves + "/" + temp);
    ASSERT_FALSE(state == previous);

    HostRunResult next = box.run({"--rom", guest_rom("state_loop.sfc")}, {"TALVEX_RUN_FRAMES=4"});
    SCOPED_TRACE("next start:\n" + next.output + "saves:\n" + folder_listing(saves));
    ASSERT_EQ(next.status, 0);
    EXPECT_NE(next.output.find("savestate: saves/" + temp + " holds a state whose save the game was ended in; it is "
                               "kept as saves/save0.sav.unfinished-1\n"),
              std::string::npos);
    EXPECT_NE(next.output.find("savestate: saves/save0.sav.unfinished-1 holds a state of slot 1 whose save the game "
                               "was ended in (it may be cut short)\n"),
              std::string::npos);
    EXPECT_NE(next.output.find("savestate: to play saves/save0.sav.unfinished-1, rename it to saves/save1.sav"),
              std::string::npos);
    EXPECT_TRUE(read_file(saves + "/save0.sav.unfinished-1") == state) << "the killed save's state is not kept";
    EXPECT_TRUE(read_file(slot) == previous) << "the slot's state changed";
    EXPECT_FALSE(temp_left(saves));
}

// The same killed save's temp, met by a Shift+F1 on a drive that refuses
// every move to a free name (no hard links, and a rename that refuses to
// replace fails): the temp cannot be kept under a name of its own, so it
// stays where it is with its bytes and a line names it; the save that
// would have cleared it away is not written, and says so.
TEST(StateSlotKill, AStateThatCannotBeKeptAsideIsNotRemovedByTheNextSave) {
    HostSandbox box;
    box.write("config.ini", "[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n");
    const std::string saves = box.dir() + "/saves", slot = saves + "/save0.sav";
    const std::string temp = killed_state_save(box);
    ASSERT_FALSE(temp.empty());
    const std::string state = read_file(saves + "/" + temp);
    ASSERT_GT(state.size(), 64u);

    const std::string shim = std::string(TALVEX_BINARY_DIR) + "/tests/libtalvex_rename_shim.so";
    HostRunResult next = box.run({"--rom", guest_rom("state_loop.sfc")},
                                 {"TALVEX_RUN_FRAMES=8", "TALVEX_TEST_KEY=5:Shift+F1", "LD_PRELOAD=" + shim,
                                  "TALVEX_SHIM_LINK_ERRNO=EPERM", "TALVEX_SHIM_NOREPLACE_ERRNO=EIO",
                                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    SCOPED_TRACE("next start:\n" + next.output + "saves:\n" + folder_listing(saves));
    ASSERT_EQ(next.status, 0);
    EXPECT_TRUE(read_file(saves + "/" + temp) == state) << "the killed save's state is gone";
    EXPECT_NE(next.output.find("savestate: saves/" + temp + " holds a state whose save the game was ended in; it "
                               "cannot be kept under a name of its own ("),
              std::string::npos);
    EXPECT_NE(next.output.find("Save write error: saves/save0.sav: a state an earlier save left beside it would be "
                               "lost\n"),
              std::string::npos);
}

}  // namespace
