// ZIP central directory reading and extraction. Sizes and methods come from
// the central directory only (the local header just locates the data), all
// arithmetic on offsets is done in 64 bits, and entry names are checked and
// normalised before they become paths. In-memory extraction ignores
// attributes (no links, no executable files); the streamed extraction keeps
// execute bits and refuses links and special files.
#include "mods/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/byte_reader.h"
#include "base/hashes.h"
#include "mods/inflate.h"
#include "platform/platform_file.h"

namespace fs = std::filesystem;

namespace {

// The signatures are compared through le_get32, so they are written here as little-endian values:
// this one stands in the archive as the bytes 50 4B 05 06.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordBytes = 22;
// The end record is followed by a comment whose length is a 16-bit field, so the record can begin
// at most 22 + 65535 = 65557 bytes before the end of the archive.
constexpr size_t kEndSearchBytes = kEndRecordBytes + 65535;
constexpr size_t kMaxNameBytes = 512;

// Always returns false, so that a check can set its message and leave in one statement.
bool fail(std::string &error, std::string text) {
    error = std::move(text);
    return false;
}

// The components of the name after lexical normalisation ("." dropped, a
// component and a following ".." folded, repeated separators merged); false
// when a component "..", "." or empty remains.
bool normalize(std::string_view name, std::vector<std::string_view> &parts) {
    parts.clear();
    bool trailing_empty = false;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        bool last = slash == std::string_view::npos;
        std::string_view part = name.substr(start, last ? std::string_view::npos : slash - start);
        if (part.empty() || part == ".") {
            // Set only by the last component, so an empty or "." component in the middle, as in
            // "a//b", is simply dropped.
            trailing_empty = last;  // "a/" and "a/." keep an empty last component
        } else if (part == "..") {
            if (parts.empty()) return false;  // climbs above the top
            parts.pop_back();
            trailing_empty = last;  // "a/b/.." normalises to "a/"
        } else {
            parts.push_back(part);
            trailing_empty = false;
        }
        if (last) break;
        start = slash + 1;
    }
    return !parts.empty() && !trailing_empty;
}

// No part from normalize is empty, so out is empty only before the first one and the result never
// starts with a separator.
std::string joined(const std::vector<std::string_view> &parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace

bool zip_path_is_safe(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    // A NUL would make the check and the file system see different names.
    if (name.find('\0') != std::string_view::npos) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    // Refuses "C:x" as well as "C:/x"; a colon anywhere but after a leading letter passes.
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    std::vector<std::string_view> parts;
    return normalize(name, parts);
}

std::string zip_entry_path(const ZipEntry &entry) {
    std::string_view name(entry.name);
    // The path rule refuses an empty last component, so a folder's '/' comes off first. This
    // relies on is_directory being set only for a name that ends in '/', as parse_directory does.
    if (entry.is_directory) name.remove_suffix(1);
    std::vector<std::string_view> parts;
    if (!zip_path_is_safe(name) || !normalize(name, parts)) return "";
    return joined(parts);
}

namespace {

// The end record's entry count and directory position, searched in the last
// bytes of the archive; `tail` holds the archive's final tail_size bytes.
bool find_end_record(const uint8_t *tail, uint64_t tail_size, uint64_t archive_size, uint32_t &count,
                     uint64_t &directory_size, uint64_t &offset, std::string &error) {
    if (archive_size < kEndRecordBytes) return fail(error, "not a ZIP archive");
    // Callers pass either the whole archive or its last bytes; in both cases the search covers at
    // most the final kEndSearchBytes. tail_size must be at least 22, or the subtraction below
    // would wrap.
    uint64_t lowest = tail_size > kEndSearchBytes ? tail_size - kEndSearchBytes : 0;
    uint64_t end = tail_size - kEndRecordBytes;
    bool found = false;
    // Walks backwards, so the match nearest the end wins. The decrement inside the test lets the
    // unsigned index reach lowest itself: a 1000-byte tail is tried from 978 down to 0.
    for (uint64_t at = end + 1; at-- > lowest;) {
        if (le_get32(tail + at) == kEndSignature) {
            end = at;
            found = true;
            break;
        }
    }
    if (!found) return fail(error, "ZIP end record is missing");
    const uint8_t *record = tail + end;
    count = le_get16(record + 10);
    directory_size = le_get32(record + 12);
    offset = le_get32(record + 16);
    return true;
}

// The entries of a central directory that starts at bytes[0]; `size` counts
// the bytes from there to the end of the archive.
bool parse_directory(const uint8_t *bytes, uint64_t size, uint32_t count, const ZipLimits &limits,
                     std::vector<ZipEntry> &entries, std::string &error) {
    uint64_t expanded = 0, offset = 0;
    // The count comes from the archive; both callers hold it to their entry limit before calling,
    // which bounds this allocation.
    entries.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        if (offset + 46 > size || le_get32(bytes + offset) != kDirectorySignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t *h = bytes + offset;
        uint16_t flags = le_get16(h + 8), method = le_get16(h + 10);
        if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
        uint64_t name_length = le_get16(h + 28);
        // The name, extra field and comment follow the 46 fixed bytes, and the next record follows
        // them. A record at 0 with a 5-byte name and nothing else puts the next at 51. The check
        // below must come before the name is copied, since the copy reads up to 65535 bytes past
        // the fixed part.
        uint64_t next = offset + 46 + name_length + le_get16(h + 30) + le_get16(h + 32);
        if (next > size) return fail(error, "ZIP entry name is truncated");
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char *>(h + 46), name_length);
        // Must run before the path check: "..\x" becomes "../x" and is then refused as climbing
        // out, while unconverted it would count as one plain component.
        for (char &c : entry.name)
            if (c == '\\') c = '/';
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        std::string_view checked(entry.name);
        // Only one '/' is removed, so "a/" passes as "a", while "a//" still ends in an empty
        // component and "/" leaves nothing; both are refused.
        if (entry.is_directory) checked.remove_suffix(1);
        if (!zip_path_is_safe(checked)) return fail(error, "unsafe ZIP path: " + entry.name);
        entry.method = method;
        entry.checksum = le_get32(h + 16);
        entry.compressed_size = le_get32(h + 20);
        entry.uncompressed_size = le_get32(h + 24);
        entry.local_header_offset = le_get32(h + 42);
        // An attribute value of 0x81ED0000 gives 0x81ED, octal 100755: a regular file with execute
        // bits. For other systems the field stays 0, which the streamed extraction takes as an
        // ordinary file or folder.
        if (h[5] == 3) entry.unix_mode = le_get32(h + 38) >> 16;  // made on Unix: st_mode in the high half
        // Adds up the declared sizes before any entry is decoded. The 64-bit sum cannot wrap, as
        // each size is below 4 GiB and the count is limited.
        expanded += entry.uncompressed_size;
        if (expanded > limits.max_expanded_bytes) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        offset = next;
    }
    return true;
}

}  // namespace

bool zip_read_central_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries,
                                std::string &error) {
    // On failure entries may hold the records read before the bad one, so callers must go by the
    // return value.
    entries.clear();
    const uint64_t size = archive.size();
    uint32_t count = 0;
    uint64_t directory_size = 0, offset = 0;
    // The whole archive serves as its own tail, hence the size passed twice. Anything under 22
    // bytes is refused before the data pointer is read.
    if (!find_end_record(archive.data(), size, size, count, directory_size, offset, error)) return false;
    // Both values were 32-bit fields, so their 64-bit sum cannot wrap. Once this passes, offset is
    // at most size and the subtraction below cannot go negative.
    if (count > kZipMaxEntries || offset + directory_size > size) return fail(error, "ZIP central directory is invalid");
    return parse_directory(archive.data() + offset, size - offset, count, ZipLimits{}, entries, error);
}

bool zip_entry_bytes(const std::vector<uint8_t> &archive, const ZipEntry &entry, std::vector<uint8_t> &bytes,
                     std::string &error) {
    const uint64_t size = archive.size();
    uint64_t local = entry.local_header_offset;
    if (local + 30 > size || le_get32(archive.data() + local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint8_t *h = archive.data() + local;
    // The name and extra lengths are taken from the local header, as its extra field may differ in
    // length from the directory's. A header at 100 with a 5-byte name and no extra field puts the
    // data at 135.
    uint64_t data_start = local + 30 + le_get16(h + 26) + le_get16(h + 28);
    if (data_start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t *data = archive.data() + data_start;
    // Every method other than 8 is treated as stored; parse_directory has already refused all but
    // 0 and 8.
    if (entry.method == 8) {
        if (!inflate_raw(data, entry.compressed_size, entry.uncompressed_size, bytes))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        bytes.assign(data, data + entry.compressed_size);
    }
    if (crc32(bytes.data(), bytes.size()) != entry.checksum)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

bool zip_extract_entries(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                         const fs::path &target, std::string &error) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(error, "cannot create staging directory: " + ec.message());
    std::vector<uint8_t> bytes;
    for (const ZipEntry &entry : entries) {
        // The directory reader already refused unsafe names; this guards
        // entries built by any other caller as well.
        std::string relative = zip_entry_path(entry);
        if (relative.empty()) return fail(error, "unsafe ZIP path: " + entry.name);
        fs::path path = target / relative;
        if (entry.is_directory) {
            fs::create_directories(path, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        // Decoding and the checksum come before the file is created, so an entry that fails them
        // leaves no file of its own. The buffer is shared by all entries, so only the current one
        // is held decoded.
        if (!zip_entry_bytes(archive, entry, bytes, error)) return false;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        // Never through a link or into a device, whatever stands at the name.
        FILE *f = platform_create_output_file(path.c_str(), 0, nullptr);
        bool ok = f != nullptr;
        if (f) {
            ok = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
            // fclose stands first so that the file is closed even after a failed write; its result
            // counts because buffered bytes may only reach the disk here.
            ok = std::fclose(f) == 0 && ok;
        }
        if (!ok) return fail(error, "cannot extract archive entry: " + entry.name);
    }
    return true;
}

namespace {

// Reads exactly length bytes or fails: short reads are continued, interrupted ones repeated, and
// the end of the file counts as failure. pread leaves the descriptor's position alone, so the
// calls do not depend on each other's order.
bool read_at(int fd, uint64_t offset, uint8_t *buffer, size_t length) {
    while (length) {
        ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

// One entry's compressed bytes read from the archive file in chunks.
struct FileSpan {
    int fd;
    uint64_t offset, remaining;
    bool failed = false;
};

// The reader callback for inflate_raw_stream, also called directly for stored entries. With 70000
// bytes remaining and a 64 KiB buffer it returns 65536, then 4464, then 0. A read error returns 0
// too, so the failed flag is what tells it from the end of the entry.
size_t span_read(void *context, uint8_t *buffer, size_t capacity) {
    FileSpan &s = *static_cast<FileSpan *>(context);
    size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, s.remaining));
    if (n == 0) return 0;
    if (!read_at(s.fd, s.offset, buffer, n)) {
        s.failed = true;
        return 0;
    }
    s.offset += n;
    s.remaining -= n;
    return n;
}

struct FileOut {
    FILE *file;
    // The running value, not yet inverted; stream_entry applies the final XOR. An entry without
    // bytes leaves it at all ones, which gives the checksum 0.
    uint32_t crc = 0xFFFFFFFFu;
};

bool out_write(void *context, const uint8_t *data, size_t length) {
    FileOut &o = *static_cast<FileOut *>(context);
    o.crc = crc32_update(o.crc, data, length);
    return std::fwrite(data, 1, length, o.file) == length;
}

// Writes one file entry's bytes to an open file: decoded as they are read,
// size and CRC-32 confirmed at the end.
bool stream_entry(int fd, uint64_t archive_size, const ZipEntry &entry, FILE *file, std::string &error) {
    uint8_t local[30];
    uint64_t at = entry.local_header_offset;
    if (at + 30 > archive_size || !read_at(fd, at, local, 30) || le_get32(local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    uint64_t data_start = at + 30 + le_get16(local + 26) + le_get16(local + 28);
    if (data_start + entry.compressed_size > archive_size) return fail(error, "ZIP entry payload is invalid");
    FileSpan span{fd, data_start, entry.compressed_size};
    FileOut out{file};
    bool ok;
    if (entry.method == 8) {
        ok = inflate_raw_stream({span_read, &span}, {out_write, &out}, entry.uncompressed_size);
    } else {
        if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        uint8_t buffer[1 << 16];
        ok = true;
        for (size_t n; ok && (n = span_read(&span, buffer, sizeof buffer)) > 0;) ok = out_write(&out, buffer, n);
        // The loop also ends when a read fails; the bytes still remaining then show that the copy
        // is incomplete.
        ok = ok && span.remaining == 0;
    }
    // Tested before ok, so that a read error is reported as such and not as bad compressed data.
    if (span.failed) return fail(error, "cannot read the archive");
    if (!ok) return fail(error, "cannot inflate ZIP entry: " + entry.name);
    if ((out.crc ^ 0xFFFFFFFFu) != entry.checksum) return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace

// Works in stages: the tail gives the directory's position, the directory gives the entries, all
// entry types are checked, and only then are files written one at a time. The caller's limits
// replace the package defaults used by zip_read_central_directory.
bool zip_extract_file(const std::string &zip_path, const fs::path &target, const ZipLimits &limits,
                      std::string &error) {
    int fd = platform_open_regular(zip_path.c_str(), nullptr);
    if (fd < 0) return fail(error, "cannot open " + zip_path);
    struct Closer {
        int fd;
        // Closes the archive on every return from here on.
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(error, "cannot read " + zip_path);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");

    uint64_t tail_size = std::min<uint64_t>(size, kEndSearchBytes);
    std::vector<uint8_t> tail(tail_size);
    if (!read_at(fd, size - tail_size, tail.data(), tail_size)) return fail(error, "cannot read " + zip_path);
    uint32_t count = 0;
    uint64_t directory_size = 0, offset = 0;
    if (!find_end_record(tail.data(), tail_size, size, count, directory_size, offset, error)) return false;
    // The order matters: the second test ensures offset is within the file before the third
    // subtracts it. The third bounds the buffer below, which runs from the directory to the end of
    // the file and so includes the end record and its comment.
    if (count > limits.max_entries || offset + directory_size > size || size - offset > limits.max_directory_bytes)
        return fail(error, "ZIP central directory is invalid");
    std::vector<uint8_t> directory(size - offset);
    if (!read_at(fd, offset, directory.data(), directory.size())) return fail(error, "cannot read " + zip_path);
    std::vector<ZipEntry> entries;
    if (!parse_directory(directory.data(), directory.size(), count, limits, entries, error)) return false;
    directory = {};

    // Links and special files are refused before anything is written, so an
    // entry can never be written through a link the archive made.
    for (const ZipEntry &entry : entries) {
        // Type 0 means that no Unix type was recorded, and such an entry is accepted.
        unsigned type = entry.unix_mode & S_IFMT;
        if (type == S_IFLNK) return fail(error, "the archive holds a link: " + entry.name);
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return fail(error, "the archive holds a special file: " + entry.name);
    }

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(error, "cannot create folder: " + ec.message());
    for (const ZipEntry &entry : entries) {
        std::string relative = zip_entry_path(entry);
        if (relative.empty()) return fail(error, "unsafe ZIP path: " + entry.name);
        fs::path path = target / relative;
        // An entry may be marked as a folder by its Unix mode alone, without a trailing '/' in its
        // name.
        if (entry.is_directory || (entry.unix_mode & S_IFMT) == S_IFDIR) {
            fs::create_directories(path, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        FILE *f = platform_create_output_file(path.c_str(), 0, nullptr);
        if (!f) return fail(error, "cannot extract archive entry: " + entry.name);
        // The data goes to the file while it is being decoded, so an entry that fails its size or
        // checksum leaves a file behind, unlike in zip_extract_entries.
        bool ok = stream_entry(fd, size, entry, f, error);
        // The file is closed in every case, but a failing close sets the message only when
        // stream_entry succeeded, so the first error is kept.
        if (std::fclose(f) != 0 && ok) ok = fail(error, "cannot extract archive entry: " + entry.name);
        if (!ok) return false;
        // Any execute bit in the archive makes the file executable for all.
        mode_t mode = (entry.unix_mode & 0111) ? 0755 : 0644;
        if (chmod(path.c_str(), mode) != 0) return fail(error, "cannot set the mode of " + entry.name);
    }
    return true;
}
