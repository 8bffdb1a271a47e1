// S-DD1: the decompressor against fixtures made by the test compressor, the
// bank-register mapping, the decompression channels through the console's
// DMA and S-CPU reads, and the state section. The whole-console run places
// compressed blocks in a guest program's image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/state_stream.h"
#include "play/savestate.h"
#include "runtime/coproc/sdd1.h"
#include "runtime/core/bus.h"
#include "runtime/core/cart.h"
#include "runtime/core/console.h"
#include "runtime/core/dma.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snes.h"
#include "support/sdd1_encoder.h"
#include "support/test_console.h"

namespace {

// Checks a decompressor by encoding known bytes with a test encoder, decoding them and comparing
// the results. The first tests drive the bare decoder through a callback that reads a vector and
// gives 0 past its end. The fixture tests use one chip state over a patterned 6 MB image: a block
// is placed in the image, a bank register makes it visible, $4800 and $4801 select the channel,
// and bytes are then pulled one at a time. The last tests boot a guest program whose image carries
// two encoded blocks and look at work RAM, the console bus and save states.
uint8_t read_vector(void *context, uint32_t address) {
    const auto *bytes = static_cast<const std::vector<uint8_t> *>(context);
    return address < bytes->size() ? (*bytes)[address] : 0;
}

// A length of 0 stands for 65536 bytes, so the buffer gets that size while the decoder is still
// handed the 0. The 0xEE fill makes a byte the decoder skipped show up in the comparison. The
// const_cast is there because the callback context is a plain void pointer; read_vector casts it
// back to const and does not write through it.
std::vector<uint8_t> decompress(const std::vector<uint8_t> &compressed, uint32_t length,
                                Sdd1Decompressor *out_state = nullptr) {
    Sdd1Decompressor d;
    sdd1_decompress_init(&d, read_vector, const_cast<std::vector<uint8_t> *>(&compressed), 0);
    std::vector<uint8_t> out(length ? length : 65536, 0xEE);
    sdd1_decompress(&d, out.data(), length);
    if (out_state) *out_state = d;
    return out;
}

// Graphics-like data: 8x8 tiles of 2 bits per pixel with runs and repeats,
// plus a stretch of noise, so every generator and context is exercised.
std::vector<uint8_t> tile_data(size_t length, uint32_t seed) {
    // The result depends on the seed and the position alone, so a shorter run is a prefix of a
    // longer one with the same seed. The pattern changes every 64 bytes and repeats after 256:
    // length 77 covers the first kind and 13 bytes of noise, while 2048 covers each of the four
    // kinds eight times.
    std::vector<uint8_t> data(length);
    uint32_t x = seed;
    for (size_t i = 0; i < length; i++) {
        x = x * 1103515245u + 12345u;
        uint8_t noise = static_cast<uint8_t>(x >> 16);
        size_t block = i / 64;
        // The shift runs from 0 to 4, giving 0x0F, 0x1E, 0x3C, 0x78, 0xF0. A period of 5 does not
        // line up with the 8- or 16-byte tile rows.
        if (block % 4 == 0) data[i] = static_cast<uint8_t>(0x0F << (i % 5));
        else if (block % 4 == 1) data[i] = noise;
        else if (block % 4 == 2) data[i] = (i & 1) ? 0xFF : 0x00;
        else data[i] = (noise & 0x81) | 0x18;
    }
    return data;
}

TEST(Sdd1Decompressor, RoundTripsEveryBitplaneAndContextType) {
    for (uint8_t bitplanes : {0x00, 0x40, 0x80, 0xC0}) {
        for (uint8_t contexts : {0x00, 0x10, 0x20, 0x30}) {
            for (size_t length : {size_t(1), size_t(2), size_t(77), size_t(2048)}) {
                // The top two bits carry the bitplane type and the next two the context type. The
                // low nibble stays clear here, since in the stream it already holds the first code
                // bits.
                uint8_t header = bitplanes | contexts;
                SCOPED_TRACE(testing::Message() << "header $" << std::hex << int(header) << std::dec << " length "
                                                << length);
                std::vector<uint8_t> data = tile_data(length, header + 1);
                std::vector<uint8_t> compressed = sdd1_encode(header, data);
                Sdd1Decompressor d;
                std::vector<uint8_t> out = decompress(compressed, static_cast<uint32_t>(length), &d);
                EXPECT_EQ(out, data);
                EXPECT_EQ(d.bitplane_type, bitplanes);
                EXPECT_EQ(d.context_type, contexts);
                // Decoding began at address 0, so the decoder's read address can be compared
                // directly with the block's size. read_vector would hide an overrun by returning
                // zeros, which is why this is checked separately.
                EXPECT_LT(d.address, compressed.size()) << "stopped inside the compressed block";
            }
        }
    }
}

// Covers both ends of the length rule. The same 65536-byte block is decoded whole through length
// 0, then just its first 5 bytes into an 8-byte buffer, where the byte at index 5 must keep its
// 0xEE marker.
TEST(Sdd1Decompressor, LengthZeroMeans65536AndOddLengthsWriteNoFurther) {
    std::vector<uint8_t> data = tile_data(65536, 7);
    std::vector<uint8_t> compressed = sdd1_encode(0x10, data);
    EXPECT_LT(compressed.size(), data.size());
    EXPECT_EQ(decompress(compressed, 0), data);

    // An odd length on a pair type writes exactly that many bytes.
    std::vector<uint8_t> out(8, 0xEE);
    Sdd1Decompressor d;
    sdd1_decompress_init(&d, read_vector, &compressed, 0);
    sdd1_decompress(&d, out.data(), 5);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), std::vector<uint8_t>(data.begin(), data.begin() + 5));
    EXPECT_EQ(out[5], 0xEE);
}

TEST(Sdd1Decompressor, HeaderAndBitOrderOfTheByteType) {
    // $C5: bitplane type $C0, context type 0, first bitplane 0.
    std::vector<uint8_t> c5 = {0xC5, 0, 0};
    Sdd1Decompressor d;
    sdd1_decompress_init(&d, read_vector, &c5, 0);
    EXPECT_EQ(d.bitplane_type, 0xC0);
    EXPECT_EQ(d.context_type, 0x00);
    EXPECT_EQ(d.bitplane, 0);
    // Four bits of the first byte are used up by the header, so decoding goes on in the middle of
    // that byte: $C5 is 1100 0101, and 0101 is still to be read.
    EXPECT_EQ(d.bit_position, 4);

    // Worked by hand: after the header nibble the codewords 1 0 1 0 1 0 0 0
    // decode as the bits 1 0 0 0 0 0 0 0, and the first goes to bit 0.
    std::vector<uint8_t> stream = {0xCA, 0x80, 0x00, 0x00};
    EXPECT_EQ(decompress(stream, 2), (std::vector<uint8_t>{0x01, 0x00}));
    // The encoder is held to the same hand-worked stream, so a mistake shared by encoder and
    // decoder cannot pass the round-trip tests unnoticed here.
    EXPECT_EQ(sdd1_encode(0xC0, {0x01, 0x00}), (std::vector<uint8_t>{0xCA, 0x80, 0x00}));
}

TEST(Sdd1Decompressor, NoByteSourceGivesZeros) {
    Sdd1Decompressor d;
    sdd1_decompress_init(&d, nullptr, nullptr, 0);
    // Filled with 0xEE so that zeros in the result prove the decoder wrote them.
    std::vector<uint8_t> out(4, 0xEE);
    sdd1_decompress(&d, out.data(), 4);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
}

// ---- the chip record ----

struct Sdd1Fixture : testing::Test {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x600000);
    Sdd1State *s = nullptr;
    void SetUp() override {
        // Each byte is the XOR of the three bytes of its own offset, so a mapping that is wrong in
        // one address byte reads a different value. Offset 0x512345 holds 0x45 ^ 0x23 ^ 0x51 =
        // 0x37.
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i ^ i >> 8 ^ i >> 16);
        s = sdd1_create(rom.data(), static_cast<uint32_t>(rom.size()));
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override { sdd1_destroy(s); }
    // Overwrites the image after the state was created on its pointer, so rom must not be resized
    // during a test. The copy is unchecked: offset plus block size has to stay within the 6 MB.
    void place(uint32_t offset, const std::vector<uint8_t> &bytes) {
        std::memcpy(rom.data() + offset, bytes.data(), bytes.size());
    }
};

TEST_F(Sdd1Fixture, RegistersResetAndKeepTheirBits) {
    struct Case { uint16_t address; uint8_t reset; uint8_t write; uint8_t reads; };
    // The cases share one state without a reset between them, so each reset check also shows that
    // the earlier writes did not spill into this register. The bank registers keep bit 7 and the
    // low four bits: 0xFF reads back as 0x8F, and 0x70 as 0.
    for (const Case &c : {Case{0x4800, 0, 0xA5, 0xA5}, Case{0x4801, 0, 0x5A, 0x5A}, Case{0x4804, 0, 0xFF, 0x8F},
                          Case{0x4805, 1, 0x70, 0x00}, Case{0x4806, 2, 0x83, 0x83}, Case{0x4807, 3, 0x0C, 0x0C},
                          Case{0x4802, 0, 0x12, 0x00}, Case{0x480C, 0, 0x12, 0x00}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(sdd1_read_register(s, c.address), c.reset);
        sdd1_write_register(s, c.address, c.write);
        EXPECT_EQ(sdd1_read_register(s, c.address), c.reads);
    }
    // $480C has bit 3 set: the write reached no register.
    EXPECT_EQ(sdd1_read_register(s, 0x4804), 0x8F);
    sdd1_reset(s);
    EXPECT_EQ(sdd1_read_register(s, 0x4807), 3);
    EXPECT_EQ(sdd1_read_register(s, 0x4800), 0);
}

TEST_F(Sdd1Fixture, MappingThroughTheBankRegisters) {
    // For banks below $C0 rom_offset is the expected value and -1 means unmapped; for the others
    // mmc is used and rom_offset is ignored.
    struct Case { uint16_t reg; uint8_t value; uint8_t bank; uint16_t address; int32_t rom_offset; int64_t mmc; };
    // Below $C0 a bank supplies 32 KB: $A1:9234 gives 0x21 * 0x8000 + 0x1234 = 0x109234, and with
    // bit 7 of $4807 set the bank folds to 1, giving 0x009234. From $C0 up, each register picks
    // the megabyte for 16 banks: $4806 = 5 turns $E1:2345 into 0x512345.
    const Case cases[] = {
        {0x4805, 0x80, 0x20, 0x8000, 0x000000, -1},  // fold: bank $20 AND $1F
        {0x4805, 0x00, 0x20, 0x8000, 0x100000, -1},
        {0x4807, 0x80, 0xA1, 0x9234, 0x009234, -1},
        {0x4807, 0x00, 0xA1, 0x9234, 0x109234, -1},
        {0x4805, 0x80, 0xA0, 0x8000, 0x100000, -1},  // $4805 folds only $20-$3F
        {0x4804, 0x00, 0x01, 0x7FFF, -1, -1},        // below $8000
        {0x4804, 0x00, 0x40, 0x8000, -1, -1},        // bank bit 6
        {0x4806, 0x05, 0xE1, 0x2345, -1, 0x512345},
        {0x4804, 0x02, 0xC3, 0xFFFF, -1, 0x23FFFF},
        {0x4807, 0x0F, 0xF0, 0x0000, -1, 0xF00000},  // past the 6 MB image: unmapped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
        sdd1_reset(s);
        sdd1_write_register(s, c.reg, c.value);
        if (c.bank < 0xC0) {
            EXPECT_EQ(sdd1_rom_offset(s, c.bank, c.address), c.rom_offset);
        } else {
            uint32_t address = uint32_t(c.bank) << 16 | c.address;
            EXPECT_EQ(sdd1_mmc_map(s, address), uint32_t(c.mmc));
            // sdd1_mmc_map returns the plain address even past the image, while the logged variant
            // must turn that into -1 and the bus read into 0.
            int64_t mapped = c.mmc < int64_t(rom.size()) ? c.mmc : -1;
            EXPECT_EQ(sdd1_mmc_map_logged(s, address), mapped);
            EXPECT_EQ(sdd1_bus_read(s, address), mapped >= 0 ? rom[size_t(mapped)] : 0);
        }
    }
    // Without a ROM image nothing maps and nothing arms.
    Sdd1State *bare = sdd1_create(nullptr, 0);
    EXPECT_EQ(sdd1_rom_offset(bare, 0x00, 0x8000), -1);
    EXPECT_EQ(sdd1_mmc_map_logged(bare, 0xC00000), -1);
    EXPECT_EQ(sdd1_bus_read(bare, 0xC00000), 0);
    // Both enable bits of channel 0 are set, so the missing image is what keeps the channel from
    // arming.
    sdd1_write_register(bare, 0x4800, 1);
    sdd1_write_register(bare, 0x4801, 1);
    sdd1_arm_channel(bare, 0, 0xC00000, 16);
    EXPECT_FALSE(sdd1_channel_armed(bare, 0));
    sdd1_destroy(bare);
    // And no record at all is safe.
    EXPECT_EQ(sdd1_read_register(nullptr, 0x4800), 0);
    EXPECT_EQ(sdd1_dma_decompress(nullptr, 0), 0);
    EXPECT_EQ(sdd1_mmc_map_logged(nullptr, 0xC00000), -1);
}

TEST_F(Sdd1Fixture, DmaChannelDeliversDecompressedBytesThenDisarms) {
    std::vector<uint8_t> data = tile_data(300, 3);
    // With $4804 = 1, source $C2:3456 becomes 0x100000 + 0x23456, the offset used here.
    place(0x123456, sdd1_encode(0x80, data));
    sdd1_write_register(s, 0x4804, 0x01);  // $C0-$CF: second megabyte
    sdd1_write_register(s, 0x4800, 0x24);
    sdd1_write_register(s, 0x4801, 0x04);
    // Channel 5 is selected by $4800 only; channel 2 by both.
    sdd1_arm_channel(s, 5, 0xC23456, 300);
    EXPECT_FALSE(sdd1_channel_armed(s, 5));
    sdd1_arm_channel(s, 2, 0xC23456, 300);
    ASSERT_TRUE(sdd1_channel_armed(s, 2));
    std::vector<uint8_t> out;
    // Each call hands over one byte, and the 300th ends the transfer. That clears the channel's
    // bit in $4801 but leaves $4800, as checked below.
    for (int i = 0; i < 300; i++) out.push_back(sdd1_dma_decompress(s, 2));
    EXPECT_EQ(out, data);
    EXPECT_FALSE(sdd1_channel_armed(s, 2));
    EXPECT_EQ(sdd1_read_register(s, 0x4801), 0x00) << "the finished channel's enable bit clears";
    EXPECT_EQ(sdd1_read_register(s, 0x4800), 0x24);
    EXPECT_EQ(sdd1_dma_decompress(s, 2), 0) << "nothing after the transfer";
}

TEST_F(Sdd1Fixture, CpuReadsAtTheShadowedAddressAreDecompressed) {
    std::vector<uint8_t> data = tile_data(6, 9);
    place(0x048000, sdd1_encode(0xC0, data));
    // Channel 1's shadow: $C4:8000, 6 bytes.
    const uint8_t regs[] = {0x00, 0x80, 0xC4, 0x06, 0x00};
    // The third hex digit of $4312 is the channel, 1. The five writes set the source address low
    // byte first, then the 16-bit count.
    for (int r = 0; r < 5; r++) sdd1_channel_write(s, static_cast<uint16_t>(0x4312 + r), regs[r]);
    uint8_t v = 0;
    EXPECT_FALSE(sdd1_cpu_read(s, 0xC48000, &v)) << "not enabled yet";
    sdd1_write_register(s, 0x4800, 0x02);
    // This write completes the pair of enable bits, which makes the shadowed address and count
    // active. The shadow therefore has to be filled beforehand.
    sdd1_write_register(s, 0x4801, 0x02);
    EXPECT_TRUE(s->cpu_read[1].active);
    EXPECT_FALSE(sdd1_cpu_read(s, 0xC48001, &v)) << "another address is an ordinary read";
    std::vector<uint8_t> out;
    while (sdd1_cpu_read(s, 0xC48000, &v)) out.push_back(v);
    // The loop above read one fixed address until the call returned false, so equality also proves
    // that exactly 6 bytes were delivered.
    EXPECT_EQ(out, data);
    EXPECT_EQ(sdd1_read_register(s, 0x4801), 0);
    EXPECT_FALSE(s->cpu_read[1].active);
    EXPECT_EQ(s->cpu_read[1].buffer, nullptr);
}

TEST_F(Sdd1Fixture, StateSectionIs118BytesAndRoundTrips) {
    StateStream measure;
    // The last argument is 1 for saving and 0 for loading. With no buffer the stream still
    // advances its position, which measures the section.
    state_stream_buffer(&measure, nullptr, 0, 1);
    sdd1_serialize(s, &measure);
    EXPECT_EQ(measure.position, uint64_t(SDD1_STATE_BYTES));

    place(0x8000, sdd1_encode(0x00, tile_data(64, 1)));
    sdd1_write_register(s, 0x4806, 0x84);
    sdd1_write_register(s, 0x4800, 0x81);
    sdd1_write_register(s, 0x4801, 0x80);
    sdd1_arm_channel(s, 7, 0xC08000, 64);
    // Stops in the middle of the transfer, so the image records a channel that has begun
    // decompressing and has 64 - 10 = 54 bytes left.
    for (int i = 0; i < 10; i++) sdd1_dma_decompress(s, 7);
    std::vector<uint8_t> image(SDD1_STATE_BYTES);
    StateStream save;
    state_stream_buffer(&save, image.data(), image.size(), 1);
    sdd1_serialize(s, &save);
    ASSERT_FALSE(save.error);

    Sdd1State *other = sdd1_create(rom.data(), static_cast<uint32_t>(rom.size()));
    StateStream load;
    state_stream_buffer(&load, image.data(), image.size(), 0);
    sdd1_serialize(other, &load);
    EXPECT_EQ(load.position, uint64_t(SDD1_STATE_BYTES));
    EXPECT_EQ(sdd1_read_register(other, 0x4806), 0x84);
    EXPECT_EQ(sdd1_read_register(other, 0x4800), 0x81);
    EXPECT_EQ(sdd1_read_register(other, 0x4801), 0x80);
    const Sdd1DmaChannel &a = s->dma[7], &b = other->dma[7];
    EXPECT_EQ(b.armed, a.armed);
    EXPECT_EQ(b.source_address, a.source_address);
    EXPECT_EQ(b.current_address, a.current_address);
    EXPECT_EQ(b.remaining, 54u);
    EXPECT_EQ(b.decompressed, 1);
    // No buffer came with the image: the rest of the transfer reads 0.
    EXPECT_EQ(sdd1_dma_decompress(other, 7), 0);
    sdd1_destroy(other);

    // A damaged section is brought back into range.
    std::vector<uint8_t> damaged(SDD1_STATE_BYTES, 0xFF);
    Sdd1State *third = sdd1_create(rom.data(), static_cast<uint32_t>(rom.size()));
    StateStream bad;
    state_stream_buffer(&bad, damaged.data(), damaged.size(), 0);
    sdd1_serialize(third, &bad);
    // Loading applies the same mask as a register write, caps the count at 65536 and cuts the
    // source address to 24 bits.
    EXPECT_EQ(sdd1_read_register(third, 0x4804), 0x8F);
    EXPECT_EQ(third->dma[0].remaining, 65536u);
    EXPECT_EQ(third->dma[0].source_address, 0xFFFFFFu);
    sdd1_destroy(third);
}

// ---- whole console ----

struct Sdd1ConsoleTest : testing::Test {
    // The booted console is global state that the save-state and frame calls use without a
    // pointer, so it has to be cleared before another test boots one.
    void TearDown() override { reset_runtime_for_test(); }
};

// The guest program's image with the compressed blocks it transfers.
struct Sdd1Cart {
    std::vector<uint8_t> small = tile_data(512, 21), large = tile_data(65536, 22);
    std::vector<uint8_t> rom;
    Sdd1Cart() {
        rom = read_file_bytes_or_empty(guest_path("sdd1_dma"));
        // When the guest program is absent or of an unexpected size the blocks are not added; the
        // image size assertion at the start of each test then stops it.
        if (rom.size() != 0x8000) return;
        std::vector<uint8_t> a = sdd1_encode(0x00, small), b = sdd1_encode(0xC0 | 0x20, large);
        // The resize comes before both copies because it may move the storage. The small block
        // lies at 0x8000, and the large one starts at 0x10000, which is $C1:0000 under the reset
        // mapping.
        rom.resize(0x10000 + b.size());
        std::memcpy(rom.data() + 0x8000, a.data(), a.size());
        std::memcpy(rom.data() + 0x10000, b.data(), b.size());
    }
};

TEST_F(Sdd1ConsoleTest, GuestDmaFromBankC0ReceivesTheOriginalBytes) {
    Sdd1Cart cart;
    ASSERT_GT(cart.rom.size(), 0x10000u);
    Snes *snes = boot_test_console(cart.rom);
    ASSERT_NE(snes, nullptr);
    ASSERT_EQ(snes->cart->type, CART_SDD1);
    ASSERT_NE(snes->cart->sdd1, nullptr);
    // The guest sets the first work RAM byte to 1 when it is done; the limit of 4 frames keeps a
    // program that hangs from blocking the test.
    for (int frame = 0; frame < 4 && snes->wram[0] != 1; frame++) snes_run_frame(0);
    ASSERT_EQ(snes->wram[0], 1) << "the program finished";
    EXPECT_EQ(std::vector<uint8_t>(snes->wram + 0x2000, snes->wram + 0x2200), cart.small);
    EXPECT_EQ(snes->wram[0x10], 0) << "$4801 after the transfer";
    // This range is the whole second 64 KB of work RAM, so a transfer count of 0 must have
    // delivered 65536 bytes.
    EXPECT_EQ(std::vector<uint8_t>(snes->wram + 0x10000, snes->wram + 0x20000), cart.large) << "count 0";
    EXPECT_EQ(snes->wram[0x11], 0);
    // With $4801 = 0 the raw ROM arrives.
    EXPECT_EQ(std::vector<uint8_t>(snes->wram + 0x100, snes->wram + 0x110),
              std::vector<uint8_t>(cart.rom.begin() + 0x8000, cart.rom.begin() + 0x8010));
}

TEST_F(Sdd1ConsoleTest, ConsoleBusMapsShadowsAndSavesTheChip) {
    Sdd1Cart cart;
    ASSERT_GT(cart.rom.size(), 0x10000u);
    Snes *snes = boot_test_console(cart.rom);
    ASSERT_NE(snes, nullptr);
    Cart *c = snes->cart;
    // Bank registers through the console bus, and the maps they steer.
    snes_write(snes, 0x004806, 0x00);
    EXPECT_EQ(snes_read(snes, 0x004806), 0x00);
    // Register $4806 = 0 shows the first megabyte at $E0-$EF, so $E1:0005 lands on 0x10005, inside
    // the large block.
    EXPECT_EQ(cart_map(c, 0xE1, 0x0005), c->rom + 0x10005);
    EXPECT_EQ(snes_read(snes, 0xE10005), c->rom[0x10005]);
    EXPECT_EQ(cart_map(c, 0x01, 0x8002), c->rom + 0x8002);
    EXPECT_EQ(cart_map(c, 0x80, 0x4800), nullptr);
    // $4807 still has its reset value 3, so this address points at 0x300000.
    EXPECT_EQ(cart_map(c, 0xF0, 0x0000), nullptr) << "past the image";

    // S-CPU reads at a channel's source address, set through the console's
    // register writes, come out decompressed.
    const uint8_t regs[] = {0x00, 0x80, 0xC0, 0x10, 0x00};
    // $4332 to $4336 belong to channel 3: source $C0:8000, count 0x10. The matching enable bit is
    // 0x08.
    for (int r = 0; r < 5; r++) snes_write(snes, 0x004332u + r, regs[r]);
    EXPECT_EQ(snes_read(snes, 0x004332), 0x00) << "the DMA registers still take the write";
    snes_write(snes, 0x004800, 0x08);
    snes_write(snes, 0x004801, 0x08);
    std::vector<uint8_t> out;
    // The address stays the same on every read, because the chip supplies the next decompressed
    // byte itself. The count of 16 ends the window although the block holds 512 bytes.
    for (int i = 0; i < 16; i++) out.push_back(snes_read(snes, 0xC08000));
    EXPECT_EQ(out, std::vector<uint8_t>(cart.small.begin(), cart.small.begin() + 16));
    EXPECT_EQ(snes_read(snes, 0x004801), 0);
    EXPECT_EQ(snes_read(snes, 0xC08000), c->rom[0x8000]) << "ordinary read once the window is used up";

    // The chip's section rides in the state image.
    snes_write(snes, 0x004805, 0x83);
    // The first call, without a buffer, gives the size to allocate; the second fills the image,
    // which is then trimmed to the length actually returned.
    std::vector<uint8_t> image(savestate_serialize(nullptr, 0));
    image.resize(savestate_serialize(image.data(), image.size()));
    // Overwrites the register after saving, so the 0x83 read below must come from the loaded
    // image.
    snes_write(snes, 0x004805, 0x01);
    ASSERT_TRUE(savestate_load_buffer(image.data(), image.size()));
    EXPECT_EQ(snes_read(snes, 0x004805), 0x83);
    // A console reset must reach the chip too and bring $4805 back to its reset value of 1.
    console_reset(0);
    EXPECT_EQ(snes_read(snes, 0x004805), 0x01);
}

}  // namespace
