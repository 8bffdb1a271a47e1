// Mod option rows: a check box, a choice combo, an integer field with step
// buttons or a text field, all holding the value as text the way the mods
// keep it. The integer editor clamps and snaps before it commits; the text
// editor sends when its field loses focus. Values are checked by the provider.
#include "launcher/pages/mods_pages.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "launcher/core/emoji_field.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/mods_internal.h"

namespace {

// Edit state of one integer field, by its ImGui item id (which carries
// the caller's pushed ids): the value being edited and the stored value
// text it was loaded from.
struct IntegerEdit {
    int64_t value = 0;
    std::string loaded_from;
    bool loaded = false;
};
std::unordered_map<ImGuiID, IntegerEdit> g_integer_edits;

// Edit buffer of one text field while it is being edited; a field that is
// not being edited shows its stored value.
struct TextEdit {
    char buffer[128] = "";
    bool editing = false;
};
std::unordered_map<ImGuiID, TextEdit> g_text_edits;

// Base-10 signed 64-bit value of the text; fallback on a range error or
// trailing characters (an empty text is 0).
int64_t parse_option_integer(const char *text, int64_t fallback) {
    if (!text || !*text) return 0;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || *end) return fallback;
    return (int64_t)v;
}

// The item id a field will get. ImGui::GetID would also mark the id alive,
// which hides an active field from the group that InputScalar wraps it in.
ImGuiID field_id(const char *name) { return ImGui::GetCurrentWindow()->GetIDNoKeepAlive(name); }

void row_label(const char *label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(str_or_empty(label));
    ImGui::SameLine(260.0f);
    ImGui::SetNextItemWidth(230.0f);
}

// The choice combo: preview is the first choice whose value equals the
// current one (its label, or its value when the label is empty), else the
// raw value.
bool choice_editor(const ModOptionInfo *o, const ModChoiceSource &choice, char *value, size_t size) {
    int count = (int)(int32_t)(uint32_t)((uint64_t)o->choice_count & 0xFFFFFFFFu);
    row_label(o->label);
    std::string preview = value;
    ModChoiceInfo c;
    for (int j = 0; j < count; j++) {
        std::memset(&c, 0, sizeof c);
        if (!choice(j, &c)) continue;
        mods_terminate(c.value);
        mods_terminate(c.label);
        if (!std::strcmp(c.value, value)) {
            preview = c.label[0] ? c.label : c.value;
            break;
        }
    }
    bool written = false;
    if (ImGui::BeginCombo("##choice", str_or_empty(preview.c_str()))) {
        for (int j = 0; j < count; j++) {
            std::memset(&c, 0, sizeof c);
            if (!choice(j, &c)) continue;
            mods_terminate(c.value);
            mods_terminate(c.label);
            bool selected = !std::strcmp(c.value, value);
            ImGui::PushID(j);
            if (ImGui::Selectable(str_or_empty(c.label), selected)) {
                std::snprintf(value, size, "%s", c.value);
                written = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return written;
}

}  // namespace

bool mods_option_editor(const ModOptionInfo *o, const ModChoiceSource &choice, char *value, size_t size) {
    int type = (int)(int32_t)(uint32_t)((uint64_t)o->type & 0xFFFFFFFFu);
    switch (type) {
    case 0: {
        bool ticked = !std::strcmp(value, "true");
        if (!ImGui::Checkbox(str_or_empty(o->label), &ticked)) return false;
        std::snprintf(value, size, "%s", ticked ? "true" : "false");
        return true;
    }
    case 1: return choice_editor(o, choice, value, size);
    case 3: return edit_mod_option_text(o, value, size);
    default: return edit_mod_option_integer(o, value, size);
    }
}

void mods_option_tooltip(bool hovered, const char *description) {
    if (!hovered || !description || !*description) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(str_or_empty(description));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

int64_t mod_option_snap(int64_t value, int64_t min, int64_t max, int64_t step) {
    if (step < 1) step = 1;
    if (value > max) value = max;
    if (value < min) value = min;
    // The distance from the minimum can exceed INT64_MAX on a wide range,
    // so the grid offset is taken in unsigned arithmetic.
    uint64_t offset = ((uint64_t)value - (uint64_t)min) % (uint64_t)step;
    return (int64_t)((uint64_t)value - offset);
}

bool edit_mod_option_integer(const ModOptionInfo *o, char *out, size_t size) {
    if (!o || !out || !size) return false;
    row_label(o->label);
    int64_t parsed = parse_option_integer(o->value, o->min);
    IntegerEdit &edit = g_integer_edits[field_id("##integer")];
    if (!edit.loaded || edit.loaded_from != o->value) {
        edit.value = parsed > o->max ? o->max : parsed;
        if (edit.value < o->min) edit.value = o->min;
        edit.loaded_from = o->value;
        edit.loaded = true;
    }
    int64_t step = o->step < 1 ? 1 : o->step;
    bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, &step, nullptr);
    bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit) return false;
    edit.value = mod_option_snap(edit.value, o->min, o->max, o->step);
    std::snprintf(out, size, "%lld", (long long)edit.value);
    edit.loaded_from = out;
    return true;
}

bool edit_mod_option_text(const ModOptionInfo *o, char *out, size_t size) {
    if (!o || !out || !size) return false;
    row_label(o->label);
    TextEdit &edit = g_text_edits[field_id("##text")];
    if (!edit.editing) std::snprintf(edit.buffer, sizeof edit.buffer, "%s", o->value);
    emoji_input_text("##text", nullptr, edit.buffer, sizeof edit.buffer);
    if (ImGui::IsItemActivated()) edit.editing = true;
    bool written = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(out, size, "%s", edit.buffer);
        written = true;
    }
    if (ImGui::IsItemDeactivated()) edit.editing = false;
    return written;
}

void edit_mod_option(LauncherModel *model, const ModFeatureInfo *feature, const ModOptionInfo *option) {
    if (!model || !feature || !option) return;
    const ModProvider *p = model->mod_provider;
    ImGui::PushID(option->id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", option->value);
    // The high half of choice_count locks the option.
    bool locked = ((uint64_t)option->choice_count >> 32) != 0;
    if (locked) ImGui::BeginDisabled();
    ModChoiceSource choice = [&](int j, ModChoiceInfo *c) {
        return p && p->feature_choice_get &&
               p->feature_choice_get(p->context, feature->package_id, feature->feature_id, option->id, j, c) != 0;
    };
    bool written = mods_option_editor(option, choice, value, sizeof value);
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (locked) ImGui::EndDisabled();
    mods_option_tooltip(hovered, option->description);
    if (written && !locked) {
        if (!p || !p->feature_set_option ||
            !p->feature_set_option(p->context, feature->package_id, feature->feature_id, option->id, value))
            set_mod_error_text(model);
        mods_recheck_bios(model);
    }
    ImGui::PopID();
}
