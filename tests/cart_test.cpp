// Cartridge mapping: board maps with ROM mirrors by modulo, SRAM windows,
// coprocessor windows without their chips, the SRAM state section, and the
// ROM-size check behind the console constructor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "runtime/core/cart.h"
#include "runtime/core/console.h"
#include "support/test_console.h"

namespace {

// Builds cartridges over plain byte vectors and checks what the cart functions do with chosen bank
// and address pairs. The ROM bytes are a ramp plus the number of their 512-byte block, so the same
// place in neighbouring blocks differs: byte 0x001 is 7 and byte 0x201 is 8. A cart here only
// borrows its memory, so each test keeps its vectors alive and at their size while the cart is in
// use. Mapping is judged by pointer, reads and writes by value, and the last two tests by the
// refusal text, first from the size check itself and then through console_create.
std::vector<uint8_t> pattern_rom(size_t size) {
    std::vector<uint8_t> rom(size);
    for (size_t i = 0; i < size; i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return rom;
}

// The cart points into both vectors and copies neither, so resizing one afterwards would leave it
// with a stale pointer or size.
Cart make_cart(CartType type, const std::vector<uint8_t> &rom, std::vector<uint8_t> *sram) {
    Cart cart{};
    cart.type = type;
    cart.rom = rom.data();
    cart.rom_size = static_cast<uint32_t>(rom.size());
    // A null pointer and an empty vector both mean no SRAM: the fields keep their zeroes from the
    // initialiser.
    if (sram && !sram->empty()) {
        cart.sram = sram->data();
        cart.sram_size = static_cast<uint32_t>(sram->size());
    }
    return cart;
}

constexpr int32_t kNone = -1;  // cart_map gives null

// The ROM is 1.5 MiB, not a power of two, so a mirror must come from a true modulo and not from a
// bit mask. LoROM $30:8000 is bank 0x30 times 0x8000 = 0x180000, which wraps to 0, while $3F:FFFF
// is 0x1FFFFF and wraps to 0x07FFFF. HiROM bank $D8 is 0x18 banks of 64 KiB past $C0, again
// 0x180000, so $D8:1234 lands on 0x001234.
TEST(CartTest, BoardMapsWithModuloMirrors) {
    const std::vector<uint8_t> rom = pattern_rom(0x180000);  // 1.5 MiB
    std::vector<uint8_t> sram(0x8000);
    struct Case { CartType type; bool with_sram; uint32_t address; int32_t offset; };
    // The with_sram flag matters in the LoROM rows for bank $70: with SRAM the lower half gives
    // null because it is no longer ROM, yet $70:8000 still maps to 0x380000 mod 0x180000 =
    // 0x080000.
    const Case cases[] = {
        {CART_LOROM, false, 0x008000, 0x000000}, {CART_LOROM, false, 0x808000, 0x000000},
        {CART_LOROM, false, 0x308000, 0x000000}, {CART_LOROM, false, 0x3FFFFF, 0x07FFFF},
        {CART_LOROM, false, 0x007FFF, kNone},    {CART_LOROM, false, 0x400000, 0x080000},
        {CART_LOROM, false, 0x700000, 0x080000}, {CART_LOROM, true, 0x700000, kNone},
        {CART_LOROM, true, 0xF00000, kNone},     {CART_LOROM, true, 0x708000, 0x080000},
        {CART_LOROM, false, 0x7E8000, kNone},    {CART_LOROM, false, 0x7F0000, kNone},
        {CART_HIROM, false, 0x008000, 0x008000}, {CART_HIROM, false, 0x006000, kNone},
        {CART_HIROM, false, 0x400000, 0x000000}, {CART_HIROM, false, 0xC01234, 0x001234},
        {CART_HIROM, false, 0xD71234, 0x171234}, {CART_HIROM, false, 0xD81234, 0x001234},
        {CART_CX4, false, 0x006000, kNone},      {CART_CX4, false, 0x408000, 0x080000},
        {CART_DSP1_LOROM, true, 0x206000, kNone}, {CART_DSP1_LOROM, false, 0x406000, 0x086000},
        {CART_DSP1_HIROM, false, 0x006000, kNone}, {CART_DSP1_HIROM, true, 0xC00000, 0x000000},
        {CART_SDD1, false, 0x004800, kNone},     {CART_SDD1, false, 0x008000, 0x000000},
        {CART_SDD1, false, 0xC00000, kNone},     {CART_SUPERFX, false, 0x008000, kNone},
        {CART_SA1, false, 0x008000, kNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " " << std::hex << c.address);
        Cart cart = make_cart(c.type, rom, c.with_sram ? &sram : nullptr);
        // The 24-bit table address splits into bank and 16-bit address: 0xC01234 becomes bank 0xC0
        // and address 0x1234.
        const uint8_t *p = cart_map(&cart, uint8_t(c.address >> 16), uint16_t(c.address));
        // Null needs its own branch, since adding kNone to rom.data() would form a pointer before
        // the buffer.
        if (c.offset == kNone) EXPECT_EQ(p, nullptr);
        else EXPECT_EQ(p, rom.data() + c.offset);
    }
    EXPECT_EQ(cart_map(nullptr, 0, 0x8000), nullptr);
    // A cart with a type but no ROM has size 0, which no modulo can take, so the mapping must give
    // null and a read 0 before any wrapping is done.
    Cart empty{};
    empty.type = CART_LOROM;
    EXPECT_EQ(cart_map(&empty, 0, 0x8000), nullptr);
    EXPECT_EQ(cart_read(&empty, 0, 0x8000), 0);
}

// SRAM smaller than its window repeats by modulo. HiROM gives each bank 0x2000 bytes at $6000, so
// $21:6000 is linear offset 0x2000: that is byte 0 of an 8 KiB SRAM but byte 0x2000 of a 32 KiB
// one. For DSP-1 HiROM, $A0:7801 is 0x1801 into the window, and 0x1801 mod 0x800 is 1.
TEST(CartTest, SramWindowsOfEachBoard) {
    const std::vector<uint8_t> rom = pattern_rom(0x20000);
    struct Case { CartType type; uint32_t sram_size; uint32_t address; int32_t offset; };
    const Case cases[] = {
        {CART_LOROM, 0x8000, 0xF00000, 0x0000}, {CART_LOROM, 0x8000, 0x717FFF, 0x7FFF},
        {CART_LOROM, 0x800, 0x7D0801, 0x0001},  {CART_HIROM, 0x2000, 0x206000, 0x0000},
        {CART_HIROM, 0x2000, 0x216000, 0x0000}, {CART_HIROM, 0x8000, 0x216000, 0x2000},
        {CART_DSP1_LOROM, 0x800, 0x206000, 0x0000}, {CART_DSP1_HIROM, 0x800, 0xA07801, 0x0001},
        {CART_CX4, 0x2000, 0x700010, 0x0010},   {CART_SDD1, 0x2000, 0x7D0010, 0x0010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " " << std::hex << c.address);
        // A new zeroed buffer for each row, so a 0x5A found at the offset was put there by this
        // row's write.
        std::vector<uint8_t> sram(c.sram_size);
        Cart cart = make_cart(c.type, rom, &sram);
        uint8_t bank = uint8_t(c.address >> 16);
        uint16_t address = uint16_t(c.address);
        cart_write(&cart, bank, address, 0x5A);
        EXPECT_EQ(sram[c.offset], 0x5A);
        // The byte is changed behind the cart's back, so the read has to fetch it from the buffer
        // and cannot pass by returning the value last written.
        sram[c.offset] = 0xA5;
        EXPECT_EQ(cart_read(&cart, bank, address), 0xA5);
    }
    // ROM is never written; without SRAM the LoROM window is ROM again.
    std::vector<uint8_t> none;
    Cart lorom = make_cart(CART_LOROM, rom, &none);
    cart_write(&lorom, 0x70, 0x0000, 0xFF);
    cart_write(&lorom, 0x00, 0x8000, 0xFF);
    EXPECT_EQ(cart_read(&lorom, 0x70, 0x0000), rom[0x0000]);  // $70:0000 -> offset $380000 mod 128 KiB
    EXPECT_EQ(cart_read(&lorom, 0x00, 0x8000), rom[0x0000]);
}

// With no chip attached, its window must read 0 and not fall through to ROM or SRAM. The ROM reads
// beside it expect nonzero pattern bytes, which shows that the zero belongs to the window and not
// to the whole cart.
TEST(CartTest, CoprocessorWindowsReadZeroWithoutTheirChip) {
    const std::vector<uint8_t> rom = pattern_rom(0x20000);
    std::vector<uint8_t> sram(0x800);
    Cart dsp1 = make_cart(CART_DSP1_LOROM, rom, &sram);
    EXPECT_EQ(cart_read(&dsp1, 0x00, 0x6000), 0);  // data register
    EXPECT_EQ(cart_read(&dsp1, 0x00, 0x7000), 0);  // status register
    EXPECT_EQ(cart_read(&dsp1, 0x00, 0x8001), rom[1]);
    Cart cx4 = make_cart(CART_CX4, rom, nullptr);
    EXPECT_EQ(cart_read(&cx4, 0x00, 0x7F50), 0);
    // LoROM drops the top address bit within bank 0, so $00:FFFC is ROM offset 0x7FFC, where the
    // pattern holds 0x23.
    EXPECT_EQ(cart_read(&cx4, 0x00, 0xFFFC), rom[0x7FFC]);  // vectors are ROM while the chip is idle
    Cart sdd1 = make_cart(CART_SDD1, rom, nullptr);
    EXPECT_EQ(cart_read(&sdd1, 0x00, 0x4800), 0);
    // Bank 1 starts at ROM offset 0x8000, so $01:8002 is offset 0x8002, where the pattern holds
    // 0x4E.
    EXPECT_EQ(cart_read(&sdd1, 0x01, 0x8002), rom[0x8002]);
    Cart gsu = make_cart(CART_SUPERFX, rom, nullptr);
    EXPECT_EQ(cart_read(&gsu, 0x00, 0x8000), 0);
}

TEST(CartTest, SramStateSectionRoundTrips) {
    const std::vector<uint8_t> rom = pattern_rom(0x8000);
    std::vector<uint8_t> sram(0x2000);
    for (size_t i = 0; i < sram.size(); i++) sram[i] = uint8_t(i * 3);
    const std::vector<uint8_t> saved = sram;
    Cart cart = make_cart(CART_LOROM, rom, &sram);
    std::vector<uint8_t> image(0x2000);
    StateStream out;
    // The last argument chooses the direction: 1 fills the image from the SRAM, 0 further down
    // copies it back through the same cart_save_load call.
    state_stream_buffer(&out, image.data(), image.size(), 1);
    cart_save_load(&cart, &out);
    EXPECT_FALSE(out.error);
    // The position equals the SRAM size exactly, so the section is the raw bytes with no header or
    // length.
    EXPECT_EQ(out.position, 0x2000u);

    // Without this clearing, a load that did nothing would still leave the SRAM equal to the saved
    // copy.
    std::fill(sram.begin(), sram.end(), 0);
    StateStream in;
    state_stream_buffer(&in, image.data(), image.size(), 0);
    cart_save_load(&cart, &in);
    EXPECT_FALSE(in.error);
    EXPECT_EQ(sram, saved);

    // A cartridge without SRAM writes nothing.
    Cart bare = make_cart(CART_LOROM, rom, nullptr);
    StateStream measure;
    state_stream_buffer(&measure, nullptr, 0, 1);
    cart_save_load(&bare, &measure);
    EXPECT_EQ(measure.position, 0u);
}

// The minimum itself is accepted and one byte less is refused, as 0x8000 and 0x7FFF show for
// LoROM. The type is a plain byte in the table so that a row can hold 9, which is no known board.
TEST(CartTest, RomSizeCheckRejectsImagesTooSmallForTheirBoard) {
    struct Case { uint8_t type; uint32_t size; bool ok; const char *message; };
    const Case cases[] = {
        {CART_LOROM, 0, false, "The ROM image is empty (0 bytes)."},
        {CART_LOROM, 0x7FFF, false, "The ROM image is 32767 bytes, but the LoROM board needs at least 32768 bytes."},
        {CART_LOROM, 0x8000, true, ""},
        {CART_HIROM, 0x8000, false, "The ROM image is 32768 bytes, but the HiROM board needs at least 65536 bytes."},
        {CART_DSP1_HIROM, 0xFFFF, false,
         "The ROM image is 65535 bytes, but the DSP-1 HiROM board needs at least 65536 bytes."},
        {CART_HIROM, 0x10000, true, ""},
        {CART_SA1, 0x100, false, "The ROM image is 256 bytes, but the SA-1 board needs at least 32768 bytes."},
        {9, 0x100000, false, "Unknown cartridge type 9."},
    };
    for (const Case &c : cases) {
        // Starting from "x" shows that an accepted size also writes the buffer: the expected text
        // is then the empty string.
        char message[160] = "x";
        EXPECT_EQ(cart_check_rom_size(c.type, c.size, message, sizeof message), c.ok ? 1 : 0);
        EXPECT_STREQ(message, c.message);
    }
    // A short message buffer is still terminated.
    char tiny[8];
    // Eight bytes hold "The ROM" and the terminator, hence the length of 7 checked next.
    EXPECT_EQ(cart_check_rom_size(CART_LOROM, 0, tiny, sizeof tiny), 0);
    EXPECT_EQ(std::strlen(tiny), 7u);
    EXPECT_EQ(cart_check_rom_size(CART_LOROM, 0, nullptr, 0), 0);
}

TEST(CartTest, ConsoleConstructorRefusesShortImages) {
    reset_runtime_for_test();
    char message[256];
    std::vector<uint8_t> rom(0x4000, 0xEA);
    EXPECT_EQ(console_create(rom.data(), rom.size(), CART_LOROM, 0, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "The ROM image is 16384 bytes, but the LoROM board needs at least 32768 bytes.");
    // The same image now meets the LoROM minimum but has half of what HiROM needs, so the refusal
    // depends on the board. Growing may move the vector, which is why each call takes rom.data()
    // again.
    rom.resize(0x8000);
    EXPECT_EQ(console_create(rom.data(), rom.size(), CART_HIROM, 0, message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("HiROM board needs at least 65536 bytes"), std::string::npos);
    // The pointer is valid here, so it is the size of 0 alone that makes the image empty.
    EXPECT_EQ(console_create(rom.data(), 0, CART_LOROM, 0, message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("empty"), std::string::npos);
    reset_runtime_for_test();
}

}  // namespace
