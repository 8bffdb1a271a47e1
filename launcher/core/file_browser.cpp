// The built-in file browser's state, listing, confirm rules and drawing. The
// folder is listed when it changes, not every frame; symbolic links are
// followed; an entry whose full path would not fit the 1023-byte fields is
// left out rather than cut.
#include "launcher/core/file_browser.h"

#include <dirent.h>
#include <imgui.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"

namespace {

// Runs one file or folder picker at a time on a single shared state, g_browser.
// open_builtin_picker fills that state from a request, draw_file_browser shows it and turns clicks
// and typing into browser_ calls, and browser_confirm checks the choice before browser_finish
// hands it to the request's callback. Moving to another folder only stores its path;
// browser_entries notices that it differs from the listed one and reads the disk then. Both Cancel
// and a successful confirm end in browser_finish, which puts the state back to its defaults.
const size_t kPathMax = 1023;

// A default-constructed BrowserState means no picker is open, so opening and finishing both assign
// a fresh one instead of clearing fields one by one. A field added here needs a default that suits
// a closed picker.
struct BrowserState {
    bool armed = false;
    bool in_wizard = false;
    // One-shot: set on opening, cleared by the first frame that draws the name field.
    bool focus_name = false;
    int kind = FILE_DIALOG_OPEN;
    std::string title = "Select file";
    // Changed together with folder_buf through set_folder, and name with name_buf through
    // set_name_text, so the text fields show what the confirm rules use.
    std::string folder;
    std::string name;
    std::string error;
    bool overwrite_confirmed = false;
    std::vector<std::string> patterns;
    std::string description;
    std::function<void(const char *)> on_done;
    // The listing and the folder it belongs to.
    std::string listed_folder;
    bool listed = false;
    bool list_failed = false;
    std::vector<BrowserEntry> entries;
    // Edit buffers of the two text fields.
    char folder_buf[kPathMax + 1] = "";
    char name_buf[kPathMax + 1] = "";
};

BrowserState g_browser;

bool is_folder(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a file passes, while a folder, a device or a dangling link does
// not.
bool is_regular_file(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string current_folder() {
    char buf[kPathMax + 1];
    // getcwd fails when the path does not fit the buffer, so the answer, "." included, fits the
    // folder field.
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string join(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    // The check on the last character keeps the root from doubling its slash: "/" and "a" give
    // "/a", "/roms" and "a" give "/roms/a".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The parent of a path; "/" stays "/", a name without a slash has none.
std::string parent_of(const std::string &path) {
    // Trailing slashes go first, or "/roms/n64/" would give "/roms/n64" as its own parent;
    // stripped, it gives "/roms". For "/roms" the only slash is at 0, which gives "/".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// The last part of a path; empty when the path ends in a slash.
std::string file_part(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void set_folder(const std::string &folder) {
    g_browser.folder = folder;
    copy_text(g_browser.folder_buf, folder);
}

void set_name_text(const std::string &name) {
    g_browser.name = name;
    copy_text(g_browser.name_buf, name);
}

void list_folder() {
    BrowserState &b = g_browser;
    b.entries.clear();
    // Marked as listed before the folder is opened, so a folder that fails is not tried again on
    // each frame, only after the path changes.
    b.listed = true;
    b.listed_folder = b.folder;
    b.list_failed = false;
    DIR *dir = opendir(b.folder.c_str());
    if (!dir) {
        b.list_failed = true;
        // A message already set, such as the one for a mistyped folder, is kept.
        if (b.error.empty()) b.error = "Unable to open this folder.";
        return;
    }
    while (dirent *d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(b.folder, name);
        if (path.size() > kPathMax) continue;
        bool folder = is_folder(path);  // follows links
        // Folders pass whatever the patterns say, so the user can still walk through them; a
        // folder picker lists nothing else. A dangling link counts as a file here and is turned
        // down later, when browser_confirm looks for a regular file.
        if (!folder && (b.kind == FILE_DIALOG_FOLDER || !browser_name_matches(name.c_str()))) continue;
        b.entries.push_back({path, name, folder});
    }
    closedir(dir);
    std::sort(b.entries.begin(), b.entries.end(), browser_entry_before);
}

bool ends_with_nocase(const std::string &text, const char *suffix) {
    size_t n = std::strlen(suffix);
    // The length test comes first because the subtraction would wrap for a text shorter than the
    // suffix. "Game.Z64" with ".z64" compares from offset 8 - 4 = 4 and matches.
    return text.size() >= n && !strcasecmp(text.c_str() + text.size() - n, suffix);
}

ImVec4 color(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

// Takes the first that applies: the requested start, the ROM path, the folder holding the
// AppImage, HOME, the working directory. The answer may be a file, as the first two only have to
// exist, and HOME is not checked at all, so the caller must handle both.
std::string browser_start_folder(const LauncherModel *model, const char *start_folder) {
    if (start_folder && *start_folder && exists(start_folder)) return start_folder;
    if (model && model->rom_path[0] && exists(model->rom_path)) return model->rom_path;
    if (const char *appimage = std::getenv("RECOMP_APPIMAGE_PATH")) {
        std::string parent = parent_of(appimage);
        if (is_folder(parent)) return parent;
    }
    if (const char *home = std::getenv("HOME")) return home;
    return current_folder();
}

void open_builtin_picker(LauncherModel *model, FileDialogRequest request) {
    BrowserState &b = g_browser;
    // The reset also drops the old listing. browser_entries compares only folder paths, so without
    // it a new request on the same folder would show entries filtered by the previous kind and
    // patterns.
    b = BrowserState{};
    b.armed = true;
    b.kind = request.kind;
    b.in_wizard = request.in_wizard;
    b.patterns = std::move(request.patterns);
    b.description = std::move(request.description);
    b.on_done = std::move(request.on_done);
    if (!request.title.empty())
        b.title = request.title.substr(0, 95);
    else
        b.title = b.kind == FILE_DIALOG_SAVE ? "Save file" : b.kind == FILE_DIALOG_FOLDER ? "Select folder" : "Select file";
    std::string start = browser_start_folder(model, request.start_folder.c_str());
    std::string folder = start;
    // A start that is a file fills the name field and opens its folder: "/roms/a.z64" gives that
    // name and the folder "/roms". A folder picker skips this, and the check below then falls back
    // to the working directory.
    if (exists(start) && !is_folder(start) && b.kind != FILE_DIALOG_FOLDER) {
        if (start.size() <= kPathMax) set_name_text(start);
        folder = parent_of(start);
    }
    if (folder.empty() || !is_folder(folder)) folder = current_folder();
    set_folder(folder.size() <= kPathMax ? folder : current_folder());
    b.focus_name = true;
}

void browser_finish(const char *path) {
    // The callback is moved out and the path copied before the reset, which would destroy both.
    // Calling it last lets it open another picker without having that one wiped. A null path
    // reports a cancel.
    std::function<void(const char *)> done = std::move(g_browser.on_done);
    // The path may point into the state that the reset clears.
    std::string kept = path ? path : "";
    g_browser = BrowserState{};
    if (done) done(path ? kept.c_str() : nullptr);
}

// Understands three forms, all ignoring case: "*" or "*.*" takes any name, even one without a dot;
// a leading star compares the rest as a suffix, so "*.z64" takes "Game.Z64"; anything else must
// equal the whole name. A star elsewhere is an ordinary character.
bool browser_name_matches(const char *name) {
    const std::vector<std::string> &patterns = g_browser.patterns;
    if (patterns.empty()) return true;
    std::string n = name ? name : "";
    for (const std::string &p : patterns) {
        if (p == "*" || p == "*.*") return true;
        if (!p.empty() && p[0] == '*') {
            if (ends_with_nocase(n, p.c_str() + 1)) return true;
        } else if (!strcasecmp(p.c_str(), n.c_str())) {
            return true;
        }
    }
    return false;
}

// Folders sort before files, then names ignoring case. Names that differ only in case compare as
// equal, so their order is not fixed.
bool browser_entry_before(const BrowserEntry &a, const BrowserEntry &b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
}

bool browser_armed() { return g_browser.armed; }
bool browser_in_wizard() { return g_browser.in_wizard; }
const std::string &browser_folder() { return g_browser.folder; }
const std::string &browser_name() { return g_browser.name; }
const std::string &browser_error() { return g_browser.error; }

const char *browser_confirm_label() {
    if (g_browser.kind == FILE_DIALOG_FOLDER) return "Use this folder";
    if (g_browser.kind == FILE_DIALOG_SAVE) return g_browser.overwrite_confirmed ? "Overwrite" : "Save here";
    return "Use selected file";
}

// The reference points into g_browser: a later listing or browser_finish replaces its contents, so
// copy it if either can happen while it is in use.
const std::vector<BrowserEntry> &browser_entries() {
    if (!g_browser.listed || g_browser.listed_folder != g_browser.folder) list_folder();
    return g_browser.entries;
}

void browser_show_folder(const std::string &folder) { set_folder(folder); }

void browser_go_up() {
    std::string parent = parent_of(g_browser.folder);
    // At "/" the parent is "/" again, and a relative name without a slash has none, so in both
    // cases the folder stays.
    if (!parent.empty()) set_folder(parent);
    set_name_text("");
    g_browser.error.clear();
}

void browser_go_home() {
    if (const char *home = std::getenv("HOME")) set_folder(home);
    set_name_text("");
    g_browser.error.clear();
}

void browser_click_entry(const BrowserEntry &entry) {
    if (entry.is_folder) {
        set_folder(entry.path);
        set_name_text("");
    } else {
        // The name field takes the entry's whole path, which draw_file_browser compares to
        // highlight the row.
        set_name_text(entry.path);
    }
    g_browser.error.clear();
}

void browser_set_name(const std::string &name) {
    set_name_text(name.substr(0, kPathMax));
    // Editing the name takes back an earlier Overwrite press, and the button reads "Save here"
    // again.
    g_browser.overwrite_confirmed = false;
}

// Returns true only once browser_finish has run, when the state is already reset; on false the
// picker stays open with the reason in error. A folder picker ignores the name and answers with
// the folder shown.
bool browser_confirm() {
    BrowserState &b = g_browser;
    if (b.kind == FILE_DIALOG_FOLDER) {
        if (is_folder(b.folder)) {
            browser_finish(b.folder.c_str());
            return true;
        }
        b.error = "Open an existing folder first.";
        return false;
    }
    // A typed name is relative to the folder shown.
    std::string target = b.name.empty() || b.name[0] == '/' ? b.name : join(b.folder, b.name);
    if (b.kind == FILE_DIALOG_SAVE) {
        // Empty for no name and for one that ends in a slash, such as "saves/", which names no
        // file.
        if (file_part(b.name).empty()) {
            b.error = "Type a file name to save as.";
            return false;
        }
        // Checks the target's own folder, not the one shown: "sub/a.sav" typed in "/roms" needs
        // "/roms/sub" to exist.
        std::string parent = parent_of(target);
        if (parent.empty()) parent = b.folder;
        if (!is_folder(parent)) {
            b.error = "That folder does not exist.";
            return false;
        }
        if (!exists(target) || b.overwrite_confirmed) {
            browser_finish(target.c_str());
            return true;
        }
        // The first press on an existing file only sets this flag, which turns the button into
        // "Overwrite"; the next press finds it set and finishes.
        b.overwrite_confirmed = true;
        b.error = "That file already exists. Press Overwrite to replace it.";
        return false;
    }
    // Patterns are matched against the last part alone, since one without a star must equal the
    // whole name.
    if (is_regular_file(target) && browser_name_matches(file_part(target).c_str())) {
        browser_finish(target.c_str());
        return true;
    }
    b.error = b.description.empty() ? "Select an existing file of the right type."
                                    : "Select an existing file matching: " + b.description;
    return false;
}

void draw_file_browser(LauncherModel *, const LauncherTheme *theme, bool as_modal) {
    BrowserState &b = g_browser;
    if (!b.armed || !theme) return;
    const float list_width = 720.0f - 2.0f * ImGui::GetStyle().WindowPadding.x;
    ImGui::TextColored(color(theme->accent), "%s", str_or_empty(b.title.c_str()));
    ImGui::TextColored(color(theme->text_dim), "Built-in browser (no desktop file-picker service required)");
    if (!b.description.empty())
        ImGui::TextColored(color(theme->text_dim), "Showing: %s", str_or_empty(b.description.c_str()));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.0f);
    // True on each edit, so the folder follows the typing and a half-typed path shows the error
    // below until it names a folder again.
    if (emoji_input_text("##builtin_picker_directory", nullptr, b.folder_buf, sizeof b.folder_buf)) {
        browser_show_folder(b.folder_buf);
        if (is_folder(b.folder))
            b.error.clear();
        else
            b.error = "That folder does not exist or cannot be opened.";
    }
    ImGui::SameLine();
    if (ImGui::Button("Up", ImVec2(82.0f, 30.0f))) browser_go_up();
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82.0f, 30.0f))) browser_go_home();

    const std::vector<BrowserEntry> entries = browser_entries();  // a click below may list again
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(list_width, 300.0f), true);
    for (const BrowserEntry &e : entries) {
        // ImGui hides what follows "##" but uses it in the row's ID, so the path keeps rows apart.
        std::string label = (e.is_folder ? "[Folder] " + e.name : e.name) + "##" + e.path;
        bool selected = !e.is_folder && b.name == e.path;
        if (ImGui::Selectable(str_or_empty(label.c_str()), selected)) browser_click_entry(e);
    }
    ImGui::EndChild();

    if (b.kind != FILE_DIALOG_FOLDER) {
        ImGui::TextUnformatted(b.kind == FILE_DIALOG_SAVE ? "Save as" : "File");
        if (b.focus_name) {
            // Gives focus to the next item, so it must come before the name field; repeated every
            // frame, it would keep pulling focus back from the other controls.
            ImGui::SetKeyboardFocusHere();
            b.focus_name = false;
        }
        ImGui::SetNextItemWidth(list_width);
        if (emoji_input_text("##builtin_picker_selected", nullptr, b.name_buf, sizeof b.name_buf))
            browser_set_name(b.name_buf);
    }
    if (!b.error.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, color(theme->warn));
        ImGui::TextWrapped("%s", str_or_empty(b.error.c_str()));
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    // Once a button sets this, b holds the reset state or a picker the callback opened, so nothing
    // after the buttons should read the old request from it.
    bool finished = false;
    if (ImGui::Button(browser_confirm_label(), ImVec2(180.0f, 34.0f))) finished = browser_confirm();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110.0f, 34.0f))) {
        browser_finish(nullptr);
        finished = true;
    }
    if (finished && as_modal) ImGui::CloseCurrentPopup();
}
