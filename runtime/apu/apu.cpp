// Minimal APU body until the sound unit is built: ports read back what was
// written and time advances without running any sound CPU.
#include "runtime/apu/apu.h"

#include <cstdlib>

#include "play/state_stream.h"

struct Apu {
    uint64_t clock;
    uint8_t ports_in[4], ports_out[4];
};

Apu *apu_create(void) { return static_cast<Apu *>(std::calloc(1, sizeof(Apu))); }
void apu_destroy(Apu *apu) { std::free(apu); }
void apu_reset(Apu *apu) { *apu = Apu{}; }
void apu_serialize(Apu *apu, StateStream *stream) {}
void apu_step(Apu *apu) { apu->clock++; }
void apu_run_cycles(Apu *apu, uint32_t n) { apu->clock += n; }
int apu_run_until(Apu *apu, uint64_t target, uint32_t budget) {
    uint64_t gap = target > apu->clock ? target - apu->clock : 0;
    if (gap > budget) {
        apu->clock += budget;
        return 0;
    }
    apu->clock += gap;
    return 1;
}
uint64_t apu_clock(const Apu *apu) { return apu->clock; }
int apu_port_queue_push(Apu *apu, int port, uint8_t value, uint64_t) {
    apu->ports_in[port & 3] = value;
    return 1;
}
void apu_port_write_now(Apu *apu, int port, uint8_t value) { apu->ports_in[port & 3] = value; }
uint8_t apu_cpu_read_port(Apu *apu, int port) { return apu->ports_out[port & 3]; }
uint64_t apu_ring_write_pos(const Apu *) { return 0; }
uint64_t apu_ring_read_pos(const Apu *) { return 0; }
void apu_ring_set_write_pos(Apu *, uint64_t) {}
void apu_set_output_mute(Apu *, int) {}
