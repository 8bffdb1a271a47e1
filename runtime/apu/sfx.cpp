// Sound-effect voices: the slot table, the 8 voices and their mixer. Mixing
// runs on the audio thread inside the host's block mixer, which holds the
// emulator lock; stop-all takes the lock itself.
#include "runtime/apu/sfx.h"

#include <algorithm>
#include <cstring>

#include "runtime/apu/emu_lock.h"

namespace {

// Adds sound-effect voices to a block that already holds the console's audio. sfx_mix goes output
// frame by output frame: it looks up the slot of a busy voice, takes an interpolated sample from
// sfx_sample_at, scales it into a wide sum and has advance move the voice on. A voice that ends,
// or whose slot cannot be played, is zeroed by free_voice. The slot and voice tables are handed
// out as raw pointers, so whoever fills them must hold the emulator lock.
SfxSlot g_slots[SFX_SLOT_COUNT];
SfxVoiceTable g_table;

void free_voice(SfxVoice *v) { std::memset(v, 0, sizeof *v); }

// Advances a voice by one output frame; false when the voice was freed.
bool advance(SfxVoice *v, const SfxSlot *slot, int rate) {
    uint64_t pitch = v->pitch < 1 ? 1024 : static_cast<uint64_t>(v->pitch);
    // Step per output frame in 32.32 fixed point: a 22050 Hz sample at a 44100 Hz rate gives half
    // a frame, and pitch 2048 doubles that to one frame after the shift by 10.
    uint64_t base = (static_cast<uint64_t>(slot->sample_rate) << 32) / static_cast<uint64_t>(rate);
    uint64_t scaled, next;
    if (__builtin_mul_overflow(base, pitch, &scaled) || __builtin_add_overflow(v->position, scaled >> 10, &next)) {
        free_voice(v);
        return false;
    }
    v->position = next;
    uint64_t frame = v->position >> 32;
    if (!v->looping) {
        if (frame >= slot->frame_count) {
            free_voice(v);
            return false;
        }
        return true;
    }
    if (frame >= v->loop_end) {
        uint64_t span = v->loop_end > v->loop_start ? v->loop_end - v->loop_start : 0;
        // Subtracting the span keeps the overshoot and fraction: with a loop of 100 to 200, frame
        // 205 becomes 105. Frame 350 is still outside at 250, so it restarts at 100; an empty or
        // reversed loop also restarts at loop_start.
        v->position -= span << 32;
        frame = v->position >> 32;
        if (frame < v->loop_start || frame >= v->loop_end) v->position = static_cast<uint64_t>(v->loop_start) << 32;
    }
    return true;
}

}  // namespace

SfxSlot *sfx_slots(void) { return g_slots; }
SfxVoiceTable *sfx_voice_table(void) { return &g_table; }

int sfx_sample_at(const SfxSlot *slot, uint32_t frame, uint32_t fraction, int channel) {
    uint32_t channels = slot->channel_count == 2 ? 2 : 1;
    uint32_t c = channels == 2 ? static_cast<uint32_t>(channel & 1) : 0;
    int s0 = slot->samples[static_cast<size_t>(frame) * channels + c];
    if (frame + 1 >= slot->frame_count) return s0;
    int s1 = slot->samples[(static_cast<size_t>(frame) + 1) * channels + c];
    // Division rounds toward zero, for rising and falling steps alike.
    return s0 + static_cast<int>(static_cast<int64_t>(s1 - s0) * fraction / (int64_t(1) << 32));
}

void sfx_mix(int16_t *out, int frames, int rate, int channels) {
    if (!out || frames < 1 || rate < 8000 || rate > 192000 || (channels != 1 && channels != 2)) return;
    for (int i = 0; i < frames; i++) {
        int16_t *frame_out = out + static_cast<size_t>(i) * channels;
        // The sum starts from the sound already in the block and is clamped once after the last
        // voice, so voices of opposite sign can cancel before clipping.
        int64_t acc[2] = {frame_out[0], channels == 2 ? frame_out[1] : 0};
        for (SfxVoice &v : g_table.voices) {
            if (v.sound_id == 0) continue;
            const SfxSlot *slot = v.sound_id >= 1 && v.sound_id <= SFX_SLOT_COUNT ? &g_slots[v.sound_id - 1] : nullptr;
            uint32_t frame = static_cast<uint32_t>(v.position >> 32);
            if (!slot || !slot->samples || (v.position >> 32) >= slot->frame_count) {
                free_voice(&v);
                continue;
            }
            uint32_t fraction = static_cast<uint32_t>(v.position);
            for (int c = 0; c < channels; c++) {
                int sample;
                if (slot->channel_count == 2 && channels == 1)
                    sample = (sfx_sample_at(slot, frame, fraction, 0) + sfx_sample_at(slot, frame, fraction, 1)) / 2;
                else
                    sample = sfx_sample_at(slot, frame, fraction, c);
                acc[c] += static_cast<int64_t>(sample) * v.volume / 100;
            }
            advance(&v, slot, rate);
        }
        for (int c = 0; c < channels; c++) frame_out[c] = static_cast<int16_t>(std::clamp<int64_t>(acc[c], -32768, 32767));
    }
}

void sfx_stop_all(void) {
    emu_lock();
    for (SfxVoice &v : g_table.voices) free_voice(&v);
    g_table.title_word = 0;
    g_table.stop_count++;
    emu_unlock();
}
