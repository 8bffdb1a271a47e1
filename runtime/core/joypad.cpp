// Controller ports: seat words, latching, serial shifting through $4016/$4017,
// the automatic read into $4218-$421F and the multitap's select lines. The
// block is process-wide so that the multitap setting outlives console resets.
#include "runtime/core/joypad.h"

#include <cassert>
#include <cstring>

#include "base/state_stream.h"
#include "runtime/core/snes.h"

namespace {

JoypadPorts g_ports;

bool any_multitap() { return g_ports.multitap[0] || g_ports.multitap[1]; }

// Group 1 is the half of a multitap whose select line is low.
int select_group(int port) { return g_ports.multitap[port] && !g_ports.iobit[port] ? 1 : 0; }

void mark_present() {
    int count = joypad_seat_count();
    for (int s = 0; s < count; s++) g_ports.present[s] = 1;
}

uint16_t reverse16(uint16_t word) {
    uint16_t r = 0;
    for (int i = 0; i < 16; i++)
        if (word >> i & 1) r = static_cast<uint16_t>(r | 1u << (15 - i));
    return r;
}

// Shared by the strobe and the automatic read.
void latch(Snes *snes) {
    if (!any_multitap()) {
        g_ports.seat[0] = snes->pad1 & JOY_BUTTON_MASK;
        g_ports.seat[1] = snes->pad2 & JOY_BUTTON_MASK;
    }
    std::memcpy(g_ports.latched, g_ports.seat, sizeof(g_ports.latched));
    std::memset(g_ports.serial_count, 0, sizeof(g_ports.serial_count));
    snes->joy_latch1 = g_ports.latched[0];
    snes->joy_latch2 = g_ports.latched[1];
    snes->joy_serial1 = 0;
    snes->joy_serial2 = 0;
}

uint8_t serial_bit(const Snes *snes, int port, int line, int n) {
    int seat = joypad_seat_for_line(port, line);
    if (seat < 0) return 0;
    assert(seat < 8);
    if (snes->joy_strobe) {
        // While the strobe is high a multitap answers 0 on data 1 and 1 on
        // data 2, which is how titles detect it; pads answer B, live.
        if (g_ports.multitap[port]) return static_cast<uint8_t>(line);
        if (!any_multitap()) return (seat == 0 ? snes->pad1 : snes->pad2) & 1;
        return g_ports.seat[seat] & 1;
    }
    if (n < 16) return g_ports.latched[seat] >> n & 1;
    if (n == 16 && g_ports.multitap[port]) return g_ports.present[seat] ? 1 : 0;
    return 1;
}

}  // namespace

void joypad_set_buttons(int seat, uint16_t word) {
    if (seat >= 0 && seat < 8) g_ports.seat[seat] = word & JOY_BUTTON_MASK;
}

void input_set_pad(int seat, uint16_t word) {
    if ((word & JOY_UP) && (word & JOY_DOWN)) word &= static_cast<uint16_t>(~(JOY_UP | JOY_DOWN));
    if ((word & JOY_LEFT) && (word & JOY_RIGHT)) word &= static_cast<uint16_t>(~(JOY_LEFT | JOY_RIGHT));
    joypad_set_buttons(seat, word);
    if (g_snes && seat == 0) g_snes->pad1 = word & JOY_BUTTON_MASK;
    if (g_snes && seat == 1) g_snes->pad2 = word & JOY_BUTTON_MASK;
}

void joypad_set_multitap(int port, int on) {
    if (port < 0 || port > 1) return;
    uint8_t v = on ? 1 : 0;
    if (g_ports.multitap[port] == v) return;
    g_ports.multitap[port] = v;
    mark_present();
}

int joypad_multitap_enabled(int port) {
    if (port < 0 || port > 1) return 0;
    return g_ports.multitap[port] ? 1 : 0;
}

int joypad_seat_count(void) {
    return 2 + (g_ports.multitap[0] ? 3 : 0) + (g_ports.multitap[1] ? 3 : 0);
}

int input_seat_count(void) { return joypad_seat_count(); }

int joypad_seat_for_line(int port, int line) {
    if (port < 0 || port > 1 || line < 0 || line > 1) return -1;
    bool low = !g_ports.iobit[port];
    if (port == 0) {
        if (g_ports.multitap[0]) return line + (low ? 2 : 0);
        return line == 0 ? 0 : -1;
    }
    int first = g_ports.multitap[0] ? 4 : 1;
    if (g_ports.multitap[1]) return line + (low ? 2 : 0) + first;
    return line == 0 ? first : -1;
}

int joypad_reset(void) {
    uint8_t multitap[2] = {g_ports.multitap[0], g_ports.multitap[1]};
    g_ports = JoypadPorts{};
    g_ports.multitap[0] = multitap[0];
    g_ports.multitap[1] = multitap[1];
    mark_present();
    return joypad_seat_count();
}

void joypad_strobe(Snes *snes, uint8_t value) {
    if (!snes) return;
    uint8_t bit = value & 1;
    // Latch while the line is high and on its falling edge.
    if (bit || bit != snes->joy_strobe) latch(snes);
    snes->joy_strobe = bit;
}

uint8_t joypad_serial_read(Snes *snes, int port) {
    if (!snes || port < 0 || port > 1) return 1;
    int group = select_group(port);
    int n = g_ports.serial_count[port][group];
    uint8_t data1 = serial_bit(snes, port, 0, n);
    uint8_t data2 = serial_bit(snes, port, 1, n);
    if (!snes->joy_strobe) {
        if (n < 255) g_ports.serial_count[port][group] = static_cast<uint8_t>(n + 1);
        if (!g_ports.multitap[port]) {
            uint8_t &counter = port == 0 ? snes->joy_serial1 : snes->joy_serial2;
            if (counter < 16) counter++;
        }
    }
    return static_cast<uint8_t>(data1 | data2 << 1);
}

void joypad_auto_read(Snes *snes) {
    if (!snes) return;
    latch(snes);
    for (int p = 0; p < 2; p++) {
        // Line 0 always has a seat, line 1 one behind a multitap; both < 8.
        int first = joypad_seat_for_line(p, 0), second = g_ports.multitap[p] ? joypad_seat_for_line(p, 1) : 0;
        assert(first >= 0 && first < 8 && second >= 0 && second < 8);
        g_ports.auto_read[p] = reverse16(g_ports.latched[first]);
        g_ports.auto_read[p + 2] = g_ports.multitap[p] ? reverse16(g_ports.latched[second]) : 0;
        g_ports.serial_count[p][select_group(p)] = 16;
    }
    snes->joy_serial1 = 16;
    snes->joy_serial2 = 16;
    g_ports.auto_valid = 1;
}

uint8_t joypad_read_auto(Snes *snes, uint16_t address) {
    if (address < 0x4218 || address > 0x421F) return 0;
    int index = (address - 0x4218) / 2;
    int high = address & 1;
    if (!any_multitap()) {
        // Without a multitap the registers follow the live pad words.
        if (!snes || index > 1) return 0;
        uint16_t pad = index == 0 ? snes->pad1 : snes->pad2;
        return joypad_reverse16(pad & JOY_BUTTON_MASK, high);
    }
    if (!g_ports.auto_valid) return 0;
    uint16_t word = g_ports.auto_read[index];  // already reversed by the auto-read
    return static_cast<uint8_t>(high ? word >> 8 : word);
}

void joypad_write_wrio(Snes *, uint8_t value) {
    g_ports.iobit[0] = value >> 6 & 1;
    g_ports.iobit[1] = value >> 7 & 1;
}

uint8_t joypad_read_rdio(void) {
    return static_cast<uint8_t>((g_ports.iobit[1] ? 0x80 : 0) | (g_ports.iobit[0] ? 0x40 : 0));
}

void joypad_save_load(StateStream *stream) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the joypad section stores little-endian words"
#endif
    // Through a copy, so that a load that fails part way keeps the live block.
    JoypadPorts block = g_ports;
    uint64_t before = stream->position;
    state_transfer(stream, &block, sizeof(block));
    if (stream->saving || stream->error || !stream->base || stream->position != before + sizeof(block)) return;
    // A state file is outside input: words keep their button bits, flags are 0 or 1.
    for (int i = 0; i < 8; i++) {
        block.seat[i] &= JOY_BUTTON_MASK;
        block.present[i] &= 1;
    }
    for (int p = 0; p < 2; p++) {
        block.multitap[p] &= 1;
        block.iobit[p] &= 1;
    }
    block.auto_valid &= 1;
    g_ports = block;
}

uint8_t joypad_reverse16(uint16_t word, int high) {
    uint16_t r = reverse16(word);
    return static_cast<uint8_t>(high & 1 ? r >> 8 : r);
}
