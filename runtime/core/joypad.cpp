// Minimal joypad body until the ports are built: two seats, no multitap.
#include "runtime/core/joypad.h"

#include "runtime/core/snes.h"

static uint16_t g_seat[8];
static uint8_t g_wrio = 0xC0;

void joypad_set_buttons(int seat, uint16_t word) {
    if (seat >= 0 && seat < 8) g_seat[seat] = word & 0xFFF;
}
void joypad_set_multitap(int, int) {}
int joypad_multitap_enabled(int) { return 0; }
int joypad_seat_count(void) { return 2; }
int input_seat_count(void) { return 2; }
int joypad_reset(void) { return 2; }
void joypad_strobe(Snes *snes, uint8_t value) { snes->joy_strobe = value & 1; }
uint8_t joypad_serial_read(Snes *, int) { return 0; }
void joypad_auto_read(Snes *) {}
uint8_t joypad_read_auto(Snes *, uint16_t) { return 0; }
void joypad_write_wrio(Snes *, uint8_t value) { g_wrio = value & 0xC0; }
uint8_t joypad_read_rdio(void) { return g_wrio; }
void joypad_save_load(StateStream *) {}
