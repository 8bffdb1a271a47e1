/* APU bridge: the Apu record (SPC700, S-DSP, sound RAM, ports, timers) and
 * the timestamped CPU-to-APU port queue. (Minimal body until the APU lands.) */
#ifndef TALVEX_APU_APU_H
#define TALVEX_APU_APU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Apu Apu;
typedef struct StateStream StateStream;

Apu *apu_create(void);
void apu_destroy(Apu *apu);
void apu_reset(Apu *apu);
void apu_serialize(Apu *apu, StateStream *stream);

void apu_step(Apu *apu);
void apu_run_cycles(Apu *apu, uint32_t n);
/* Runs towards the APU clock target within budget clocks; false when the
 * target or the queued writes due by it were not reached. */
int apu_run_until(Apu *apu, uint64_t target, uint32_t budget);
uint64_t apu_clock(const Apu *apu);

int apu_port_queue_push(Apu *apu, int port, uint8_t value, uint64_t due);
void apu_port_write_now(Apu *apu, int port, uint8_t value);
/* What the S-CPU reads from APU output port 0-3. */
uint8_t apu_cpu_read_port(Apu *apu, int port);

/* The S-DSP sample ring's free-running counters and the output mute. */
uint64_t apu_ring_write_pos(const Apu *apu);
uint64_t apu_ring_read_pos(const Apu *apu);
void apu_ring_set_write_pos(Apu *apu, uint64_t counter);
void apu_set_output_mute(Apu *apu, int on);

#ifdef __cplusplus
}
#endif

#endif
