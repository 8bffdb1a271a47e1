// zenity/kdialog file dialogs. zenity reports a cancel with status 1 and
// kdialog likewise; a program that cannot start gives -1 from
// platform_run_capture, and then the next program is tried. What either
// writes to standard error is dropped there.
#include "platform/file_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

bool display_present() {
    const char *x = std::getenv("DISPLAY"), *wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

bool on_path(const char *program) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + program;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// GTK's file filters (zenity's) tell case apart, while the callers take
// "Game.SFC" for "*.sfc": each letter of a pattern becomes a class of both
// its cases ("*.[sS][fF][cC]"), so the list shows every file that would be
// taken. A pattern that already holds a class is passed as written.
std::string any_case(const char *pattern) {
    if (std::strchr(pattern, '[')) return pattern;
    std::string out;
    for (const char *p = pattern; *p; p++) {
        char lower = *p >= 'A' && *p <= 'Z' ? (char)(*p - 'A' + 'a') : *p;
        if (lower < 'a' || lower > 'z') {
            out += *p;
            continue;
        }
        out += '[';
        out += lower;
        out += (char)(lower - 'a' + 'A');
        out += ']';
    }
    return out;
}

std::string join_patterns(const char *const *patterns, int count, bool zenity) {
    std::string out;
    for (int i = 0; i < count; i++) {
        if (!patterns[i] || !*patterns[i]) continue;
        if (!out.empty()) out += ' ';
        out += zenity ? any_case(patterns[i]) : patterns[i];
    }
    return out;
}

int run(std::vector<std::string> &args, char *buffer, size_t size) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string chosen(4096, '\0');
    int rc = platform_run_capture(argv.data(), chosen.data(), chosen.size());
    if (rc < 0) return PLATFORM_DIALOG_CANNOT_RUN;
    if (rc != 0) return 0;
    chosen.resize(std::strlen(chosen.c_str()));
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return 0;
    // The dialog ran and the player answered: no other dialog is tried.
    if (chosen.size() >= size) return PLATFORM_DIALOG_TOO_LONG;
    std::memcpy(buffer, chosen.c_str(), chosen.size() + 1);
    return 1;
}

int run_zenity(int kind, const char *title, const std::string &patterns, const char *description,
               const char *start_folder, char *buffer, size_t size) {
    // One argument per option: a title that begins with "--" stays a title.
    std::vector<std::string> args = {"zenity", "--file-selection", std::string("--title=") + title};
    if (kind == PLATFORM_DIALOG_SAVE) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (kind == PLATFORM_DIALOG_FOLDER) args.push_back("--directory");
    if (start_folder && *start_folder) {
        std::string start = start_folder;
        if (start.back() != '/') start += '/';
        args.push_back("--filename=" + start);
    }
    if (!patterns.empty() && kind != PLATFORM_DIALOG_FOLDER) {
        args.push_back(std::string("--file-filter=") + (description && *description ? description : "Files") + " | " +
                       patterns);
        args.push_back("--file-filter=All Files | *");
    }
    return run(args, buffer, size);
}

int run_kdialog(int kind, const char *title, const std::string &patterns, const char *description,
                const char *start_folder, char *buffer, size_t size) {
    std::vector<std::string> args = {"kdialog", "--title", title};
    std::string start = start_folder && *start_folder ? start_folder : ".";
    if (kind == PLATFORM_DIALOG_FOLDER) {
        args.push_back("--getexistingdirectory");
        args.push_back(start);
    } else {
        args.push_back(kind == PLATFORM_DIALOG_SAVE ? "--getsavefilename" : "--getopenfilename");
        args.push_back(start);
        if (!patterns.empty())
            args.push_back(patterns + "|" + (description && *description ? description : "Files"));
    }
    return run(args, buffer, size);
}

}  // namespace

int platform_dialog_available(void) { return display_present() && (on_path("zenity") || on_path("kdialog")); }

int platform_file_dialog(int kind, const char *title, const char *const *patterns, int count,
                         const char *description, const char *start_folder, char *buffer, size_t size) {
    if (!buffer || size == 0) return PLATFORM_DIALOG_CANNOT_RUN;
    buffer[0] = 0;
    if (!display_present()) return PLATFORM_DIALOG_CANNOT_RUN;
    const char *t = title ? title : "";
    int rc = run_zenity(kind, t, patterns ? join_patterns(patterns, count, true) : std::string(), description,
                        start_folder, buffer, size);
    if (rc == PLATFORM_DIALOG_CANNOT_RUN)
        rc = run_kdialog(kind, t, patterns ? join_patterns(patterns, count, false) : std::string(), description,
                         start_folder, buffer, size);
    return rc;
}

void platform_dialog_too_long_text(size_t size, char *text, size_t text_size) {
    if (!text || !text_size) return;
    std::snprintf(text, text_size,
                  "The chosen path is too long: at most %zu bytes are taken here. Please choose one with a "
                  "shorter path.",
                  size ? size - 1 : 0);
}
