/* Joypads and the multitap: the button word of each of eight seats, serial
 * reads through $4016/$4017, the automatic read into $4218-$421F, the $4201
 * select lines and the joypad section of a state image. Which host input
 * feeds which seat, and reading SNES_MULTITAP, belong to the callers. */
#ifndef TALVEX_CORE_JOYPAD_H
#define TALVEX_CORE_JOYPAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct StateStream StateStream;

/* Button word bits, in the order the console shifts them out. */
enum {
    JOY_B = 1 << 0, JOY_Y = 1 << 1, JOY_SELECT = 1 << 2, JOY_START = 1 << 3,
    JOY_UP = 1 << 4, JOY_DOWN = 1 << 5, JOY_LEFT = 1 << 6, JOY_RIGHT = 1 << 7,
    JOY_A = 1 << 8, JOY_X = 1 << 9, JOY_L = 1 << 10, JOY_R = 1 << 11,
    JOY_BUTTON_MASK = 0xFFF,
};

/* The process-wide port block; the state image stores its 58 bytes as they
 * are (little-endian words), so the layout is fixed. */
typedef struct JoypadPorts {
    uint16_t seat[8];           /* button word per seat */
    uint8_t present[8];         /* seat connected */
    uint8_t multitap[2];        /* multitap on port 1, port 2 */
    uint8_t iobit[2];           /* $4201 bit 6 (port 1 select), bit 7 (port 2 select) */
    uint16_t latched[8];        /* words latched by the strobe or the auto-read */
    uint8_t serial_count[2][2]; /* bits shifted out per port and select group */
    uint16_t auto_read[4];      /* $4218/9, $421A/B, $421C/D, $421E/F */
    uint8_t auto_valid;         /* an auto-read completed since reset */
    uint8_t spare;
} JoypadPorts;

#ifdef __cplusplus
#define TALVEX_JOY_ASSERT static_assert
#else
#define TALVEX_JOY_ASSERT _Static_assert
#endif
TALVEX_JOY_ASSERT(sizeof(JoypadPorts) == 58, "the joypad section is 58 bytes");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, present) == 16, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, multitap) == 24, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, iobit) == 26, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, latched) == 28, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, serial_count) == 44, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, auto_read) == 48, "JoypadPorts layout");
TALVEX_JOY_ASSERT(offsetof(JoypadPorts, auto_valid) == 56, "JoypadPorts layout");
#undef TALVEX_JOY_ASSERT

/* Seat words from the host: seats 0-7, others ignored. */
void joypad_set_buttons(int seat, uint16_t word);
/* As joypad_set_buttons after cancelling opposite directions; seats 0 and 1
 * also become the console's pad1/pad2. */
void input_set_pad(int seat, uint16_t word);

/* Multitap per port 0-1; the seat count is 2, 5 or 8. */
void joypad_set_multitap(int port, int on);
int joypad_multitap_enabled(int port);
int joypad_seat_count(void);
int input_seat_count(void);
/* Seat on data line 0 or 1 of port 0 or 1; -1 when the line has none. */
int joypad_seat_for_line(int port, int line);

/* Clears the block except the multitap settings; returns the seat count. */
int joypad_reset(void);

/* $4016 write; $4016 (port 0) or $4017 (port 1) read. */
void joypad_strobe(Snes *snes, uint8_t value);
uint8_t joypad_serial_read(Snes *snes, int port);
/* The automatic read started at line 225; $4218-$421F. */
void joypad_auto_read(Snes *snes);
uint8_t joypad_read_auto(Snes *snes, uint16_t address);
/* $4201 bits 6-7 (select lines) and their $4213 read-back. */
void joypad_write_wrio(Snes *snes, uint8_t value);
uint8_t joypad_read_rdio(void);

/* The 58-byte block through the state stream. */
void joypad_save_load(StateStream *stream);

/* The word bit-reversed over 16 bits; its high byte when high is odd. */
uint8_t joypad_reverse16(uint16_t word, int high);

#ifdef __cplusplus
}
#endif

#endif
