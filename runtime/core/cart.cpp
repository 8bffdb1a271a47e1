// Minimal cartridge body until the mapping is built: plain LoROM reads.
#include "runtime/core/cart.h"

#include "play/state_stream.h"

const uint8_t *cart_map(Cart *cart, uint8_t bank, uint16_t address) {
    if (!cart->rom_size || !(address & 0x8000)) return nullptr;
    uint32_t offset = ((bank & 0x7F) << 15 | (address & 0x7FFF)) % cart->rom_size;
    return cart->rom + offset;
}
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t address) {
    const uint8_t *p = cart_map(cart, bank, address);
    return p ? *p : 0;
}
void cart_write(Cart *, uint8_t, uint16_t, uint8_t) {}
void cart_reset(Cart *) {}
void cart_save_load(Cart *cart, StateStream *stream) {
    if (cart->sram_size) state_transfer(stream, cart->sram, cart->sram_size);
}
void cart_run_coprocessors(Cart *, uint64_t) {}
