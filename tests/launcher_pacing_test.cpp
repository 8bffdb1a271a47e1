// The launcher's frame pacing with plain numbers: the cap at the display
// rate, frames whose picture is unchanged left undrawn, and the idle wait
// once nothing moves.
#include <gtest/gtest.h>

#include "launcher/core/frame_pacing.h"

namespace {

TEST(LauncherPacing, CapsFramesAtTheDisplayRate) {
    LauncherPacer p;
    launcher_pacer_init(&p, 50.0, 10.0);
    launcher_pacer_begin(&p, 10.0);
    EXPECT_TRUE(launcher_pacer_present(&p, 1, 1, 0));
    double s = -1;
    // 5 ms into a 20 ms frame: sleep the other 15.
    ASSERT_EQ(launcher_pacer_next(&p, 10.005, 0, &s), LAUNCHER_PACE_SLEEP);
    EXPECT_NEAR(s, 0.015, 1e-9);
    // A frame that took longer than a refresh goes on at once.
    EXPECT_EQ(launcher_pacer_next(&p, 10.030, 0, &s), LAUNCHER_PACE_NOW);
    EXPECT_EQ(s, 0.0);
    // An unknown display rate is taken as 60 Hz.
    launcher_pacer_init(&p, 0.0, 0.0);
    EXPECT_NEAR(p.frame_s, 1.0 / 60.0, 1e-12);
}

TEST(LauncherPacing, AnUnchangedPictureIsNotDrawnAgain) {
    struct Case {
        uint64_t picture;
        int had_input, force, presented;
    } cases[] = {
        {7, 0, 0, 1},  // a new picture
        {7, 0, 0, 0},  // the same again
        {7, 1, 0, 1},  // input always draws (an exposed window is redrawn)
        {7, 0, 1, 1},  // forced (first frame, new fonts, a script's screenshot)
        {8, 0, 0, 1},
    };
    LauncherPacer p;
    launcher_pacer_init(&p, 60.0, 0.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture * 100 + c.had_input * 10 + c.force);
        EXPECT_EQ(launcher_pacer_present(&p, c.picture, c.had_input, c.force), c.presented);
    }
}

TEST(LauncherPacing, SleepsUntilInputOnceNothingMoves) {
    LauncherPacer p;
    launcher_pacer_init(&p, 60.0, 0.0);
    launcher_pacer_begin(&p, 0.0);
    launcher_pacer_present(&p, 5, 1, 0);
    double s = 0;
    // Within a second of input the frames keep coming, drawn or not.
    launcher_pacer_begin(&p, 0.5);
    launcher_pacer_present(&p, 5, 0, 0);
    EXPECT_EQ(launcher_pacer_next(&p, 0.505, 0, &s), LAUNCHER_PACE_SLEEP);
    // After it, a settled picture waits for input, a quarter second at most.
    launcher_pacer_begin(&p, 1.2);
    launcher_pacer_present(&p, 5, 0, 0);
    EXPECT_EQ(launcher_pacer_next(&p, 1.201, 0, &s), LAUNCHER_PACE_IDLE);
    EXPECT_DOUBLE_EQ(s, LAUNCHER_PACE_IDLE_WAIT_S);
    // Busy work (a job, an edited field) keeps the display rate.
    EXPECT_EQ(launcher_pacer_next(&p, 1.201, 1, &s), LAUNCHER_PACE_SLEEP);
    // A picture still changing (an animation) keeps it too.
    launcher_pacer_begin(&p, 2.0);
    launcher_pacer_present(&p, 6, 0, 0);
    EXPECT_EQ(launcher_pacer_next(&p, 2.001, 0, &s), LAUNCHER_PACE_SLEEP);
}

}  // namespace
