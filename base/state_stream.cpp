// State stream variants (file, buffer, measure) and the state version in
// force. Multi-byte values are little-endian in every image.
#include "base/state_stream.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr uint64_t kFileWriteFlag = 1;
constexpr uint64_t kFileErrorFlag = 2;

// Shared by all streams, not kept per stream: a version set for one load stays in force until the
// next set.
uint32_t g_state_version = STATE_VERSION_CURRENT;

// Must run before position moves, so the caller gets the offset where the field starts. The wider
// integer wrappers pass a local array, so a probe on their caller's variable does not match.
void note_probe(StateStream *s, const void *ptr, uint64_t length) {
    if (s->probe_out && ptr == s->probe_pointer && length == s->probe_length) *s->probe_out = s->position;
}

void file_transfer(StateStream *s, void *ptr, uint64_t length) {
    if (s->error || length == 0) return;
    FILE *f = static_cast<FILE *>(s->base);
    bool writing = (s->capacity & kFileWriteFlag) != 0;
    size_t done = writing ? std::fwrite(ptr, 1, length, f) : std::fread(ptr, 1, length, f);
    if (done != length) {
        // capacity holds flags here, not a size. position stays where the failed transfer began,
        // though the FILE itself may have moved.
        s->capacity |= kFileErrorFlag;
        s->error = 1;
        return;
    }
    s->position += length;
}

void buffer_transfer(StateStream *s, void *ptr, uint64_t length) {
    if (s->error) return;
    uint64_t end = s->position + length;
    // The first test catches a wrapped sum: position 8 plus length 2^64 - 4 gives end 4. Without a
    // buffer capacity is not checked, so a measuring save can count freely.
    if (end < s->position || (s->base && end > s->capacity)) {
        s->error = 1;
        return;
    }
    note_probe(s, ptr, length);
    if (s->base) {
        uint8_t *at = static_cast<uint8_t *>(s->base) + s->position;
        if (s->saving) std::memcpy(at, ptr, length);
        else std::memcpy(ptr, at, length);
    } else if (!s->saving) {
        s->error = 1;
        return;
    }
    s->position = end;
}

void measure_transfer(StateStream *s, void *ptr, uint64_t length) {
    if (s->error) return;
    // Comparing position first keeps the subtraction from wrapping. With capacity 10 and position
    // 8, a length of 3 exceeds the 2 left and fails.
    if (s->position > s->capacity || s->capacity - s->position < length) {
        s->error = 1;
        return;
    }
    note_probe(s, ptr, length);
    s->position += length;
}
int measure_read_at(StateStream *s, uint64_t offset, void *ptr, uint64_t length) {
    // The cast holds because stream is the first member and only state_stream_measure_bytes
    // installs this function.
    const uint8_t *bytes = reinterpret_cast<StateMeasureStream *>(s)->bytes;
    if (s->saving || s->error || !bytes || s->position > s->capacity) return 0;
    uint64_t room = s->capacity - s->position;
    // A refused look-ahead returns 0 without setting error, so loading can go on. Room 4, offset
    // 3, length 2: 2 > 1, refused.
    if (offset > room || length > room - offset) return 0;
    std::memcpy(ptr, bytes + s->position + offset, length);
    return 1;
}
}  // namespace

void state_stream_file(StateStream *s, FILE *file, int writing) {
    *s = StateStream{};
    s->transfer = file_transfer;
    s->base = file;
    s->capacity = writing ? kFileWriteFlag : 0;
    s->saving = static_cast<uint8_t>(writing ? 1 : 0);
}

void state_stream_buffer(StateStream *s, void *buffer, uint64_t capacity, int saving) {
    *s = StateStream{};
    s->transfer = buffer_transfer;
    s->read_at = state_stream_read_at;
    s->base = buffer;
    s->capacity = capacity;
    s->saving = saving ? 1 : 0;
}

// saving stays 0, so components take their load path, while ptr is never written.
void state_stream_measure(StateStream *s, uint64_t capacity) {
    *s = StateStream{};
    s->transfer = measure_transfer;
    s->capacity = capacity;
}

void state_stream_measure_bytes(StateMeasureStream *m, const void *bytes, uint64_t capacity) {
    // Must come first: it clears the whole stream, read_at included.
    state_stream_measure(&m->stream, capacity);
    m->stream.read_at = measure_read_at;
    m->bytes = static_cast<const uint8_t *>(bytes);
}

int state_stream_read_at(StateStream *s, uint64_t offset, void *ptr, uint64_t length) {
    if (s->saving || s->error || !s->base) return 0;
    if (s->position > s->capacity) return 0;
    uint64_t room = s->capacity - s->position;
    if (offset > room || length > room - offset) return 0;
    std::memcpy(ptr, static_cast<const uint8_t *>(s->base) + s->position + offset, length);
    return 1;
}

void state_u8(StateStream *s, uint8_t *v) { state_transfer(s, v, 1); }

void state_u16(StateStream *s, uint16_t *v) {
    uint8_t b[2];
    // Filled on loads too: a measuring transfer leaves b untouched, so the read below gives the
    // caller back its own value.
    le_put16(b, *v);
    state_transfer(s, b, 2);
    if (!s->saving && !s->error) *v = le_get16(b);
}

void state_u32(StateStream *s, uint32_t *v) {
    uint8_t b[4];
    le_put32(b, *v);
    state_transfer(s, b, 4);
    if (!s->saving && !s->error) *v = le_get32(b);
}

void state_u64(StateStream *s, uint64_t *v) {
    uint8_t b[8];
    le_put64(b, *v);
    state_transfer(s, b, 8);
    if (!s->saving && !s->error) *v = le_get64(b);
}

void state_f64(StateStream *s, double *v) {
    uint64_t bits;
    // Copying the bits to an integer lets state_u64 fix the byte order.
    std::memcpy(&bits, v, 8);
    state_u64(s, &bits);
    if (!s->saving && !s->error) std::memcpy(v, &bits, 8);
}

uint32_t snes_get_state_version(void) { return g_state_version; }
void snes_set_state_version(uint32_t version) { g_state_version = version ? version : static_cast<uint32_t>(STATE_VERSION_CURRENT); }
