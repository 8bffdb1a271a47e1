// The launcher's own file browser, which answers a FileDialogRequest when
// the desktop's dialog cannot run: a folder field with Up and Home, a sorted
// list of folders and matching files, a file-name field and one confirm
// button by the request's kind. One browser per process; the launcher frame
// draws it as the modal "##builtin_picker_modal" (or the setup wizard
// inline), and it answers through the request's completion.
#pragma once

#include <string>
#include <vector>

#include "launcher/core/file_requests.h"

struct LauncherTheme;

struct BrowserEntry {
    std::string path;  // full path
    std::string name;  // the part after the folder
    bool is_folder;
};

// Arms the browser with the request; a waiting request is dropped without
// its completion being called.
void open_builtin_picker(LauncherModel *model, FileDialogRequest request);
// One frame of the browser; with `as_modal` the confirm and cancel buttons
// also close the current popup.
void draw_file_browser(LauncherModel *model, const LauncherTheme *theme, bool as_modal);
// Takes the completion, resets the browser and calls the completion.
void browser_finish(const char *path);

std::string browser_start_folder(const LauncherModel *model, const char *start_folder);
bool browser_name_matches(const char *name);
bool browser_entry_before(const BrowserEntry &a, const BrowserEntry &b);

// What the frame and the buttons read and do; the draw calls these.
bool browser_armed();
bool browser_in_wizard();
const std::string &browser_folder();
const std::string &browser_name();
const std::string &browser_error();
const char *browser_confirm_label();
// The listing of the current folder, read again only when the folder changes.
const std::vector<BrowserEntry> &browser_entries();
void browser_show_folder(const std::string &folder);
void browser_go_up();
void browser_go_home();
void browser_click_entry(const BrowserEntry &entry);
void browser_set_name(const std::string &name);
// The confirm button: true when the browser finished.
bool browser_confirm();
