// CX4 and DSP-1 guest programs saved in the middle of their work: loading the
// image and running on gives, frame by frame, the same WRAM, chip memory and
// state image as the run that was never interrupted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "play/savestate.h"
#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"
#include "runtime/coproc/cx4.h"
#include "runtime/coproc/dsp1.h"
#include "support/test_console.h"

namespace {

struct Frame {
    std::vector<uint8_t> wram, chip_ram, image;
};

std::vector<uint8_t> chip_ram(const Snes *snes) {
    if (auto *cx4 = static_cast<const Cx4State *>(snes->cart->cx4))
        return {cx4->data_ram, cx4->data_ram + CX4_DATA_RAM_BYTES};
    if (auto *dsp1 = static_cast<const Dsp1State *>(snes->cart->dsp1)) {
        auto *p = reinterpret_cast<const uint8_t *>(dsp1->data_ram);
        return {p, p + sizeof dsp1->data_ram};
    }
    return {};
}

std::vector<uint8_t> image_now() {
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    image.resize(savestate_serialize(image.data(), image.size()));
    return image;
}

Frame run_frame(const Snes *snes) {
    snes_run_frame(0);
    return {{snes->wram, snes->wram + 0x20000}, chip_ram(snes), image_now()};
}

// The image offsets where two images differ, for the failure message.
std::string differing_offsets(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < a.size() && i < b.size() && shown < 16; i++)
        if (a[i] != b[i]) {
            if (shown++) out += ' ';
            out += std::to_string(i);
        }
    return out;
}

struct CoprocessorState : testing::Test {
    void TearDown() override { reset_runtime_for_test(); }
};

TEST_F(CoprocessorState, LoadedImageRunsOnLikeTheUninterruptedRun) {
    struct Case {
        const char *guest;
        int frames_before;  // frames run before the image is taken
        int frames_after;   // frames compared after it
    };
    const Case cases[] = {
        {"cx4_halt", 1, 3},  {"cx4_halt", 2, 2},  {"cx4_irq", 1, 3},       {"cx4_irq", 2, 3},
        {"cx4_rdrom", 1, 3}, {"cx4_rdrom", 2, 2}, {"dsp1_commands", 1, 4}, {"dsp1_commands", 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.guest) + " saved after frame " + std::to_string(c.frames_before));
        Snes *snes = boot_test_console(read_file_bytes_or_empty(guest_path(c.guest)));
        ASSERT_NE(snes, nullptr);
        ASSERT_TRUE(snes->cart->cx4 || snes->cart->dsp1);
        if (auto *cx4 = static_cast<Cx4State *>(snes->cart->cx4)) {
            // A stand-in data ROM, so that the program's reads of it see values.
            std::vector<uint8_t> data_rom(CX4_DATA_ROM_FILE_BYTES);
            for (size_t i = 0; i < data_rom.size(); i++) data_rom[i] = static_cast<uint8_t>(i * 7 + 1);
            ASSERT_EQ(cx4_load_firmware(cx4, data_rom.data(), data_rom.size()), 1);
        }
        apu_set_clock_driven();
        for (int i = 0; i < c.frames_before; i++) snes_run_frame(0);
        const std::vector<uint8_t> saved = image_now();
        ASSERT_FALSE(saved.empty());
        std::vector<Frame> first;
        for (int i = 0; i < c.frames_after; i++) first.push_back(run_frame(snes));

        ASSERT_TRUE(savestate_load_buffer(saved.data(), saved.size()));
        ASSERT_EQ(image_now(), saved) << "the loaded image saves as it was";
        for (int i = 0; i < c.frames_after; i++) {
            SCOPED_TRACE("frame " + std::to_string(i) + " after the load");
            const Frame again = run_frame(snes);
            EXPECT_EQ(again.wram, first[i].wram);
            EXPECT_EQ(again.chip_ram, first[i].chip_ram);
            ASSERT_EQ(again.image.size(), first[i].image.size());
            EXPECT_TRUE(again.image == first[i].image)
                << "bytes differ at " << differing_offsets(again.image, first[i].image);
        }
        reset_runtime_for_test();
    }
}

}  // namespace
