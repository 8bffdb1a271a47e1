// Frame dumps (--framedump: WRAM with its CRC-32 for every frame of a range,
// optionally the picture, VRAM, CGRAM and PPU registers) and state dumps (one
// complete set of files for the current frame under a name). Both only read
// the console, through the runtime hooks, and never stop the run.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/hashes.h"
#include "base/state_stream.h"
#include "diagnostics/diagnostics_internal.h"
#include "platform/platform_file.h"

namespace {
// Copies console memory and registers into files along two paths. framedump_begin fills g_dump
// from the environment and registers framedump_wram with the runtime; that callback and the
// picture and video functions then test each frame against the shared range. state_dump needs no
// such setup: it takes one console view, writes its files one after another through
// state_dump_open, and carries on after a failure. Both paths reach video memory through ppu_view
// and words_le.
constexpr uint32_t kWramBytes = 131072;

// Settings of the frame dump, shared by its functions. Until framedump_begin sets active, in_range
// refuses every frame, so the other fields have no effect.
struct FrameDump {
    char folder[512] = {};
    bool active = false;
    bool pixels = false;
    // Both ends belong to the range; the defaults cover every 32-bit frame number.
    uint32_t first = 0, last = 0xFFFFFFFFu;
} g_dump;

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. The fallback is for a variable that is unset or empty.
uint32_t env_number(const char *name, uint32_t fallback) {
    const char *v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

// Only the exact text "1" switches an option on; "01" or "true" leaves it off.
bool env_is_one(const char *name) {
    const char *v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// A start of 10 and an end of 12 let frames 10, 11 and 12 through.
bool in_range(uint32_t frame) { return g_dump.active && frame >= g_dump.first && frame <= g_dump.last; }

// Writes the whole buffer; false when the file does not open or is short.
bool write_file(const char *path, const void *data, size_t size) {
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // The close comes first in the expression, so the file is closed even after a short write, and
    // buffered data that fails to reach the file at close also counts as failure.
    return (std::fclose(f) == 0) && ok;
}

// Pads the number to six digits, so names sort in frame order: frame 42 with ".json" becomes
// frame_000042.json. The folder holds at most 511 characters, so the callers' 1100-byte buffers
// have room for the whole path.
void frame_path(char *out, size_t size, uint32_t frame, const char *suffix) {
    std::snprintf(out, size, "%s/frame_%06u%s", g_dump.folder, frame, suffix);
}

// Words as little-endian bytes, whatever the host's byte order.
std::vector<uint8_t> words_le(const uint16_t *words, size_t count) {
    // Two bytes per word, low byte first: 0x1234 is stored as 34 12.
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; i++) le_put16(&bytes[i * 2], words[i]);
    return bytes;
}

// Clears the view before asking the hook, so no stale values remain in it. True means the hook
// succeeded and both the VRAM and CGRAM pointers are set; callers may read those two without
// testing them again.
bool ppu_view(const Ppu *ppu, DiagnosticsPpuView *out) {
    *out = DiagnosticsPpuView{};
    return ppu && diag_hooks().ppu_view && diag_hooks().ppu_view(ppu, out) && out->vram && out->cgram;
}

// Runs as the runtime's frame hook. Writes the small JSON file first and the full memory second,
// and ignores the result of either, so a failed file costs only that file.
void framedump_wram(uint32_t frame, const uint8_t *wram) {
    if (!in_range(frame) || !wram) return;
    char path[1100];
    frame_path(path, sizeof path, frame, ".json");
    framedump_wram_json(path, frame, wram);
    frame_path(path, sizeof path, frame, "_wram.bin");
    write_file(path, wram, kWramBytes);
}
}  // namespace

// The checksum covers the same 131072 bytes that framedump_wram puts in the binary file, so the
// two can be checked against each other. It does not test the frame range; its caller above does
// that.
void framedump_wram_json(const char *path, uint32_t frame, const uint8_t *wram) {
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) return;
    std::fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, kWramBytes,
                 crc32(wram, kWramBytes));
    std::fclose(f);
}

// A null folder leaves frame dumping as it was. The folder and range are filled in before active
// is set and the hook is registered, so the first callback already finds complete settings.
void framedump_begin(const char *folder) {
    if (!folder) return;
    g_dump.pixels = env_is_one("TALVEX_FRAMEDUMP_PIXELS");
    g_dump.first = env_number("TALVEX_FRAMEDUMP_START", 0);
    g_dump.last = env_number("TALVEX_FRAMEDUMP_END", 0xFFFFFFFFu);
    // A folder name longer than 511 characters is cut here, and later paths use the cut name.
    std::snprintf(g_dump.folder, sizeof g_dump.folder, "%s", folder);
    mkdir(g_dump.folder, 0777);  // one level; an existing folder is fine
    g_dump.active = true;
    if (diag_hooks().set_frame_dump_hook) diag_hooks().set_frame_dump_hook(framedump_wram);
    std::printf("framedump: writing to '%s' frames %u..%u\n", g_dump.folder, g_dump.first, g_dump.last);
    std::fflush(stdout);
}

// Needs the pixel switch and a frame in range. The 16384 limit on each side is tested before the
// pitch, so 4 * width is at most 65536 and cannot overflow an int.
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height) {
    if (!g_dump.pixels || !pixels || width < 1 || width > 16384 || height < 1 || height > 16384 ||
        pitch_bytes < 4 * width || !in_range(frame))
        return;
    // bmp_write expects rows with no gap between them, so the padding is dropped here: with a
    // width of 256 and a pitch of 2048, the first 1024 bytes of each 2048 are kept.
    std::vector<uint32_t> packed(static_cast<size_t>(width) * height);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(pixels);
    for (int y = 0; y < height; y++)
        std::memcpy(&packed[static_cast<size_t>(y) * width], base + static_cast<size_t>(y) * pitch_bytes,
                    static_cast<size_t>(width) * 4);
    char path[1100];
    frame_path(path, sizeof path, frame, ".bmp");
    bmp_write(path, packed.data(), width, height);
}

// The video files need their own variable besides the pixel switch and the range. That variable is
// looked up last, on each call that passes the first two tests.
void framedump_video_frame(uint32_t frame, const Ppu *ppu) {
    if (!g_dump.pixels || !in_range(frame) || !env_is_one("TALVEX_FRAMEDUMP_VIDEO")) return;
    DiagnosticsPpuView v;
    if (!ppu_view(ppu, &v)) return;
    char path[1100];
    frame_path(path, sizeof path, frame, "_vram.bin");
    // 32768 words make a 65536-byte file.
    std::vector<uint8_t> bytes = words_le(v.vram, 32768);
    write_file(path, bytes.data(), bytes.size());
    frame_path(path, sizeof path, frame, "_cgram.bin");
    // 256 words make 512 bytes; the vector from the VRAM file is replaced, as that file is already
    // written.
    bytes = words_le(v.cgram, 256);
    write_file(path, bytes.data(), bytes.size());
    frame_path(path, sizeof path, frame, "_ppu.json");
    FILE *f = platform_create_output_file(path, 0, nullptr);
    if (!f) return;
    std::fprintf(f,
                 "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,"
                 "%u],\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
                 "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}",
                 frame, v.bgmode, v.bg_tile_adr, v.bgsc[0], v.bgsc[1], v.bgsc[2], v.bgsc[3], v.hscroll[0],
                 v.hscroll[1], v.hscroll[2], v.hscroll[3], v.vscroll[0], v.vscroll[1], v.vscroll[2], v.vscroll[3],
                 v.tm, v.ts, v.tmw, v.tsw, v.cgadsub, v.cgwsel, v.fixed_color, v.windowsel, v.window[0], v.window[1],
                 v.window[2], v.window[3]);
    std::fclose(f);
}

// ---- State dump ----

FILE *state_dump_open(const char *folder, const char *stem, const char *suffix, const char *mode) {
    char path[1024];
    // The slash goes in only after a non-empty folder: "out", "s1" and ".wram.bin" give
    // out/s1.wram.bin, while an empty folder gives s1.wram.bin in the working directory.
    int n = std::snprintf(path, sizeof path, "%s%s%s%s", folder ? folder : "", folder && folder[0] ? "/" : "",
                          stem, suffix);
    // snprintf returns the length the full path would need, so 1024 or more means it was cut. Such
    // a path is refused, since opening it would create a file under the wrong name.
    const bool fits = n > 0 && static_cast<size_t>(n) < sizeof path;
    // Only the first letter of mode matters: 'a' passes 1 as the second argument, while "w", "wb"
    // or null passes 0.
    FILE *f = fits ? platform_create_output_file(path, mode && mode[0] == 'a', nullptr) : nullptr;
    if (!f) std::printf("state_dump: cannot open '%s'\n", path);
    return f;
}

namespace {
// One whole binary file of the set; false on any failure.
bool dump_binary(const char *folder, const char *stem, const char *suffix, const void *data, size_t size) {
    FILE *f = state_dump_open(folder, stem, suffix, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Closes before looking at ok, so a short write does not leak the file.
    return (std::fclose(f) == 0) && ok;
}

// Without a PPU view the PPU fields are left out, but the frame, HDMA and DMA parts are still
// written. Each PPU line ends in a comma and more fields follow, so the JSON stays well formed
// either way.
void dump_regs(const char *folder, const char *stem, uint32_t frame, const DiagnosticsConsoleView &c) {
    FILE *f = state_dump_open(folder, stem, ".regs.json", "w");
    if (!f) return;
    std::fprintf(f, "{\n  \"frame\": %u,\n", frame);
    DiagnosticsPpuView v;
    if (ppu_view(c.ppu, &v)) {
        std::fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", v.inidisp, v.obsel,
                     v.bgmode, v.mosaic);
        std::fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", v.bgsc[0], v.bgsc[1], v.bgsc[2],
                     v.bgsc[3], v.bg_tile_adr);
        std::fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", v.hscroll[0],
                     v.hscroll[1], v.hscroll[2], v.hscroll[3], v.vscroll[0], v.vscroll[1], v.vscroll[2],
                     v.vscroll[3]);
        std::fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", v.m7sel,
                     v.setini, v.m7matrix[0], v.m7matrix[1], v.m7matrix[2], v.m7matrix[3], v.m7matrix[4],
                     v.m7matrix[5], v.m7matrix[6], v.m7matrix[7]);
        std::fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", v.fixed_color, v.windowsel,
                     v.wbgobjlog);
        std::fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", v.window[0], v.window[1], v.window[2], v.window[3]);
        std::fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", v.tm, v.ts, v.tmw, v.tsw);
        std::fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", v.cgwsel, v.cgadsub);
    }
    std::fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", c.hdmaen_last);
    for (int ch = 0; ch < 8; ch++) {
        const DiagnosticsDmaView &d = c.dma[ch];
        // JSON allows no comma after the last array element, so channels 0 to 6 get one and
        // channel 7 does not.
        std::fprintf(f,
                     "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
                     "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
                     ch, d.mode, static_cast<int>(d.indirect), static_cast<int>(d.from_b), d.b_address, d.a_bank,
                     d.a_address, d.indirect_bank, d.size, static_cast<int>(d.hdma_active), ch < 7 ? "," : "");
    }
    std::fputs("  ]\n}\n", f);
    std::fclose(f);
}

// The writes of the frame whose state the other files show: the one the
// console finished last. The trace files a frame's writes under the console's
// frame count once that frame has run (its picture's lines under that count,
// the vertical-blank writes that open it under the count before), so the
// count now names the finished frame; the frame a script step names is the
// one about to run, which has no writes yet.
void dump_register_writes(const char *folder, const char *stem) {
    FILE *f = state_dump_open(folder, stem, ".ppuw.tsv", "w");
    if (!f) return;
    std::vector<DiagnosticsRegWrite> writes;
    int evicted = 0;
    // Stays zero when either hook is absent, which leaves a file holding just the header line.
    uint32_t n = 0;
    if (diag_hooks().reg_trace && diag_hooks().frame) {
        const uint32_t frame = static_cast<uint32_t>(diag_hooks().frame());
        writes.resize(65536);
        n = diag_hooks().reg_trace(frame, writes.data(), 65536, &evicted);
    }
    // When the hook reports evicted writes, the note joins the header line, so a reader knows the
    // list is incomplete.
    std::fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", evicted ? "\t(ring evicted part of this frame)" : "");
    static const char *const kSources[] = {"cpu", "dma", "hdma", "replay"};
    for (uint32_t i = 0; i < n; i++) {
        const DiagnosticsRegWrite &w = writes[i];
        // The source indexes kSources; a value above 3 prints "?" instead of reading past the
        // table.
        std::fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", w.frame, w.line, w.address, w.value,
                     w.source < 4 ? kSources[w.source] : "?");
    }
    std::fclose(f);
}

// No DMA event source exists in this program: the file holds its header.
void dump_dma_events(const char *folder, const char *stem) {
    FILE *f = state_dump_open(folder, stem, ".dma.tsv", "w");
    if (!f) return;
    std::fputs("# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n", f);
    std::fclose(f);
}

void dump_gsu_runs(const char *folder, const char *stem) {
    FILE *f = state_dump_open(folder, stem, ".gsu.tsv", "w");
    if (!f) return;
    std::fputs("# start_master\tstop_master\tclocks\tpc24\n", f);
    std::vector<DiagnosticsGsuRun> runs(4096);
    // The capacity passed to the hook matches the vector's size and must change with it. Without
    // the hook the file holds its header alone.
    int n = diag_hooks().gsu_runs ? diag_hooks().gsu_runs(runs.data(), 4096) : 0;
    for (int i = 0; i < n; i++) {
        const DiagnosticsGsuRun &r = runs[i];
        // A stop clock of zero is taken as a run with no recorded end and gives -1; a start of
        // 1000 and a stop of 1600 give 600.
        long long clocks = r.stop_master ? static_cast<long long>(r.stop_master - r.start_master) : -1;
        std::fprintf(f, "%llu\t%llu\t%lld\t%06X\n", static_cast<unsigned long long>(r.start_master),
                     static_cast<unsigned long long>(r.stop_master), clocks, r.pc24 & 0xFFFFFFu);
    }
    std::fclose(f);
}

bool dump_apu_events(const char *folder, const char *stem) {
    FILE *f = state_dump_open(folder, stem, ".apu.tsv", "w");
    // The nothrow form returns null when memory is short, so the dump can report the failure and
    // go on rather than end in an exception.
    std::unique_ptr<ApuPortLogEntry[]> events(new (std::nothrow) ApuPortLogEntry[APU_PORT_LOG_ENTRIES]);
    if (!events) std::printf("state_dump: cannot allocate audio-port snapshot\n");
    // Either the file or the buffer may be the one that failed, so an opened file is closed before
    // leaving.
    if (!f || !events) {
        if (f) std::fclose(f);
        return false;
    }
    int n = apu_log_copy_events(0, APU_PORT_LOG_ENTRIES, events.get(), nullptr, nullptr);
    bool ok = std::fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f) >= 0;
    static const char *const kNames[] = {"cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap"};
    for (int i = 0; i < n && ok; i++) {
        const ApuPortLogEntry &e = events[i];
        // Kinds 4 to 8 map to the five names by subtracting 4, so kind 6 is "spc_wr". Anything
        // else prints "?".
        const char *name = e.kind >= 4 && e.kind <= 8 ? kNames[e.kind - 4] : "?";
        ok = std::fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", static_cast<unsigned>(e.frame), e.scanline,
                          e.hclock, name, e.port, e.value, static_cast<unsigned long long>(e.sample)) > 0;
    }
    return (std::fclose(f) == 0) && ok;
}
}  // namespace

// Returns 0, or -1 when the stem is null, WRAM is absent, or a binary file or the audio-port log
// fails. A failure does not stop the later files, so a result of -1 can still leave a usable
// partial set.
int state_dump(const char *folder, const char *stem, const uint32_t *frame_buffer, int pitch_bytes, int left,
               int height, uint32_t frame) {
    if (!folder) folder = "";
    if (!stem) return -1;
    int result = 0;
    // Zeroed first: without the hook its pointers stay null, so the memory files are skipped and
    // the missing WRAM makes the result -1.
    DiagnosticsConsoleView c{};
    if (diag_hooks().console_view) diag_hooks().console_view(&c);

    // The 256-pixel game area of each row, from the left offset on.
    if (frame_buffer && height > 0 && pitch_bytes >= 4 * (left + 256) && left >= 0) {
        // 1024 is 256 pixels of 4 bytes. With left at 72, each row is copied from byte 288 on, and
        // the test above asks for a pitch of at least 1312 bytes.
        std::vector<uint8_t> area(static_cast<size_t>(height) * 1024);
        const uint8_t *base = reinterpret_cast<const uint8_t *>(frame_buffer);
        for (int y = 0; y < height; y++)
            std::memcpy(&area[static_cast<size_t>(y) * 1024], base + static_cast<size_t>(y) * pitch_bytes + left * 4,
                        1024);
        if (!dump_binary(folder, stem, ".fb.bgrx", area.data(), area.size())) result = -1;
        // 24-bit BMP, rows bottom-up, 3 bytes per pixel (B G R).
        const uint32_t image = static_cast<uint32_t>(height) * 768;
        // 54 is the 14-byte file header plus the 40-byte info header. A row of 768 bytes is
        // already a multiple of 4, so it needs no BMP padding. For a height of 224 the image is
        // 172032 bytes and the file 172086.
        std::vector<uint8_t> bmp(54 + image);
        bmp[0] = 'B';
        bmp[1] = 'M';
        le_put32(&bmp[2], 54 + image);
        le_put32(&bmp[10], 54);
        le_put32(&bmp[14], 40);
        le_put32(&bmp[18], 256);
        le_put32(&bmp[22], static_cast<uint32_t>(height));
        le_put16(&bmp[26], 1);
        le_put16(&bmp[28], 24);
        le_put32(&bmp[34], image);
        for (int y = 0; y < height; y++) {
            // The positive height in the header means the bottom row comes first, so with 224 rows
            // file row 0 takes source row 223.
            const uint8_t *src = &area[static_cast<size_t>(height - 1 - y) * 1024];
            uint8_t *dst = &bmp[54 + static_cast<size_t>(y) * 768];
            // Copies the first three bytes of each pixel and drops the fourth.
            for (int x = 0; x < 256; x++) std::memcpy(dst + x * 3, src + x * 4, 3);
        }
        if (!dump_binary(folder, stem, ".fb.bmp", bmp.data(), bmp.size())) result = -1;
    }

    // WRAM is required: its absence counts as a failure. A missing PPU view or missing SRAM below
    // only leaves those files out.
    if (!c.wram || !dump_binary(folder, stem, ".wram.bin", c.wram, kWramBytes)) result = -1;
    DiagnosticsPpuView v;
    if (ppu_view(c.ppu, &v)) {
        std::vector<uint8_t> bytes = words_le(v.vram, 32768);
        if (!dump_binary(folder, stem, ".vram.bin", bytes.data(), bytes.size())) result = -1;
        bytes = words_le(v.cgram, 256);
        if (!dump_binary(folder, stem, ".cgram.bin", bytes.data(), bytes.size())) result = -1;
        bytes = words_le(v.oam, 256);
        // The 32 high-table bytes follow the 512 bytes of the 256 words, for a 544-byte file.
        bytes.insert(bytes.end(), v.oam_high, v.oam_high + 32);
        if (!dump_binary(folder, stem, ".oam.bin", bytes.data(), bytes.size())) result = -1;
    }
    if (c.sram && c.sram_size && !dump_binary(folder, stem, ".sram.bin", c.sram, c.sram_size)) result = -1;

    // These text writers return nothing, so a file that cannot be opened shows up in the printed
    // line but not in the result. Only the audio-port log below changes it.
    dump_regs(folder, stem, frame, c);
    dump_register_writes(folder, stem);
    dump_dma_events(folder, stem);
    if (c.superfx) dump_gsu_runs(folder, stem);
    if (!dump_apu_events(folder, stem)) result = -1;

    // fb_height repeats the height argument, and the SRAM size is given as 0 when there is no SRAM
    // pointer, whatever size the view carries.
    if (FILE *f = state_dump_open(folder, stem, ".info.json", "w")) {
        std::fprintf(f,
                     "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", "
                     "\"source\": \"talvex\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, "
                     "\"vpos\": %u, \"hpos\": %u}\n",
                     frame, height, c.layer_mask, c.sram ? c.sram_size : 0,
                     static_cast<unsigned long long>(c.master_clock), c.vpos, c.hpos);
        std::fclose(f);
    }
    return result;
}
