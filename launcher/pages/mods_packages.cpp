// The "Installed packages" tab: the package list with search, and the
// selected package's details, version roll-back and removal. With a
// provider that has no features it also switches whole packages and edits
// their options.
#include "launcher/pages/mods_pages.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"
#include "launcher/pages/widgets.h"

namespace {

// All five feature callbacks must be set. When they are, features carry the switches and options,
// so the packages tab leaves out its Enabled check box and option rows; with one missing, the
// package is switched and configured here as a whole.
bool features_mode(const ModProvider *p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable && p->feature_set_option;
}

// Runs right after each successful package_get, before a text of the record is read, because the
// comparisons, searches and formatting below rely on a terminating zero.
void terminate_package(ModPackageInfo *k) {
    mods_terminate(k->id);
    mods_terminate(k->version);
    mods_terminate(k->name);
    mods_terminate(k->author);
    mods_terminate(k->description);
    mods_terminate(k->license);
    mods_terminate(k->source_label);
    mods_terminate(k->source_url);
    mods_terminate(k->status);
    // Keeps the link count within 0 to 8 for the author line: -3 becomes 0 and 12 becomes 8. The
    // loop below goes over the whole array whatever the count says, so unused entries end properly
    // too.
    if (k->author_link_count < 0) k->author_link_count = 0;
    if (k->author_link_count > 8) k->author_link_count = 8;
    for (ModAuthorLink &link : k->author_links) {
        mods_terminate(link.name);
        mods_terminate(link.url);
    }
}

// Package ids whose every listed feature is restricted: hidden in a lobby.
std::vector<std::string> lobby_hidden_packages(const ModProvider *p) {
    std::vector<std::string> hidden;
    // Outside a lobby, or when features cannot be listed, the list stays empty and usable()
    // accepts each package.
    if (!p->lobby_mode || !p->feature_count || !p->feature_get) return hidden;
    struct Tally {
        std::string id;
        int owned = 0, restricted = 0;
    };
    // One tally per package id, in order of first appearance. A package that lists no feature gets
    // no tally and therefore stays visible.
    std::vector<Tally> tallies;
    int n = p->feature_count(p->context);
    ModFeatureInfo f;
    for (int i = 0; i < n; i++) {
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->context, i, &f)) continue;
        mods_terminate(f.package_id);
        // Points into tallies and is used only within this pass, since a later push_back may move
        // the elements.
        Tally *t = nullptr;
        for (Tally &x : tallies)
            if (x.id == f.package_id) t = &x;
        if (!t) {
            tallies.push_back(Tally{f.package_id});
            t = &tallies.back();
        }
        t->owned++;
        t->restricted += f.restricted != 0;
    }
    // A package with 2 features, both restricted, is hidden; with 1 of 2 restricted it stays,
    // because the other feature can still be used in the lobby.
    for (const Tally &t : tallies)
        if (t.owned > 0 && t.restricted == t.owned) hidden.push_back(t.id);
    return hidden;
}

bool usable(const std::vector<std::string> &hidden, const char *id) {
    for (const std::string &h : hidden)
        if (h == id) return false;
    return true;
}

void draw_version_combo(LauncherModel *model, const ModProvider *p, const ModPackageInfo &k) {
    if (!p->version_count || !p->version_get || !p->select) return;
    int n = p->version_count(p->context, k.id);
    // With a single installed version there is nothing to choose, so the combo is left out.
    if (n <= 1) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170.0f);
    if (ImGui::BeginCombo("##mod_version", str_or_empty(k.version))) {
        for (int i = 0; i < n; i++) {
            ModVersionInfo v;
            // Zeroed before the call so that a field the provider leaves alone reads as empty text
            // or 0. The other record reads here do the same.
            std::memset(&v, 0, sizeof v);
            if (!p->version_get(p->context, k.id, i, &v)) continue;
            mods_terminate(v.version);
            ImGui::PushID(i);
            // The provider is asked only on a click, as the && stops at an unclicked row. The
            // error text is fetched straight after a refusal, while it still belongs to this call.
            if (ImGui::Selectable(str_or_empty(v.version), v.selected != 0) && !p->select(p->context, k.id, v.version))
                set_mod_error_text(model);
            if (v.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SetItemTooltip("Select an installed version (rollback)");
}

void draw_remove(LauncherModel *model, const ModProvider *p, const ModPackageInfo &k) {
    if (!k.removable) return;
    ImGui::SameLine();
    // Later packages may move down one index after a removal, so the selection steps back: 3
    // becomes 2, and 0 stays 0. If the new index is not usable, the next list pass moves it to the
    // first usable package.
    if (mods_remove_button(model, p, k.id, k.version, k.name) && model->mods_selected_package > 0)
        model->mods_selected_package--;
}

// The package's own options, for a provider without features.
void draw_package_options(LauncherModel *model, const ModProvider *p, const ModPackageInfo &k,
                          const LauncherTheme &theme) {
    if (!p->option_get) return;
    std::string previous;
    for (int i = 0; i < k.option_count; i++) {
        ModOptionInfo o;
        std::memset(&o, 0, sizeof o);
        if (!p->option_get(p->context, k.id, i, &o)) continue;
        mods_terminate_option(&o);
        if (model->mods_search[0]) {
            // Reuses the package matcher on a copy with the option's label as name and its
            // description and group as description. The id and author remain those of the package,
            // so a search that hits one of them keeps all its options shown.
            ModPackageInfo copy = k;
            std::snprintf(copy.name, sizeof copy.name, "%s", o.label);
            // snprintf returns the length the full text would need, so a result at or above the
            // field size means that the joined text was cut.
            int joined = std::snprintf(copy.description, sizeof copy.description, "%s %s", o.description, o.group);
            bool shown = mod_package_matches(model->mods_search, &copy);
            // A description that fills the record cuts the group off: the
            // group is then searched on its own.
            if (!shown && joined >= (int)sizeof copy.description) {
                std::snprintf(copy.description, sizeof copy.description, "%s", o.group);
                shown = mod_package_matches(model->mods_search, &copy);
            }
            if (!shown) continue;
        }
        // Groups are not sorted or gathered: a heading appears wherever the group differs from the
        // last option shown, so the order A, B, A gives A two headings. Options dropped by the
        // search do not count as previous.
        if (previous != o.group) {
            ImGui::Spacing();
            mods_text(theme.accent, o.group[0] ? o.group : "General");
            ImGui::Separator();
            previous = o.group;
        }
        // The editors use fixed names such as ##integer and keep their edit state by item id, so
        // this pushed id is what stops two options from sharing a field or its state.
        ImGui::PushID(o.id);
        // The editor overwrites this working copy, while o.value keeps the stored text.
        char value[128];
        std::snprintf(value, sizeof value, "%s", o.value);
        ModChoiceSource choice = [&](int j, ModChoiceInfo *c) {
            return p->choice_get && p->choice_get(p->context, k.id, o.id, j, c) != 0;
        };
        bool written = mods_option_editor(&o, choice, value, sizeof value);
        // Must directly follow the editor, because IsItemHovered asks about the last item drawn.
        mods_option_tooltip(ImGui::IsItemHovered(), o.description);
        if (written) {
            if (!p->set_option || !p->set_option(p->context, k.id, o.id, value)) set_mod_error_text(model);
            mods_recheck_bios(model);
        }
        ImGui::PopID();
    }
}

void draw_package_detail(LauncherModel *model, const ModProvider *p, const LauncherTheme &theme,
                         const std::vector<std::string> &hidden, bool any_usable) {
    ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true);
    ModPackageInfo k;
    std::memset(&k, 0, sizeof k);
    // The record is read again by index instead of being passed from the list, so a row clicked
    // earlier in this frame shows its details at once. Without a usable package the index is not
    // looked up at all.
    bool filled = any_usable && p->package_get(p->context, model->mods_selected_package, &k);
    if (filled) terminate_package(&k);
    if (!filled || !usable(hidden, k.id)) {
        mods_text(theme.text_dim, "Install or select a package to configure it.");
        // BeginChild needs its EndChild on this early way out as well.
        ImGui::EndChild();
        return;
    }
    bool features = features_mode(p);
    mods_text(theme.header, k.name);
    ImGui::SameLine();
    mods_text(theme.text_dim, k.version);
    if (k.author[0]) draw_mod_authors_line(k.author, k.author_links, k.author_link_count, &theme);
    if (k.description[0]) mods_text_wrapped(theme.text, k.description);
    if (k.source_url[0]) {
        mods_text(theme.text_dim, "Source: ");
        ImGui::SameLine(0.0f, 0.0f);
        draw_mod_link(k.source_label[0] ? k.source_label : "Project page", k.source_url, &theme);
    }
    if (k.license[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_color(theme.text_dim));
        ImGui::Text("License: %s", str_or_empty(k.license));
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    if (!features) {
        // A local copy for the check box: the box shows the provider's state again in the next
        // frame, so a refused switch falls back by itself.
        bool on = k.enabled != 0;
        if (ImGui::Checkbox("Enabled", &on)) {
            if (!p->enable || !p->enable(p->context, k.id, on ? 1 : 0)) set_mod_error_text(model);
            mods_recheck_bios(model);
        }
    }
    // Both helpers begin with SameLine, which puts the version combo and the Remove button on the
    // current row.
    draw_version_combo(model, p, k);
    draw_remove(model, p, k);
    ImGui::Separator();
    if (!features) draw_package_options(model, p, k, theme);
    ImGui::EndChild();
}

}  // namespace

// Has to be called in each frame while the dialog is open, under the same pushed ids, since the
// popup is found by its name within the id stack. It returns true only in the frame in which the
// provider confirms the removal.
bool mods_remove_button(LauncherModel *model, const ModProvider *p, const char *id, const char *version,
                        const char *name) {
    if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // A fixed wrap width is needed because the dialog sizes itself to its content; at a font size
    // of 16 the text wraps at 448.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    // A broken package folder is removed whole and has no version to name.
    if (version && version[0])
        ImGui::TextWrapped("Remove %s %s from this installation?", str_or_empty(name), str_or_empty(version));
    else
        ImGui::TextWrapped("Remove %s from this installation?", str_or_empty(name));
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Cancel", ImVec2(110.0f, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    bool removed = false;
    if (ImGui::Button("Remove", ImVec2(110.0f, 0.0f))) {
        // A missing remove callback counts as a refusal. The dialog closes either way, and the
        // reason is left in status_text.
        removed = p->remove && p->remove(p->context, id, version);
        if (!removed) set_mod_error_text(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return removed;
}

bool mod_package_matches(const char *search, const ModPackageInfo *k) {
    // An empty search matches even a null package; a real search never does.
    if (!search || !*search) return true;
    if (!k) return false;
    std::string hay;
    for (const char *part : {k->name, k->id, k->author, k->description}) {
        // The space keeps the end of one field from running into the start of the next and forming
        // a false match.
        if (!hay.empty()) hay += ' ';
        hay.append(part, strnlen(part, 512));
    }
    // The search is one phrase, not separate words: "red car" needs exactly that run of
    // characters, in any ASCII letter case.
    return to_lower_copy(hay).find(to_lower_copy(search)) != std::string::npos;
}

void draw_mod_packages_tab(LauncherModel *model, const LauncherTheme *theme) {
    const ModProvider *p = model ? model->mod_provider : nullptr;
    if (!p || !p->package_count || !p->package_get) return;
    const LauncherTheme &t = mods_theme(theme);
    bool features = features_mode(p);

    char label[96];
    mods_install_label(p, label, sizeof label);
    if (ImGui::Button(str_or_empty(label))) mods_request_install(model);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.0f);
    emoji_input_text("##mod_search", "Search mods and options...", model->mods_search, sizeof model->mods_search);
    if (model->status_text[0]) {
        ImGui::SameLine();
        mods_text(t.warn, model->status_text);
    }
    ImGui::Spacing();

    std::vector<std::string> hidden = lobby_hidden_packages(p);
    ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), true);
    int count = p->package_count(p->context);
    if (count < 1) mods_text(t.text_dim, "No matching packages.");
    // Usable packages are tracked before the search filter, so typing a search narrows the list
    // without moving the selection.
    int first_usable = -1;
    bool selected_usable = false, listed = false;
    ModPackageInfo k;
    for (int i = 0; i < count; i++) {
        std::memset(&k, 0, sizeof k);
        if (!p->package_get(p->context, i, &k)) continue;
        terminate_package(&k);
        if (!usable(hidden, k.id)) continue;
        if (first_usable < 0) first_usable = i;
        if (i == model->mods_selected_package) selected_usable = true;
        if (!mod_package_matches(model->mods_search, &k)) continue;
        listed = true;
        ImGui::PushID(i);
        char text[196];
        if (features) std::snprintf(text, sizeof text, "%s\n%s", k.name, k.version);
        else std::snprintf(text, sizeof text, "%s\n%s  %s", k.name, k.version, k.enabled ? "[enabled]" : "[disabled]");
        if (ImGui::Selectable(str_or_empty(text), i == model->mods_selected_package, 0, ImVec2(0.0f, 52.0f)))
            model->mods_selected_package = i;
        if (k.needs_attention) mods_text(t.warn, k.status);
        ImGui::PopID();
    }
    // Covers packages that exist but are all filtered out, hidden or unreadable; the check on
    // count avoids showing the text twice when there are none.
    if (count >= 1 && !listed) mods_text(t.text_dim, "No matching packages.");
    // Repairs a selection that points at a hidden, unreadable or removed package. With 0 and 1
    // hidden and 0 selected, it moves to 2. This has to come before the detail pane, which reads
    // the index.
    if (!selected_usable && first_usable >= 0) model->mods_selected_package = first_usable;
    ImGui::EndChild();
    ImGui::SameLine();
    draw_package_detail(model, p, t, hidden, first_usable >= 0);
}
