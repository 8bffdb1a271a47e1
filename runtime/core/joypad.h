/* Joypads and the multitap: serial reads through $4016/$4017, the automatic
 * read into $4218-$421F, seats 0-7. (Minimal body until joypads land.) */
#ifndef TALVEX_CORE_JOYPAD_H
#define TALVEX_CORE_JOYPAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Snes Snes;
typedef struct StateStream StateStream;

void joypad_set_buttons(int seat, uint16_t word);
void joypad_set_multitap(int port, int on);
int joypad_multitap_enabled(int port);
int joypad_seat_count(void);
int input_seat_count(void);
int joypad_reset(void);
void joypad_strobe(Snes *snes, uint8_t value);
uint8_t joypad_serial_read(Snes *snes, int port);
void joypad_auto_read(Snes *snes);
uint8_t joypad_read_auto(Snes *snes, uint16_t address);
void joypad_write_wrio(Snes *snes, uint8_t value);
uint8_t joypad_read_rdio(void);
void joypad_save_load(StateStream *stream);

#ifdef __cplusplus
}
#endif

#endif
