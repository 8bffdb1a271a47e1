// MSU-1 device: environment switch, pack detection, the $2000-$2007
// registers and the 44,100 Hz track mixer. Register access runs on the
// emulation thread and mixing on the audio thread, both under the emulator
// lock; the host audio output owns the block timing and the output rate.
#include "runtime/apu/msu1.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_file.h"
#include "runtime/apu/emu_lock.h"
#include "runtime/core/runtime.h"
#include "runtime/core/snapshot_hooks.h"

namespace {

Msu1State g_msu;

enum : uint16_t {
    MSU_STATUS = 0, // $2000 status / seek byte 0
    MSU_DATA = 1,   // $2001 data / seek byte 1
    MSU_SEEK3 = 3,  // $2003 seek byte 3: positions the data stream
    MSU_TRACK_LOW = 4,
    MSU_TRACK_HIGH = 5, // $2005: selects and opens the track
    MSU_VOLUME = 6,
    MSU_CONTROL = 7,
};

const char kIdentity[] = "S-MSU1";

void copy_bounded(char *dst, const char *src, size_t len) {
    size_t n = std::min(len, static_cast<size_t>(MSU1_BASE_SIZE - 1));
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool equals_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

bool is_folder(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The stem of a track file name "<stem>-<digits>.pcm" (".pcm" in any case),
// or false when the name is not one.
bool track_stem(const std::string &name, std::string *stem) {
    size_t n = name.size();
    if (n < 7) return false;
    if (!equals_ignoring_case(name.c_str() + n - 4, ".pcm")) return false;
    size_t i = n - 4;
    size_t digits_end = i;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
    if (i == digits_end || i == 0 || name[i - 1] != '-') return false;
    *stem = name.substr(0, i - 1);
    return true;
}

// The folder named by TALVEX_MSU1 holds the pack: the stem with the most
// track files becomes the base. Names are taken in sorted order so that a tie
// goes to the same stem on every file system.
void detect_pack(void) {
    std::string folder = g_msu.base;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) return; // the root folder itself: keep the base as given
    copy_bounded(g_msu.base, folder.c_str(), folder.size());
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    enum { MAX_STEMS = 16 };
    std::string stems[MAX_STEMS];
    int counts[MAX_STEMS] = {};
    int stem_count = 0;
    for (const std::string &name : names) {
        std::string stem;
        if (!track_stem(name, &stem)) continue;
        int k = 0;
        while (k < stem_count && stems[k] != stem) k++;
        if (k == stem_count) {
            if (stem_count == MAX_STEMS) continue;
            stems[stem_count++] = stem;
        }
        counts[k]++;
    }
    if (stem_count == 0) return;
    int best = 0;
    for (int k = 1; k < stem_count; k++)
        if (counts[k] > counts[best]) best = k;
    std::string base = folder + "/" + stems[best];
    copy_bounded(g_msu.base, base.c_str(), base.size());
    std::fprintf(stderr, "[MSU-1] pack base auto-detected: %s (%d tracks)\n", g_msu.base, counts[best]);
}

void close_files(void) {
    if (g_msu.pcm_file) std::fclose(g_msu.pcm_file);
    if (g_msu.data_file) std::fclose(g_msu.data_file);
    g_msu.pcm_file = g_msu.data_file = nullptr;
}

// Data and track files are streamed, so they are opened rather than read
// whole; only a regular file is taken, since a named pipe would stall the
// emulation thread under the emulator lock and a device never ends.
FILE *open_stream(const std::string &path) {
    int fd = platform_open_regular(path.c_str(), nullptr);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

void open_data_file(void) {
    if (g_msu.data_open_tried) return;
    g_msu.data_open_tried = 1;
    g_msu.data_file = open_stream(std::string(g_msu.base) + ".msu");
}

uint8_t read_data_byte(void) {
    open_data_file();
    if (!g_msu.data_file) return 0;
    int c = std::fgetc(g_msu.data_file);
    return c == EOF ? 0 : static_cast<uint8_t>(c);
}

void seek_data(void) {
    open_data_file();
    if (!g_msu.data_file) return;
    uint32_t offset = static_cast<uint32_t>(g_msu.seek_bytes[0]) | static_cast<uint32_t>(g_msu.seek_bytes[1]) << 8 |
                      static_cast<uint32_t>(g_msu.seek_bytes[2]) << 16 |
                      static_cast<uint32_t>(g_msu.seek_bytes[3]) << 24;
    fseeko(g_msu.data_file, static_cast<off_t>(offset), SEEK_SET);
}

void select_track(unsigned track) {
    if (g_msu.pcm_file) std::fclose(g_msu.pcm_file);
    g_msu.pcm_file = nullptr;
    g_msu.playing = 0;
    g_msu.phase = 0;
    g_msu.audio_error = 0;
    g_msu.carry_count = 0;
    std::string path = std::string(g_msu.base) + "-" + std::to_string(track) + ".pcm";
    g_msu.pcm_file = open_stream(path);
    if (!g_msu.pcm_file) {
        g_msu.audio_error = 1;
        return;
    }
    uint8_t header[8];
    // A header counts only when all 8 bytes are there.
    if (std::fread(header, 1, 8, g_msu.pcm_file) == 8 && std::memcmp(header, "MSU1", 4) == 0) {
        g_msu.loop_point = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
                           static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
        g_msu.data_start = 8;
    } else {
        g_msu.loop_point = g_msu.data_start = 0;
        std::rewind(g_msu.pcm_file);
    }
}

// Reads up to `count` stereo frames from the track into `dst`; returns the
// whole frames read. Samples are little-endian in the file.
size_t read_track_frames(int16_t *dst, size_t count) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(dst);
    size_t got = std::fread(bytes, 4, count, g_msu.pcm_file);
    for (size_t i = 0; i < got * 2; i++)
        dst[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return got;
}

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

int msu1_init(void) {
    close_files();
    std::free(g_msu.frames);
    std::memset(&g_msu, 0, sizeof g_msu);
    g_msu.volume = 255;
    set_snapshot_host_extra_io(nullptr, nullptr);
    const char *value = std::getenv("TALVEX_MSU1");
    if (!value || !*value) return 0;
    g_msu.enabled = 1;
    if (equals_ignoring_case(value, "1") || equals_ignoring_case(value, "on") || equals_ignoring_case(value, "auto") ||
        equals_ignoring_case(value, "true")) {
        g_msu.awaiting_rom_path = 1;
    } else {
        copy_bounded(g_msu.base, value, std::strlen(value));
        g_msu.base_known = 1;
        if (is_folder(g_msu.base)) detect_pack();
    }
    // The data position must follow run-ahead's rollbacks.
    set_snapshot_host_extra_hook([]() -> size_t { return MSU1_SNAPSHOT_BYTES; });
    set_snapshot_host_extra_io(msu1_snapshot_save, msu1_snapshot_load);
    std::printf("[MSU-1] enabled: base='%s'\n", g_msu.base_known ? g_msu.base : "(awaiting ROM path)");
    std::fflush(stdout);
    return 1;
}

void msu1_set_rom_path(const char *path) {
    if (!g_msu.enabled || !g_msu.awaiting_rom_path || g_msu.base_known || !path || !*path) return;
    size_t len = std::strlen(path);
    // Cut the extension only when its dot lies in the file name itself.
    const char *dot = std::strrchr(path, '.');
    if (dot && !std::strpbrk(dot, "/\\")) len = static_cast<size_t>(dot - path);
    copy_bounded(g_msu.base, path, len);
    g_msu.base_known = 1;
}

int msu1_active(void) { return g_msu.enabled && g_msu.base_known; }

uint8_t msu1_read(uint16_t address) {
    if (!msu1_active()) return 0;
    emu_lock();
    uint16_t reg = address & 7;
    uint8_t value;
    if (reg == MSU_STATUS) {
        // The busy bits 6 and 7 stay clear: seeks and track opens finish at once.
        value = static_cast<uint8_t>(1 | g_msu.audio_error << 3 | g_msu.playing << 4 | g_msu.repeat << 5);
    } else if (reg == MSU_DATA) {
        value = read_data_byte();
    } else {
        value = static_cast<uint8_t>(kIdentity[reg - 2]);
    }
    emu_unlock();
    return value;
}

void msu1_write(uint16_t address, uint8_t value) {
    if (!msu1_active()) return;
    emu_lock();
    uint16_t reg = address & 7;
    switch (reg) {
    case MSU_SEEK3:
        g_msu.seek_bytes[3] = value;
        seek_data();
        break;
    case MSU_TRACK_LOW: g_msu.track_low = value; break;
    case MSU_TRACK_HIGH: select_track(static_cast<unsigned>(value) * 256 + g_msu.track_low); break;
    case MSU_VOLUME: g_msu.volume = value; break;
    case MSU_CONTROL:
        g_msu.repeat = (value >> 1) & 1;
        g_msu.playing = (value & 1) && g_msu.pcm_file && !g_msu.audio_error;
        break;
    default: g_msu.seek_bytes[reg] = value; break; // $2000-$2002
    }
    emu_unlock();
}

void msu1_mix(int16_t *out, int frames) {
    Msu1State &m = g_msu;
    if (!out || frames < 1 || !m.enabled || !m.base_known || !m.playing || !m.pcm_file) return;
    double rate = audio_output_rate();
    const double source_rate = MSU1_RATE;
    double step = source_rate / (rate < 1 ? source_rate : rate);
    int64_t last = static_cast<int64_t>(std::floor((frames - 1) * step + m.phase));
    size_t need = static_cast<size_t>(last + 2);
    if (m.frames_capacity < need) {
        void *grown = std::realloc(m.frames, need * 4);
        if (!grown) return; // the track position stays where it was
        m.frames = static_cast<int16_t *>(grown);
        m.frames_capacity = need;
    }
    size_t have = std::min<size_t>(m.carry_count, need);
    std::memcpy(m.frames, m.carry, have * 4);
    have += read_track_frames(m.frames + have * 2, need - have);
    if (have < need && m.repeat) {
        uint64_t loop = m.data_start + static_cast<uint64_t>(m.loop_point) * 4;
        if (fseeko(m.pcm_file, static_cast<off_t>(loop), SEEK_SET) == 0)
            have += read_track_frames(m.frames + have * 2, need - have);
    }
    if (have < need) {
        m.playing = 0;
        std::memset(m.frames + have * 2, 0, (need - have) * 4);
    }
    if (m.volume != 0) {
        int64_t limit = last >= 0 ? last + 1 : 1;
        for (int i = 0; i < frames; i++) {
            double p = i * step + m.phase;
            int64_t k = static_cast<int64_t>(std::floor(p));
            int64_t k0 = std::min(k, limit), k1 = std::min(k + 1, limit);
            double t = p - static_cast<double>(k);
            for (int c = 0; c < 2; c++) {
                double a = m.frames[k0 * 2 + c], b = m.frames[k1 * 2 + c];
                int64_t s = static_cast<int64_t>(a + (b - a) * t);
                out[i * 2 + c] = clamp16(out[i * 2 + c] + m.volume * s / 255);
            }
        }
    }
    double end = frames * step + m.phase;
    size_t consumed = std::min(need, static_cast<size_t>(std::floor(end)));
    m.carry_count = static_cast<uint32_t>(std::min<size_t>(need - consumed, MSU1_CARRY_FRAMES));
    std::memcpy(m.carry, m.frames + consumed * 2, m.carry_count * 4);
    m.phase = end - static_cast<double>(consumed);
}

// Snapshot block: data position (u64 LE), whether opening was tried, whether
// the file is open, the four seek bytes, two zero bytes.
size_t msu1_snapshot_save(uint8_t *buffer, size_t capacity) {
    if (!buffer || capacity < MSU1_SNAPSHOT_BYTES) return 0;
    emu_lock();
    uint64_t position = 0;
    if (g_msu.data_file) {
        off_t at = ftello(g_msu.data_file);
        position = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
    std::memset(buffer, 0, MSU1_SNAPSHOT_BYTES);
    for (int i = 0; i < 8; i++) buffer[i] = static_cast<uint8_t>(position >> (8 * i));
    buffer[8] = g_msu.data_open_tried;
    buffer[9] = g_msu.data_file != nullptr;
    std::memcpy(buffer + 10, g_msu.seek_bytes, 4);
    emu_unlock();
    return MSU1_SNAPSHOT_BYTES;
}

int msu1_snapshot_load(const uint8_t *buffer, size_t size) {
    if (!buffer || size != MSU1_SNAPSHOT_BYTES) return 0;
    emu_lock();
    uint64_t position = 0;
    for (int i = 0; i < 8; i++) position |= static_cast<uint64_t>(buffer[i]) << (8 * i);
    std::memcpy(g_msu.seek_bytes, buffer + 10, 4);
    if (!buffer[8]) {
        // Not opened yet at the snapshot: the next use opens it from byte 0.
        if (g_msu.data_file) std::fclose(g_msu.data_file);
        g_msu.data_file = nullptr;
        g_msu.data_open_tried = 0;
    } else if (buffer[9]) {
        open_data_file();
        if (g_msu.data_file && position <= static_cast<uint64_t>(INT64_MAX))
            fseeko(g_msu.data_file, static_cast<off_t>(position), SEEK_SET);
    }
    emu_unlock();
    return 1;
}

const Msu1State *msu1_state(void) { return &g_msu; }
