// The Mods page: the failed-package banner, the tab choice and the features
// tab (toolbar, grouped list, detail pane), with the shared operations that
// switch features and report provider errors. The packages tab, option
// editors, file slots and the patch block live in the other mods_* files.
#include "launcher/pages/mods_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "launcher/core/emoji_field.h"
#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/launch_prep.h"
#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_options.h"
#include "launcher/core/open_folder.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"
#include "launcher/pages/pages.h"
#include "launcher/pages/widgets.h"

namespace {

const char kExperimentalText[] =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char kDeveloperText[] =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Tests the same five callbacks as features_mode in the packages tab, but accepts a null provider.
// The two must agree: if this one fails, only the packages tab is shown, and that tab must then
// offer the switches and options itself.
bool has_feature_slots(const ModProvider *p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

// The failed-package banner: only for a provider that reports them. A
// package the provider names can be removed from here, as it is listed
// nowhere else.
void draw_failed_packages(LauncherModel *model, const ModProvider *p, const LauncherTheme &theme) {
    if (!p->failed_package_count || !p->failed_package_get) return;
    int n = p->failed_package_count(p->context);
    if (n <= 0) return;
    char title[96];
    // ImGui takes the header's id from the part after ###, so the header keeps its open state when
    // the number in the visible text changes.
    std::snprintf(title, sizeof title, n == 1 ? "%d mod package could not be loaded###mod_failed_packages"
                                              : "%d mod packages could not be loaded###mod_failed_packages",
                  n);
    if (ImGui::CollapsingHeader(str_or_empty(title), ImGuiTreeNodeFlags_DefaultOpen)) {
        mods_text(theme.text_dim, "These are not installed. Fix the manifest and restart, or run: vividi validate <path>");
        for (int i = 0; i < n; i++) {
            // Gives each row its own id scope; without it the Remove buttons and their dialogs
            // would share one id.
            ImGui::PushID(i);
            ModDiagnosticInfo info;
            std::memset(&info, 0, sizeof info);
            if (p->failed_package_get(p->context, i, &info)) {
                mods_terminate(info.message);
                mods_terminate(info.key);
                mods_terminate(info.related_package);
                // In these records related_package serves as both the id and the name to remove,
                // and related_feature is passed as the version. An empty one makes the dialog
                // leave the version out.
                mods_terminate(info.related_feature);
                mods_text_wrapped(theme.warn, info.message);
                if (info.key[0]) mods_text_wrapped(theme.text, info.key);
                // A broken package folder (not one version) comes with its name only.
                if (info.related_package[0] && p->remove)
                    mods_remove_button(model, p, info.related_package, info.related_feature, info.related_package);
            }
            ImGui::PopID();
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// The badge colour of a maturity level.
const LauncherColor &maturity_colour(const LauncherTheme &theme, int maturity) {
    // Level 2 gets the header colour and any other value the warning colour; the callers ask only
    // for levels 1 and 2.
    return maturity == 2 ? theme.header : theme.warn;
}

void draw_feature_row(LauncherModel *model, const LauncherTheme &theme, const ModFeatureEntry &entry) {
    const ModFeatureInfo &f = entry.info;
    // Package and feature id are pushed together because two packages may use the same feature id,
    // and the check box has the same name in each row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    // The box edits a local copy, and the entries are read anew each frame. A refused switch
    // therefore shows the old state again in the next frame, with the reason in status_text.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) mods_set_feature_enabled(model, &f, on);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? "Disable" : "Enable", str_or_empty(f.feature_name),
                          str_or_empty(f.description), f.status[0] ? "\n" : "", str_or_empty(f.status));
    ImGui::SameLine();
    if (f.needs_attention) {
        mods_text(theme.warn, "!");
        if (f.status[0]) ImGui::SetItemTooltip("%s", str_or_empty(f.status));
        ImGui::SameLine();
    }
    if (f.maturity == 1 || f.maturity == 2) {
        mods_text(maturity_colour(theme, f.maturity), f.maturity == 1 ? "EXP" : "DEV");
        ImGui::SetItemTooltip("%s\n%s", f.maturity == 1 ? "EXPERIMENTAL" : "DEVELOPER",
                              f.maturity == 1 ? kExperimentalText : kDeveloperText);
        ImGui::SameLine();
    }
    char text[320];
    // Two lines, the feature name above its package and version, such as "Name" over "Pack  1.2".
    // The package id stands in for an empty package name, and the gap is dropped when there is no
    // version.
    std::snprintf(text, sizeof text, "%s\n%s%s%s", f.feature_name, f.package_name[0] ? f.package_name : f.package_id,
                  f.version[0] ? "  " : "", f.version);
    if (ImGui::Selectable(str_or_empty(text), entry.index == model->mods_selected_feature, 0, ImVec2(0.0f, 44.0f)))
        model->mods_selected_feature = entry.index;
    ImGui::PopID();
    ImGui::PopID();
}

void draw_feature_list(LauncherModel *model, const LauncherTheme &theme, const std::vector<ModFeatureEntry> &kept,
                       bool any_applicable) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), true);
    size_t i = 0;
    // Each pass takes one run of equal groups: for A, A, B it draws 0 to 1, then 2. This relies on
    // the list being sorted by group; an unsorted list would repeat headers and their ids.
    while (i < kept.size()) {
        size_t end = i + 1;
        while (end < kept.size() && !std::strcmp(kept[end].info.group, kept[i].info.group)) end++;
        const char *group = kept[i].info.group;
        // The nameless group gets an id of its own, so it does not share its open state with a
        // group really called "General", although both show the same header.
        ImGui::PushID(group[0] ? group : "##general");
        // While a search is active, groups are forced open, so a match cannot stay concealed in a
        // collapsed one.
        if (model->mods_search[0]) ImGui::SetNextItemOpen(true);
        if (ImGui::CollapsingHeader(str_or_empty(group[0] ? group : "General"), ImGuiTreeNodeFlags_DefaultOpen))
            for (size_t k = i; k < end; k++) draw_feature_row(model, theme, kept[k]);
        ImGui::PopID();
        i = end;
    }
    // Tells a search without hits from a provider with nothing to offer, which is why the caller
    // passes any_applicable separately from the filtered list.
    if (kept.empty()) mods_text(theme.text_dim, any_applicable ? "No matching features." : "No mod features installed.");
    ImGui::EndChild();
}

void draw_feature_detail(LauncherModel *model, const LauncherTheme &theme, bool any_applicable) {
    const ModProvider *p = model->mod_provider;
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true);
    ModFeatureInfo f;
    std::memset(&f, 0, sizeof f);
    // The feature is read again because the toolbar or a row may have changed it in this frame.
    // Switching off a restricted feature, for example, makes it no longer editable, and the pane
    // then shows the hint. The caller has already checked that feature_get is set.
    if (!any_applicable || !p->feature_get(p->context, model->mods_selected_feature, &f) ||
        !mods_feature_editable(model, &f)) {
        mods_text(theme.text_dim, "Install or select a feature to configure it.");
        ImGui::EndChild();
        return;
    }
    mods_terminate_feature(&f);
    mods_text(theme.header, f.feature_name);
    if (model->quick_mods_card && p->set_quick_mod) {
        ImGui::SameLine();
        bool quick = f.quick_mods != 0;
        // The provider is called only when the box was clicked. The && skips it otherwise, so
        // drawing the pane changes nothing.
        if (ImGui::Checkbox("Show in Quick Mods", &quick) && !p->set_quick_mod(p->context, f.package_id, &f, quick))
            set_mod_error_text(model);
    }
    if (f.maturity == 1 || f.maturity == 2) {
        ImGui::SameLine();
        mods_text(maturity_colour(theme, f.maturity), f.maturity == 1 ? "EXPERIMENTAL" : "DEVELOPER");
    }
    if (f.group[0]) {
        ImGui::SameLine();
        mods_text(theme.text_dim, f.group);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme.text_dim));
    ImGui::Text("%s %s%s%s", "From", str_or_empty(f.package_name[0] ? f.package_name : f.package_id),
                f.version[0] ? " " : "", str_or_empty(f.version));
    ImGui::PopStyleColor();
    if (f.author[0]) draw_mod_authors_line(f.author, f.author_links, f.author_link_count, &theme);
    if (f.source_url[0]) {
        mods_text(theme.text_dim, "Source: ");
        // Zero spacing joins the link to the "Source: " text, which brings its own blank.
        ImGui::SameLine(0.0f, 0.0f);
        draw_mod_link(f.source_label[0] ? f.source_label : "Project page", f.source_url, &theme);
    }
    if (f.maturity == 1 || f.maturity == 2) {
        mods_text_wrapped(maturity_colour(theme, f.maturity), f.maturity == 1 ? kExperimentalText : kDeveloperText);
        ImGui::Spacing();
    }
    if (f.description[0]) mods_text_wrapped(theme.text, f.description);
    ImGui::Spacing();
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        mods_text(theme.accent, "3D camera controls");
        mods_text_wrapped(theme.text, f.enabled ? "This mod adds live camera input. Review the current right-stick "
                                                  "and keyboard bindings before playing."
                                                : "Enable this feature to expose its camera bindings on the "
                                                  "Controller page.");
        // The button exists only while the feature is enabled; a disabled one gets the text that
        // asks to enable it first.
        if (f.enabled && ImGui::Button("Review Camera Bindings")) launcher_open_controller_page(model, 0);
        ImGui::Spacing();
    }
    draw_mod_file_slots(model, &theme, &f);
    draw_mod_validation(model, &theme, &f);
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        // Starts empty, so ungrouped options at the top stand without a heading. The default
        // heading is used when an ungrouped option follows a grouped one.
        std::string previous;
        for (int i = 0; i < f.option_count; i++) {
            ModOptionInfo option;
            std::memset(&option, 0, sizeof option);
            // An option the provider cannot read is skipped and leaves previous as it was, so it
            // does not split a group.
            if (!p->feature_option_get(p->context, f.package_id, f.feature_id, i, &option)) continue;
            mods_terminate_option(&option);
            if (previous != option.group) {
                ImGui::Spacing();
                mods_text(theme.accent, option.group[0] ? option.group : "Configuration");
                ImGui::Separator();
                previous = option.group;
            }
            edit_mod_option(model, &f, &option);
        }
    }
    ImGui::EndChild();
}

}  // namespace

// --- Helpers shared by the mods_* files ---

const LauncherTheme &mods_theme(const LauncherTheme *theme) {
    // Filled on the first call without a theme and then reused. Being static, it outlives the
    // call, so the returned reference stays valid for callers that hold it through a frame.
    static LauncherTheme fallback;
    static bool ready = false;
    if (theme) return *theme;
    if (!ready) {
        launcher_theme_default(&fallback);
        ready = true;
    }
    return fallback;
}

void mods_text(const LauncherColor &colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(colour));
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopStyleColor();
}

void mods_text_wrapped(const LauncherColor &colour, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_color(colour));
    // A wrap position of 0 means the right edge of the window's content area, so the text follows
    // the pane's width.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(str_or_empty(text));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void mods_set_status(LauncherModel *model, const char *text) {
    if (!model) return;
    // A null text clears the line, and a longer one is cut to fit. The text must not point into
    // status_text itself, as snprintf does not allow overlapping buffers.
    std::snprintf(model->status_text, sizeof model->status_text, "%s", text ? text : "");
}

void mods_recheck_bios(LauncherModel *model) {
    // Callers run this after each change, so the conditions sit here: a system without a BIOS, or
    // a host with neither check callback, makes it do nothing.
    if (model && model->system_uses_bios && (model->bios_check_cb || model->bios_check_media_cb))
        launcher_verify_bios(model);
}

// Must run on each filled record before its texts are compared, searched or drawn; sorting and
// grouping use strcmp and would otherwise read past a field that has no end.
void mods_terminate_feature(ModFeatureInfo *f) {
    mods_terminate(f->feature_id);
    mods_terminate(f->package_id);
    mods_terminate(f->version);
    mods_terminate(f->package_name);
    mods_terminate(f->feature_name);
    mods_terminate(f->author);
    mods_terminate(f->description);
    mods_terminate(f->source_label);
    mods_terminate(f->source_url);
    mods_terminate(f->group);
    mods_terminate(f->status);
    // The count is limited to 0 to 8, so 12 becomes 8 and -1 becomes 0, before the author line
    // uses it as a loop bound.
    if (f->author_link_count < 0) f->author_link_count = 0;
    if (f->author_link_count > 8) f->author_link_count = 8;
    for (ModAuthorLink &link : f->author_links) {
        mods_terminate(link.name);
        mods_terminate(link.url);
    }
}

void mods_terminate_option(ModOptionInfo *o) {
    mods_terminate(o->id);
    mods_terminate(o->label);
    mods_terminate(o->description);
    mods_terminate(o->group);
    mods_terminate(o->value);
    mods_terminate(o->default_value);
}

bool mods_feature_editable(const LauncherModel *model, const ModFeatureInfo *feature) {
    if (!feature) return false;
    if (!feature->restricted) return true;
    const ModProvider *p = model ? model->mod_provider : nullptr;
    // A restricted feature can be touched only while it is enabled and no lobby is active, which
    // in effect allows just switching it off. Once off, it fails this test and leaves the list.
    // Without a provider, no lobby is assumed.
    return feature->enabled && !(p && p->lobby_mode);
}

bool mod_url_is_web(const char *url) {
    return url && (!strncasecmp(url, "http://", 7) || !strncasecmp(url, "https://", 8));
}

void draw_mod_link(const char *label, const char *url, const LauncherTheme *theme) {
    const LauncherTheme &t = mods_theme(theme);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme_color(t.accent));
    bool clicked = ImGui::TextLink(str_or_empty(label));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        // Another kind of address keeps its tooltip but gets no hand cursor, since a click on it
        // does nothing.
        if (mod_url_is_web(url)) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", str_or_empty(url));
    }
    // Manifest texts are outside input: only web addresses reach the opener.
    if (clicked && mod_url_is_web(url)) {
        std::string error;
        if (!launcher_open_url(url, &error)) std::fprintf(stderr, "[launcher] could not open %s: %s\n", url, error.c_str());
    }
}

void mods_request_install(LauncherModel *model) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p) return;
    // A null or empty extension falls back to the same default as the button label in
    // mods_install_label, so keep the two alike. The dialog filter is then "*.vividi".
    std::string extension = p->package_extension && *p->package_extension ? p->package_extension : ".vividi";
    std::string description = p->package_description && *p->package_description ? p->package_description
                                                                                   : "Morlisk mod package (.vividi)";
    // The callback holds the model pointer, so the model must outlive the request. It reads the
    // provider from the model again when the path arrives, and a null path leaves everything
    // unchanged, including the status line.
    request_open_file(model, "Install Mod Package", {"*" + extension}, description.c_str(), [model](const char *path) {
        if (!path) return;
        const ModProvider *provider = model->mod_provider;
        if (provider && provider->install && provider->install(provider->context, path))
            mods_set_status(model, "Package installed. Changes apply when you press PLAY.");
        else
            set_mod_error_text(model);
    });
}

// The install button's label, "Install %s" with the extension.
void mods_install_label(const ModProvider *p, char *out, size_t size) {
    std::snprintf(out, size, "Install %s", p->package_extension && *p->package_extension ? p->package_extension
                                                                                          : ".vividi");
}

// --- Shared operations ---

void set_mod_error_text(LauncherModel *model) {
    if (!model) return;
    const ModProvider *p = model->mod_provider;
    // Call this directly after the failed operation, because the provider reports its current
    // error and a later call may replace it. A null or empty answer gives the general failure
    // text.
    const char *text = p && p->error ? p->error(p->context) : nullptr;
    mods_set_status(model, text && *text ? text : kModOperationFailed);
}

std::string to_lower_copy(const std::string &text) {
    std::string out = text;
    // Only ASCII letters change, independent of the locale. The bytes of multi-byte UTF-8
    // characters lie outside A to Z and pass through whole, so accented letters match only in the
    // same case.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

bool mod_feature_matches(const char *search, const ModFeatureInfo *f) {
    if (!search || !*search) return true;
    if (!f) return false;
    std::string hay;
    for (const char *part : {f->feature_name, f->feature_id, f->group, f->author, f->description, f->package_name,
                             f->package_id, f->status}) {
        if (!hay.empty()) hay += ' ';
        hay.append(part, strnlen(part, 512));
    }
    // The maturity words join the searched text, so typing "exp" or "developer" finds features by
    // their badge. The leading space separates the word from the last field.
    if (f->maturity == 1) hay += " EXPERIMENTAL";
    if (f->maturity == 2) hay += " DEVELOPER";
    return to_lower_copy(hay).find(to_lower_copy(search)) != std::string::npos;
}

// Group comes first because the list finds its groups as runs of neighbours. The ids at the end
// give features of the same name a fixed order. strcmp sorts by byte, so the nameless group comes
// first and "Z" comes before "a".
bool mod_feature_less(const ModFeatureEntry &a, const ModFeatureEntry &b) {
    int c = std::strcmp(a.info.group, b.info.group);
    if (!c) c = std::strcmp(a.info.feature_name, b.info.feature_name);
    if (!c) c = std::strcmp(a.info.package_id, b.info.package_id);
    if (!c) c = std::strcmp(a.info.feature_id, b.info.feature_id);
    return c < 0;
}

bool mods_set_feature_enabled(LauncherModel *model, const ModFeatureInfo *feature, bool on) {
    if (!model) return false;
    const ModProvider *p = model->mod_provider;
    // The provider call stands last, so it is reached only when the media is ready and the feature
    // may be changed. A failed precondition and a refusal by the provider end the same way, with
    // an error text and false.
    if (!feature || !p || !p->feature_enable || !launcher_media_ready(model) || !mods_feature_editable(model, feature) ||
        !p->feature_enable(p->context, feature->package_id, feature->feature_id, on ? 1 : 0)) {
        set_mod_error_text(model);
        return false;
    }
    if (on) {
        // Only switching on can need files. The ids are copied first, so the request does not read
        // from the caller's record.
        std::string package = feature->package_id, id = feature->feature_id;
        request_missing_mod_files(model, package.c_str(), id.c_str(), 0);
    }
    mods_recheck_bios(model);
    return true;
}

bool mods_disable_all(LauncherModel *model) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return false;
    // A negative count becomes 0 here; cast to size_t it would ask for a huge vector.
    int n = std::max(0, p->feature_count(p->context));
    // All features are read before the first is switched, so a failed read ends the operation with
    // nothing changed. The snapshot also holds the ids needed to undo. It is not resized
    // afterwards, which keeps the pointers in switched valid.
    std::vector<ModFeatureInfo> snapshot((size_t)n);
    for (int i = 0; i < n; i++) {
        std::memset(&snapshot[i], 0, sizeof snapshot[i]);
        if (!p->feature_get(p->context, i, &snapshot[i])) {
            set_mod_error_text(model);
            return false;
        }
        mods_terminate_feature(&snapshot[i]);
    }
    std::vector<const ModFeatureInfo *> switched;
    for (const ModFeatureInfo &f : snapshot) {
        // Features already off are left out so that an undo does not switch them on. Restricted
        // ones are left alone during a lobby.
        if (!f.enabled || (f.restricted && p->lobby_mode)) continue;
        if (p->feature_enable(p->context, f.package_id, f.feature_id, 0)) {
            switched.push_back(&f);
            continue;
        }
        set_mod_error_text(model);
        // The message of the refused call is saved before the undo and put back after it. The
        // separate copy also keeps mods_set_status from reading the buffer it writes.
        std::string kept = model->status_text;
        // Undoes in reverse order: if A and B were switched off and C refuses, B is enabled again
        // first, then A.
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->context, (*it)->package_id, (*it)->feature_id, 1);
        mods_set_status(model, kept.c_str());
        return false;
    }
    mods_recheck_bios(model);
    // Set after the BIOS check, so this is the message that remains on the line.
    mods_set_status(model, "All mod features disabled. Changes apply on PLAY.");
    return true;
}

void draw_mod_validation(LauncherModel *model, const LauncherTheme *theme, const ModFeatureInfo *f) {
    if (!model || !f) return;
    const LauncherTheme &t = mods_theme(theme);
    // The status is shown even for a provider without diagnostics; the checks below end only the
    // Validation part.
    if (f->status[0]) {
        ImGui::Spacing();
        mods_text_wrapped(f->needs_attention ? t.warn : t.text_dim, f->status);
    }
    const ModProvider *p = model->mod_provider;
    if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
    int n = p->diagnostic_count(p->context, f->package_id, f->feature_id);
    if (n < 1) return;
    ImGui::Spacing();
    mods_text(t.accent, "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; i++) {
        ImGui::PushID(i);
        ModDiagnosticInfo d;
        std::memset(&d, 0, sizeof d);
        if (p->diagnostic_get(p->context, f->package_id, f->feature_id, i, &d)) {
            mods_terminate(d.key);
            mods_terminate(d.message);
            mods_terminate(d.related_package);
            mods_terminate(d.related_feature);
            // Only severity 2 gets the warning colour; other levels are dimmed.
            mods_text_wrapped(d.severity == 2 ? t.warn : t.text_dim, d.message);
            ImGui::PushStyleColor(ImGuiCol_Text, theme_color(t.text_dim));
            if (d.key[0]) ImGui::TextWrapped("Resource: %s", str_or_empty(d.key));
            if (d.related_feature[0])
                ImGui::TextWrapped("Also involved: %s%s%s", str_or_empty(d.related_package),
                                   d.related_package[0] ? " / " : "", str_or_empty(d.related_feature));
            ImGui::PopStyleColor();
        }
        ImGui::PopID();
    }
}

void draw_mod_authors_line(const char *author, const ModAuthorLink *links, int link_count, const LauncherTheme *theme) {
    if (!author || !*author) return;
    const LauncherTheme &t = mods_theme(theme);
    std::string text = author;
    mods_text(t.text_dim, "by: ");
    ImGui::SameLine(0.0f, 0.0f);
    // Without links the count is 0, the loop is skipped and the whole author text is drawn plain.
    // The upper limit of 8 is repeated here for callers whose count was not limited before.
    int count = links ? std::min(link_count, 8) : 0;
    size_t pos = 0;
    // Each pass draws the nearest linked name at or after pos. For "ab, cd" with links for both,
    // it draws ab at 0, then the plain ", " from 2, then cd at 4, and returns at 6. Names that are
    // empty or lack an address are skipped, so pos grows in each pass and the loop ends.
    while (count > 0) {
        int best = -1;
        size_t best_at = std::string::npos;
        for (int k = 0; k < count; k++) {
            if (!links[k].name[0] || !links[k].url[0]) continue;
            size_t at = text.find(std::string(links[k].name, strnlen(links[k].name, sizeof links[k].name)), pos);
            // A name that is not found gives npos, which is never below best_at, so best stays -1
            // when no name is left. At equal positions the earlier link wins.
            if (at < best_at) {
                best_at = at;
                best = k;
            }
        }
        if (best < 0) break;
        if (best_at > pos) {
            mods_text(t.text_dim, text.substr(pos, best_at - pos).c_str());
            ImGui::SameLine(0.0f, 0.0f);
        }
        std::string name(links[best].name, strnlen(links[best].name, sizeof links[best].name));
        std::string url(links[best].url, strnlen(links[best].url, sizeof links[best].url));
        ImGui::PushID(best);
        draw_mod_link(name.c_str(), url.c_str(), &t);
        ImGui::PopID();
        pos = best_at + name.size();
        // Returns before SameLine when the text is used up; otherwise the next item of the caller
        // would land on this row.
        if (pos >= text.size()) return;
        ImGui::SameLine(0.0f, 0.0f);
    }
    mods_text(t.text_dim, text.c_str() + pos);
}

void draw_mod_features_tab(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    const ModProvider *p = model->mod_provider;
    if (!has_feature_slots(p)) return;
    const LauncherTheme &t = mods_theme(theme);
    int count = p->feature_count(p->context);

    char label[96];
    mods_install_label(p, label, sizeof label);
    if (ImGui::Button(str_or_empty(label))) mods_request_install(model);
    ImGui::SameLine();
    if (ImGui::Button("Disable all")) mods_disable_all(model);
    ImGui::SetItemTooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    emoji_input_text("##mod_search", "Search features, groups, packages...", model->mods_search,
                     sizeof model->mods_search);
    if (model->status_text[0]) mods_text_wrapped(t.warn, model->status_text);
    ImGui::Spacing();

    // Pulls the index back into range after the list shrank: with 3 features, 5 becomes 2.
    if (count < 1) model->mods_selected_feature = 0;
    else if (model->mods_selected_feature >= count) model->mods_selected_feature = count - 1;
    // Kept between frames so that a frame allocates nothing once warm.
    static std::vector<ModFeatureEntry> kept;
    kept.clear();
    int first_applicable = -1;
    bool selected_applicable = false;
    ModFeatureEntry entry;
    for (int i = 0; i < count; i++) {
        std::memset(&entry, 0, sizeof entry);
        entry.index = i;
        if (!p->feature_get(p->context, i, &entry.info)) continue;
        mods_terminate_feature(&entry.info);
        if (!mods_feature_editable(model, &entry.info)) continue;
        if (first_applicable < 0) first_applicable = i;
        // Noted before the search filter, so the selected feature stays in the detail pane even
        // when the search removes its row from the list.
        if (i == model->mods_selected_feature) selected_applicable = true;
        if (mod_feature_matches(model->mods_search, &entry.info)) kept.push_back(entry);
    }
    std::stable_sort(kept.begin(), kept.end(), mod_feature_less);
    // Only a selection that no longer applies is replaced, by the top row of the sorted list if
    // there is one. If index 0 is in group Z and index 3 in group A, this picks 3, not 0.
    if (!selected_applicable && first_applicable >= 0)
        model->mods_selected_feature = kept.empty() ? first_applicable : kept.front().index;

    draw_feature_list(model, t, kept, first_applicable >= 0);
    ImGui::SameLine();
    // Drawn after the list, so a row clicked in this frame already decides what the pane shows.
    draw_feature_detail(model, t, first_applicable >= 0);
}

void draw_mods_page(LauncherModel *model, const LauncherTheme *theme) {
    if (!model) return;
    const ModProvider *p = model->mod_provider;
    // The patch block needs no mod provider, so it comes before the provider check; the gap below
    // it is added only when more of the page follows.
    if (model->rom_patch_offered) {
        draw_rom_patch_block(model, theme);
        if (p) ImGui::Dummy(ImVec2(0.0f, 8.0f));
    }
    if (!p) return;
    const LauncherTheme &t = mods_theme(theme);
    draw_failed_packages(model, p, t);
    if (has_feature_slots(p)) {
        if (ImGui::RadioButton("Features", model->mods_tab == 0)) model->mods_tab = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", model->mods_tab == 1)) model->mods_tab = 1;
        ImGui::Spacing();
    } else {
        // Stored in the model, so a Features choice left from another provider cannot lead to a
        // tab that would draw nothing.
        model->mods_tab = 1;
    }
    if (model->mods_tab == 1) draw_mod_packages_tab(model, theme);
    else draw_mod_features_tab(model, theme);
}
