// Password record and battery-save files. Every write replaces its file
// whole through the platform's temp-and-rename helper, so a crash or a full
// disk leaves the old file; only regular files are read.
#include "launcher/core/save_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_file.h"

namespace {

// Validates and rewrites a fixed 22-byte password record, and replaces battery saves only after a
// backup exists. Bytes 0 to 7 hold this tag, byte 8 the value 1, bytes 9 to 20 the digits as raw
// values 1 to 8, and byte 21 their checksum. Storing builds the record in memory, patches it into
// the file's existing contents and then loads it back, so the model shows what the file holds.
// Battery-save operations go through the same whole-file read and write helpers.
const uint8_t kMagic[8] = {'V', 'O', 'Q', 'P', 'A', 'S', 'S', 0};
const size_t kMaxSaveBytes = 64u << 20;

// Folds the digits in order: each is XORed in, and the sum is multiplied by 33 modulo 256 before
// the next one, so a digit's position matters as well as its value. With a first digit of 1, 0x9A
// becomes 0x9B, and 0x9B * 33 = 5115 leaves 0xFB. The last digit is XORed without a
// multiplication; storing and loading must agree on that.
uint8_t password_checksum(const uint8_t *digits) {
    uint8_t sum = 0x9A;
    for (int i = 0; i < PASSWORD_DIGITS; i++) {
        sum ^= digits[i];
        if (i < PASSWORD_DIGITS - 1) sum = (uint8_t)(sum * 33);
    }
    return sum;
}

// On failure `out` keeps its old contents, so callers must test the result. The helper's buffer is
// released here with `free` once copied.
bool read_whole(const char *path, std::string *out) {
    char *data = nullptr;
    size_t size = 0;
    if (platform_read_regular_file(path, kMaxSaveBytes, &data, &size) != PLATFORM_FILE_OK) return false;
    out->assign(data, size);
    std::free(data);
    return true;
}

bool write_whole(const char *path, const std::string &data) {
    return platform_write_file_atomic(path, data.data(), data.size()) == PLATFORM_FILE_OK;
}

}  // namespace

int copy_file(const char *source, const char *destination) {
    if (!source || !destination) return 0;
    std::string data;
    return read_whole(source, &data) && write_whole(destination, data);
}

void launcher_load_password(LauncherModel *model) {
    if (!model) return;
    // Cleared first, so each early return below leaves an empty password instead of a stale one.
    model->password_text[0] = 0;
    std::string data;
    if (model->password_file) {
        if (!read_whole(model->password_file, &data)) return;
        // A negative offset counts as 0. The whole record must fit behind it: with offset 100 the
        // file needs at least 122 bytes.
        size_t at = (size_t)(model->password_offset > 0 ? model->password_offset : 0);
        if (data.size() < at + PASSWORD_RECORD_BYTES) return;
        const uint8_t *r = reinterpret_cast<const uint8_t *>(data.data()) + at;
        if (std::memcmp(r, kMagic, 8) || r[8] != 1) return;
        // The digits are raw numbers, not characters, and must be in range before they are
        // printed; twelve of them give a 14-character text such as 1234-5678-1234.
        for (int i = 0; i < PASSWORD_DIGITS; i++)
            if (r[9 + i] < 1 || r[9 + i] > 8) return;
        if (password_checksum(r + 9) != r[21]) return;
        const uint8_t *d = r + 9;
        std::snprintf(model->password_text, sizeof model->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1],
                      d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    } else if (model->password_text_file) {
        if (!read_whole(model->password_text_file, &data)) return;
        // Without a newline `find` gives npos and the whole file is taken. A line end of "\r\n"
        // loses its '\r' below. The line is not checked for digits, unlike the record.
        data = data.substr(0, data.find('\n'));
        if (data.size() > sizeof model->password_text - 1) data.resize(sizeof model->password_text - 1);
        while (!data.empty() && data.back() == '\r') data.pop_back();
        std::snprintf(model->password_text, sizeof model->password_text, "%s", data.c_str());
    }
}

void launcher_store_password(LauncherModel *model, const char *text) {
    if (!model) return;
    if (!text) text = "";
    // Text-file mode writes the text unchecked, so null or empty text leaves a blank line and
    // thereby clears the password. The reload runs even when neither file is configured, which
    // empties password_text.
    if (!model->password_file) {
        if (model->password_text_file) write_whole(model->password_text_file, std::string(text) + "\n");
        launcher_load_password(model);
        return;
    }
    // In record mode empty text changes nothing; it does not erase the stored record.
    if (!*text) return;
    uint8_t record[PASSWORD_RECORD_BYTES];
    int count = 0;
    for (const char *c = text; *c; c++) {
        if (*c == ' ' || *c == '-' || *c == '\t' || *c == '\r' || *c == '\n') continue;
        // The count is tested before the write, so a thirteenth digit rejects the text instead of
        // landing in the checksum byte. A rejected text returns before any file is touched and
        // leaves password_text as it was.
        if (*c < '1' || *c > '8' || count == PASSWORD_DIGITS) return;
        record[9 + count++] = (uint8_t)(*c - '0');
    }
    if (count != PASSWORD_DIGITS) return;
    std::memcpy(record, kMagic, 8);
    record[8] = 1;
    record[21] = password_checksum(record + 9);

    std::string data;
    int status = PLATFORM_FILE_OK;
    char *raw = nullptr;
    size_t size = 0;
    // The file may hold more than the record, so its current bytes are read first and carried
    // over. A missing file starts from empty data.
    status = platform_read_regular_file(model->password_file, kMaxSaveBytes, &raw, &size);
    if (status == PLATFORM_FILE_OK) {
        data.assign(raw, size);
        std::free(raw);
    } else if (status != PLATFORM_FILE_MISSING) {
        return;  // an unreadable record file is left as it is
    }
    size_t at = (size_t)(model->password_offset > 0 ? model->password_offset : 0);
    size_t min_size = (size_t)(model->password_min_size > 0 ? model->password_min_size : 2048);
    // Short files are padded with zeros, first to the minimum size and then far enough for the
    // record. A new file with offset 0 and no minimum gets 2048 bytes; offset 2040 makes that
    // 2062.
    if (data.size() < min_size) data.resize(min_size, '\0');
    if (data.size() < at + PASSWORD_RECORD_BYTES) data.resize(at + PASSWORD_RECORD_BYTES, '\0');
    data.replace(at, PASSWORD_RECORD_BYTES, reinterpret_cast<const char *>(record), PASSWORD_RECORD_BYTES);
    write_whole(model->password_file, data);
    // Read back from disk, so after a failed write the model shows the old file's password, not
    // the rejected one.
    launcher_load_password(model);
}

void launcher_clear_battery_save(LauncherModel *model) {
    if (!model || !model->battery_save_path || !*model->battery_save_path) return;
    std::string bak = std::string(model->battery_save_path) + ".bak";
    // The save is removed only once its copy is complete. If there is no save the copy fails, and
    // an older backup stays untouched.
    if (copy_file(model->battery_save_path, bak.c_str())) unlink(model->battery_save_path);
}

void launcher_import_battery_save(LauncherModel *model, const char *source) {
    if (!model || !source || !*source || !model->battery_save_path || !*model->battery_save_path) return;
    const char *save = model->battery_save_path;
    // The source is read first, so importing the ".bak" itself swaps the two
    // files instead of copying the save over its own backup.
    std::string incoming;
    if (!read_whole(source, &incoming)) return;
    std::string current;
    if (read_whole(save, &current)) {
        if (!write_whole((std::string(save) + ".bak").c_str(), current)) return;
    } else {
        // Tells a missing save from one that opens but could not be read whole. With no save to
        // open, the import goes ahead without a backup, so a first import works.
        int fd = platform_open_regular(save, nullptr);
        if (fd >= 0) {
            close(fd);
            return;  // the save exists but could not be read: no backup, no import
        }
    }
    write_whole(save, incoming);
}
