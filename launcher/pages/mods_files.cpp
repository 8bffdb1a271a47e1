// Mod file slots: the "Files" rows of a feature, the request that fills one
// slot and reports the provider's verdict, the chain that asks for every
// missing required file after a feature is switched on, "Open folder" with
// its file URI, and the two lists the lobby pages build from slots.
#include "launcher/pages/mods_pages.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/open_folder.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"
#include "launcher/pages/widgets.h"

namespace fs = std::filesystem;

namespace {

// Works on the file slots of mod features through the provider's function table. Slots are fetched
// by index into a temporary ModResourceInfo, then drawn or tested, while the chosen paths stay
// with the provider. A pick runs from pick_mod_slot_file through a file request to a callback that
// hands the path to the provider and puts the outcome in the model's status text.
// request_missing_mod_files chains such picks by passing a continuation that calls it again. The
// lobby functions walk the same slots but only read them.
const char kTexturePack[] = "HD texture pack";

// Drawing and picking slots also need the call that stores a path; the lobby lists only read and
// therefore test just the count and get calls.
bool has_slot_operations(const ModProvider *p) {
    return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

// Has to run on a slot filled by the provider before strcmp, printf or std::string reads its
// fields as C strings. A new text field that is read here needs its own line.
void terminate_slot(ModResourceInfo *r) {
    mods_terminate(r->id);
    mods_terminate(r->label);
    mods_terminate(r->description);
    mods_terminate(r->path);
    mods_terminate(r->status);
    mods_terminate(r->file_patterns);
    mods_terminate(r->file_description);
    mods_terminate(r->format);
}

// Clearing first makes fields the provider does not fill read as empty or 0, not as leftovers of
// the previous slot, since callers reuse one struct in their loops. After false the slot must be
// skipped.
bool get_slot(const ModProvider *p, const char *package_id, const char *feature_id, int i, ModResourceInfo *r) {
    std::memset(r, 0, sizeof *r);
    if (!p->feature_resource_get(p->context, package_id, feature_id, i, r)) return false;
    terminate_slot(r);
    return true;
}

bool starts_with(const char *text, const char *prefix) { return !std::strncmp(text, prefix, std::strlen(prefix)); }

// Accepts both separators on every platform: "packs\hd/a.zip" gives "a.zip". The result points
// into the given path, and is empty when the path ends in a separator.
const char *last_component(const char *path) {
    const char *name = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// The format must take exactly one string. Text longer than the model's status field is cut to
// fit.
void set_statusf(LauncherModel *model, const char *format, const char *text) {
    char line[sizeof model->status_text];
    std::snprintf(line, sizeof line, format, text);
    mods_set_status(model, line);
}

void open_folder(LauncherModel *model, const ModResourceInfo &r) {
    std::string uri, error;
    if (!resolve_open_folder(r.path, &uri, &error)) {
        if (!error.empty()) set_statusf(model, "Could not open folder: %s", error.c_str());
        return;
    }
    if (launcher_open_url(uri.c_str(), &error)) {
        set_statusf(model, "%s opened.", r.label);
        return;
    }
    set_statusf(model, "Could not open folder: %s", error.c_str());
}

void draw_slot(LauncherModel *model, const LauncherTheme &t, const ModFeatureInfo *f, const ModResourceInfo &r) {
    const ModProvider *p = model->mod_provider;
    // Button labels repeat from slot to slot, so the slot's id is put on the ID stack to keep
    // their clicks apart.
    ImGui::PushID(r.id);
    if (r.required)
        ImGui::TextUnformatted(str_or_empty(r.label));
    else
        ImGui::Text("%s %s", str_or_empty(r.label), "(optional)");
    if (r.description[0]) mods_text_wrapped(t.text, r.description);
    bool texture_pack = !std::strcmp(r.file_description, kTexturePack);
    LauncherColor colour = t.text_dim;
    const char *status = r.status[0] ? r.status : "Not selected";
    // The order decides the colour. A good verdict wins; a "not installed" status stays dim even
    // for a required slot; then a required slot, or one with a path but no verdict, gets the
    // warning colour. An empty optional slot keeps the dim default.
    if (r.verdict) colour = texture_pack ? LauncherColor{0.25f, 0.8f, 0.35f, 1.0f} : t.header;
    else if (starts_with(status, "Not installed") || starts_with(status, "No texture pack installed")) colour = t.text_dim;
    else if (r.required || r.path[0]) colour = t.warn;
    mods_text_wrapped(colour, status);
    if (r.path[0]) {
        mods_text(t.text_dim, last_component(r.path));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", str_or_empty(r.path));
    }
    bool folder = mod_slot_is_folder(&r);
    // This picks the wording only. Whether a folder or a file dialog opens is decided from the
    // slot's format in pick_mod_slot_file.
    const char *button = texture_pack ? "Select Texture Pack Folder"
                         : folder     ? (r.path[0] ? "Change folder" : "Select folder")
                                      : (r.path[0] ? "Change file" : "Select file");
    if (ImGui::Button(str_or_empty(button))) pick_mod_slot_file(model, f->package_id, f->feature_id, &r, nullptr);
    if (!r.required && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button("Clear selection")) {
            // An empty path is the request to clear. r is a copy fetched before the buttons, so
            // the rest of this row still shows the old path until the slot is fetched again.
            if (p->feature_resource_set_path(p->context, f->package_id, f->feature_id, r.id, ""))
                set_statusf(model, "%s selection cleared. Changes apply on PLAY.", r.label);
            else
                set_mod_error_text(model);
        }
    }
    if (folder && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button("Open folder")) open_folder(model, r);
    }
    ImGui::Spacing();
    ImGui::PopID();
}

// Empty pieces are dropped and spaces are kept: "a,,b," gives "a" and "b", while "a, b" gives "a"
// and " b". The last piece ends at the text's size, which moves start past the end and stops the
// loop.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void add_once(std::vector<std::string> *list, const std::string &text) {
    for (const std::string &s : *list)
        if (s == text) return;
    list->push_back(text);
}

}  // namespace

// The match is exact and case-sensitive; any other format, and a null slot, counts as a file.
bool mod_slot_is_folder(const ModResourceInfo *slot) {
    return slot && (!std::strcmp(slot->format, "directory") || !std::strcmp(slot->format, "folder"));
}

void draw_mod_file_slots(LauncherModel *model, const LauncherTheme *theme, const ModFeatureInfo *f) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!f || !has_slot_operations(p)) return;
    int n = p->feature_resource_count(p->context, f->package_id, f->feature_id);
    // Leaves before the heading is drawn, so a feature without slots shows no empty "Files"
    // section.
    if (n <= 0) return;
    const LauncherTheme &t = mods_theme(theme);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mods_text(t.accent, "Files");
    ModResourceInfo r;
    for (int i = 0; i < n; i++)
        if (get_slot(p, f->package_id, f->feature_id, i, &r)) draw_slot(model, t, f, r);
}

void pick_mod_slot_file(LauncherModel *model, const char *package_id, const char *feature_id,
                        const ModResourceInfo *slot, ModSlotContinuation continuation) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !p->feature_resource_set_path || !slot || !package_id || !feature_id) return;
    std::vector<std::string> patterns = split(slot->file_patterns, ',');
    // The callback gets its own copies because the slot may be the caller's local variable, gone
    // by the time the user has chosen.
    std::string package = package_id, feature = feature_id, id = slot->id, label = slot->label;
    auto done = [model, package, feature, id, label, continuation](const char *path) {
        bool accepted = false;
        // A null path means nothing was chosen: the status is left alone and the continuation gets
        // null and false. A path with false means the provider refused it.
        if (path) {
            // Read from the model again, not captured, so the callback uses the provider present
            // when the answer arrives. The model itself is captured by pointer and must outlive
            // the request.
            const ModProvider *provider = model->mod_provider;
            if (provider && provider->feature_resource_set_path &&
                provider->feature_resource_set_path(provider->context, package.c_str(), feature.c_str(), id.c_str(),
                                                    path)) {
                set_statusf(model, "%s verified. Changes apply on PLAY.", label.c_str());
                accepted = true;
            } else {
                set_mod_error_text(model);
            }
        }
        // Comes last so that a status set by the continuation replaces the one set above.
        if (continuation) continuation(path, accepted);
    };
    // Titles and patterns come from a manifest; the dialog layer hands each
    // to the picker as one argument.
    if (mod_slot_is_folder(slot))
        request_select_folder(model, label.c_str(), done);
    else
        request_open_file(model, label.c_str(), patterns, slot->file_description, done);
}

// Asks for one file at a time and returns after the first request; start is the slot to resume
// from, with negatives taken as 0. If slots 1 and 3 are required and empty, it asks for 1, is
// called again with 2 once that is accepted, and then asks for 3.
void request_missing_mod_files(LauncherModel *model, const char *package_id, const char *feature_id, int start) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!has_slot_operations(p) || !package_id || !feature_id) return;
    int n = p->feature_resource_count(p->context, package_id, feature_id);
    ModResourceInfo r;
    for (int i = start < 0 ? 0 : start; i < n; i++) {
        // Only the path is tested, not the verdict, so a slot that already has a path is not asked
        // for again.
        if (!get_slot(p, package_id, feature_id, i, &r) || !r.required || r.path[0]) continue;
        std::string package = package_id, feature = feature_id, label = r.label;
        pick_mod_slot_file(model, package_id, feature_id, &r,
                           [model, package, feature, label, i](const char *path, bool accepted) {
                               // A refused file ends the chain and leaves the provider's error in
                               // the status; a cancelled dialog ends it with a message naming the
                               // slot.
                               if (accepted)
                                   request_missing_mod_files(model, package.c_str(), feature.c_str(), i + 1);
                               else if (!path)
                                   set_statusf(model, "%s not selected. Select it under Files before PLAY.",
                                               label.c_str());
                           });
        return;
    }
}

// Both outputs may be null. On success the URI is set and the error is empty; on failure it is the
// other way round.
bool resolve_open_folder(const char *path, std::string *uri, std::string *error) {
    std::string ignored_uri, ignored_error;
    if (!uri) uri = &ignored_uri;
    if (!error) error = &ignored_error;
    uri->clear();
    error->clear();
    // The error_code overloads do not cover everything: building the path, converting it to a
    // string or allocating memory can still throw.
    try {
        if (!path || !*path) {
            *error = "No folder selected.";
            return false;
        }
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
        // The link itself is examined (not what it points to): a folder
        // reached through a link is refused.
        fs::file_status status = fs::symlink_status(absolute, ec);
        // A missing path may set the error code as well; it is let through here to get the plainer
        // message below.
        if (ec && status.type() != fs::file_type::not_found) {
            *error = ec.message();
            return false;
        }
        if (status.type() != fs::file_type::directory) {
            *error = "The selected folder does not exist.";
            return false;
        }
        *uri = file_uri_from_path(absolute.string());
        return true;
    } catch (const std::exception &e) {
        uri->clear();
        *error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

// Adds the labels of the feature's required slots, or the feature id itself when it has none, so
// each feature is represented in the list.
void mods_collect_required_features(const LauncherModel *model, const std::string &package_id,
                                    const std::string &feature_id, std::vector<std::string> *labels) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !labels) return;
    bool any = false;
    if (p->feature_resource_count && p->feature_resource_get) {
        int n = p->feature_resource_count(p->context, package_id.c_str(), feature_id.c_str());
        ModResourceInfo r;
        for (int i = 0; i < n; i++) {
            if (!get_slot(p, package_id.c_str(), feature_id.c_str(), i, &r) || !r.required) continue;
            add_once(labels, r.label);
            // Set even if the label was already listed, so a shared label does not bring in the
            // feature id as well.
            any = true;
        }
    }
    if (!any) add_once(labels, feature_id);
}

// Reads "package/feature" pairs separated by semicolons. For "p/x;p/y", where x requires a slot
// labelled "Music" and y requires none, the result is "Music, y". Items without a slash are
// skipped, and only the first slash separates.
std::string lobby_mod_names(const LauncherModel *model, const char *list) {
    if (!model || !model->mod_provider || !list) return "";
    std::vector<std::string> labels;
    for (const std::string &item : split(list, ';')) {
        size_t slash = item.find('/');
        if (slash == std::string::npos) continue;
        mods_collect_required_features(model, item.substr(0, slash), item.substr(slash + 1), &labels);
    }
    std::string joined;
    for (const std::string &label : labels) {
        if (!joined.empty()) joined += ", ";
        joined += label;
    }
    return joined;
}

void mods_collect_package_features(const LauncherModel *model, const LobbyModPlanItem &item,
                                   const std::string &feature_id, std::vector<ModNeededFile> *out) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !out || !p->feature_resource_count || !p->feature_resource_get) return;
    int n = p->feature_resource_count(p->context, item.package_id.c_str(), feature_id.c_str());
    ModResourceInfo r;
    for (int i = 0; i < n; i++) {
        // Here a slot counts as needed until it has a verdict, even if a path is set;
        // request_missing_mod_files looks at the path instead.
        if (!get_slot(p, item.package_id.c_str(), feature_id.c_str(), i, &r) || !r.required || r.verdict) continue;
        bool listed = false;
        // Labels are compared over the whole output, so slots of different packages with the same
        // label appear once, under the package that came first.
        for (const ModNeededFile &needed : *out)
            if (!std::strcmp(needed.slot.label, r.label)) listed = true;
        if (!listed) out->push_back(ModNeededFile{item.package_id, feature_id, item.name, r});
    }
}

std::vector<ModNeededFile> lobby_mod_needed_files(const LauncherModel *model,
                                                  const std::vector<LobbyModPlanItem> &plan) {
    std::vector<ModNeededFile> out;
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !p->feature_resource_count || !p->feature_resource_get) return out;
    for (const LobbyModPlanItem &item : plan) {
        if (!item.installed) continue;
        // The pieces of needed_file_slots are used as feature ids, not slot ids; the slots are
        // then looked up within each feature.
        for (const std::string &feature : split(item.needed_file_slots, ','))
            mods_collect_package_features(model, item, feature, &out);
    }
    return out;
}
