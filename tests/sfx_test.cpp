// Sound-effect voices: one table of mixing cases (channel layouts, pitch,
// rates, loops, volume, saturation, voice ends), the interpolation's
// rounding, and stop-all.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/apu/sfx.h"

namespace {

// Slots and voices live in global tables that sfx_mix and sfx_stop_all work on, so state left by
// one case would sound in the next. The voice table's other fields, title_word and stop_count, are
// left as they are.
void clear_all() {
    std::memset(sfx_slots(), 0, sizeof(SfxSlot) * SFX_SLOT_COUNT);
    std::memset(sfx_voice_table()->voices, 0, sizeof sfx_voice_table()->voices);
}

// The defaults mean full volume and the slot's own speed, as 1024 is pitch 1.0. Position is fixed
// point, with the frame index in the upper 32 bits and the fraction below: 3 * kOne is exactly
// frame 3.
SfxVoice voice(int id, int volume = 100, int pitch = 1024, uint64_t position = 0) {
    SfxVoice v{};
    v.sound_id = id;
    v.volume = volume;
    v.pitch = pitch;
    v.position = position;
    return v;
}

SfxVoice looping(SfxVoice v, uint32_t start, uint32_t end) {
    v.looping = 1;
    v.loop_start = start;
    v.loop_end = end;
    return v;
}

const uint64_t kOne = uint64_t(1) << 32;

TEST(Sfx, MixingTable) {
    // Slot 1: mono ramp 0, 1000, 2000, ... (300 frames) at 44,100 Hz.
    std::vector<int16_t> ramp(300);
    // Frame i holds i * 100, so an expected sample tells which frame was played: 19900 is frame
    // 199 and 50 is halfway between frames 0 and 1.
    for (int i = 0; i < 300; i++) ramp[i] = static_cast<int16_t>(i * 100);
    // Slot 2: stereo, left 1000 + i, right -3001 (4 frames) at 44,100 Hz.
    std::vector<int16_t> stereo = {1000, -3001, 1001, -3001, 1002, -3001, 1003, -3001};
    // Slot 3: mono ramp at 22,050 Hz. Slot 4: full-scale mono.
    std::vector<int16_t> loud(16, 30000);
    struct Case {
        const char *name;
        std::vector<SfxVoice> voices;
        int rate, channels;
        // Samples already in the buffer. Voices are added to them, which is why the first case
        // expects 105 on the right channel, and a refused or freed voice must leave them as they
        // were.
        std::vector<int16_t> in;
        std::vector<int16_t> out;
        int first_voice_after; // sound id of voice 0 after the block
    } cases[] = {
        {"mono slot on stereo output sounds on both channels", {voice(1)}, 44100, 2,
         {0, 5, 0, 5, 0, 5}, {0, 5, 100, 105, 200, 205}, 1},
        {"stereo slot on mono output is the average", {voice(2)}, 44100, 1, {0, 0}, {-1000, -1000}, 2},
        {"stereo slot on stereo output keeps its channels", {voice(2)}, 44100, 2, {0, 0, 0, 0},
         {1000, -3001, 1001, -3001}, 2},
        {"pitch 0 plays at the slot's own speed", {voice(1, 100, 0)}, 44100, 1, {0, 0, 0}, {0, 100, 200}, 1},
        {"pitch 2048 plays twice as fast", {voice(1, 100, 2048)}, 44100, 1, {0, 0, 0}, {0, 200, 400}, 1},
        {"22,050 Hz on 44,100 Hz advances half a frame", {voice(3)}, 44100, 1, {0, 0, 0, 0, 0}, {0, 50, 100, 150, 200}, 3},
        {"volume 50 halves", {voice(1, 50, 1024, 3 * kOne)}, 44100, 1, {0, 0}, {150, 200}, 1},
        {"volume rounds toward zero", {voice(2, 33, 1024, kOne)}, 44100, 2, {0, 0}, {330, -990}, 2},
        {"loud voices saturate high", {voice(4), voice(4)}, 44100, 2, {0, 0}, {32767, 32767}, 4},
        {"loud voices saturate low", {voice(4, -100), voice(4, -100)}, 44100, 1, {-10}, {-32768}, 4},
        {"loop at 200 continues at 100 plus the overshoot",
         {looping(voice(1, 100, 2048, 199 * kOne), 100, 200)}, 44100, 1, {0, 0, 0}, {19900, 10100, 10300}, 1},
        {"a loop result outside the loop snaps to its start",
         {looping(voice(1, 100, 1024 * 150, 199 * kOne), 100, 200)}, 44100, 1, {0, 0}, {19900, 10000}, 1},
        {"the end without loop frees the voice", {voice(1, 100, 1024, 299 * kOne)}, 44100, 1, {0, 0, 0},
         {29900, 0, 0}, 0},
        {"an invalid sound id frees the voice", {voice(65)}, 44100, 1, {7}, {7}, 0},
        {"an empty slot frees the voice", {voice(9)}, 44100, 1, {7}, {7}, 0},
        {"a frame index past the end frees the voice", {voice(1, 100, 1024, ~uint64_t(0) - 5)}, 44100, 1, {7}, {7}, 0},
        {"a step x pitch past 64 bits frees the voice", {voice(1, 100, 0x7FFFFFFF)}, 8000, 1, {0, 0}, {0, 0}, 0},
        {"rate 7,999 is refused", {voice(1, 100, 1024, 5 * kOne)}, 7999, 1, {7}, {7}, 1},
        {"three channels are refused", {voice(1, 100, 1024, 5 * kOne)}, 44100, 3, {7, 7, 7}, {7, 7, 7}, 1},
    };
    // Some results worked out: the stereo average (1000 - 3001) / 2 is -1000.5 and becomes -1000.
    // In the loop case 199 + 2 = 201 passes the end by 1 and continues at 101. With a step of 150,
    // 349 passes it by 149, and 100 + 149 = 249 is still outside, so playback restarts at 100.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_all();
        // Sound ids count from 1, so id 1 plays slots[0]. Slots from index 4 up stay zeroed, which
        // makes id 9 the empty-slot case.
        sfx_slots()[0] = {ramp.data(), 300, 44100, 1};
        sfx_slots()[1] = {stereo.data(), 4, 44100, 2};
        sfx_slots()[2] = {ramp.data(), 300, 22050, 1};
        sfx_slots()[3] = {loud.data(), 16, 44100, 1};
        for (size_t i = 0; i < c.voices.size(); i++) sfx_voice_table()->voices[i] = c.voices[i];
        std::vector<int16_t> out = c.in;
        // sfx_mix takes frames while out.size() counts samples, hence the division by the channel
        // count.
        sfx_mix(out.data(), static_cast<int>(out.size()) / (c.channels == 2 ? 2 : c.channels == 3 ? 3 : 1), c.rate,
                c.channels);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sfx_voice_table()->voices[0].sound_id, c.first_voice_after);
    }
    // The slots hold bare pointers into this test's vectors, so they must be emptied before those
    // vectors go away.
    clear_all();
}

TEST(Sfx, InterpolationRoundsTowardZero) {
    std::vector<int16_t> falling = {0, -3, 10};
    SfxSlot slot = {falling.data(), 3, 44100, 1};
    // Rounding down would give -2 here. A negative midpoint is needed to tell the two roundings
    // apart.
    EXPECT_EQ(sfx_sample_at(&slot, 0, 0x80000000u, 0), -1); // -1.5
    EXPECT_EQ(sfx_sample_at(&slot, 1, 0x80000000u, 0), 3);  // 3.5
    EXPECT_EQ(sfx_sample_at(&slot, 2, 0x80000000u, 0), 10); // the last frame has no next one
    EXPECT_EQ(sfx_sample_at(&slot, 0, 0, 1), 0);            // mono slots ignore the channel
}

TEST(Sfx, StopAllFreesEveryVoice) {
    clear_all();
    SfxVoiceTable *t = sfx_voice_table();
    for (int i = 0; i < SFX_VOICE_COUNT; i++) t->voices[i] = looping(voice(i + 1, 80, 900, 7 * kOne), 1, 5);
    t->title_word = 0x1234;
    // clear_all does not reset the counter, so the check compares with its value before the call.
    uint32_t stops = t->stop_count;
    sfx_stop_all();
    for (const SfxVoice &v : t->voices) {
        SfxVoice zero{};
        EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
    }
    EXPECT_EQ(t->title_word, 0u);
    EXPECT_EQ(t->stop_count, stops + 1);
}

}  // namespace
