/* The test title: a console constructor for any LoROM or HiROM image and a
 * GameInfo whose entries forward to the interpreter-floor frame driver, the
 * way this title's own descriptor does. Used by tests, rom-runner and the
 * test build of the host. */
#ifndef TALVEX_TESTS_TITLE_TEST_TITLE_H
#define TALVEX_TESTS_TITLE_TEST_TITLE_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/core/cart.h"
#include "runtime/core/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GameInfo test_title_game_info;

/* Picks the cartridge type and SRAM size from the internal header of an
 * image whose copier header has already been removed. */
CartType test_title_cart_type(const uint8_t *rom, size_t size, uint32_t *sram_size);

/* The last reason SnesInit refused an image ("" after success). */
const char *test_title_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
