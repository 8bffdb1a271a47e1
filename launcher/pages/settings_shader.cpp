// The "Shader" row of the display panel: a combo over the presets found
// under assets/shaders (rescanned while the row is visible, so new files
// appear at once), "Browse" for any .glsl or .glslp file, "Folder" to open
// the presets folder in the file manager, and "Clear".
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/core/file_requests.h"
#include "launcher/core/imgui_compat.h"
#include "launcher/core/open_folder.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/settings.h"
#include "launcher/pages/widgets.h"

namespace fs = std::filesystem;

std::vector<ShaderPreset> shader_presets;

namespace {

const fs::path &shader_root() {
    static const fs::path root = fs::path(ui_resolve_asset_path("assets/shaders"));
    return root;
}

// A file's identity: two paths name the same file when both exist and the
// file system reports the same device and inode for them.
struct FileId {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool same(const FileId &o) const { return valid && o.valid && device == o.device && inode == o.inode; }
};

FileId file_id(const std::string &path) {
    FileId id;
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        id.valid = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// The stored path taken as it stands and resolved against the executable's
// folder, looked up once per row draw.
struct CurrentShader {
    bool set = false;
    FileId direct, resolved;
};

CurrentShader current_shader(const char *current) {
    CurrentShader c;
    if (!current || !*current) return c;
    c.set = true;
    c.direct = file_id(current);
    c.resolved = file_id(ui_resolve_asset_path(current));
    return c;
}

bool preset_matches(const ShaderPreset &preset, const CurrentShader &current) {
    if (!current.set) return false;
    FileId id = file_id(preset.path);
    return id.same(current.direct) || id.same(current.resolved);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The path to store for a chosen preset: below "assets/shaders" for the
// SNES profile, else relative to the working folder; the preset's own path
// when either side cannot be made canonical.
std::string stored_preset_path(const LauncherModel *model, const ShaderPreset &preset) {
    bool snes = model->system_display_name && !std::strcmp(model->system_display_name, "SUPER NINTENDO");
    std::error_code ec;
    fs::path base = snes ? shader_root() : fs::current_path(ec);
    if (ec) return preset.path;
    fs::path canonical_preset = fs::weakly_canonical(fs::path(preset.path), ec);
    if (ec) return preset.path;
    fs::path canonical_base = fs::weakly_canonical(base, ec);
    if (ec) return preset.path;
    fs::path relative = canonical_preset.lexically_relative(canonical_base);
    return (snes ? fs::path("assets/shaders") / relative : relative).generic_string();
}

}  // namespace

bool is_shader_file(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return ext == ".glsl" || ext == ".glslp";
}

bool path_has_hidden_component(const std::string &path) {
    for (const fs::path &element : fs::path(path)) {
        std::string text = element.string();
        if (!text.empty() && (text[0] == '_' || text[0] == '.')) return true;
    }
    return false;
}

std::string shader_display_name(const std::string &relative_path) {
    fs::path p = fs::path(relative_path);
    std::string last = p.filename().string();
    size_t dot = last.rfind('.');
    if (last != "." && last != ".." && dot != std::string::npos && dot != 0) p.replace_filename(fs::path(last.substr(0, dot)));
    std::string name = p.generic_string();
    for (char &c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    for (size_t i = 0; i < name.size(); i++)
        if ((i == 0 || is_space(name[i - 1])) && name[i] >= 'a' && name[i] <= 'z') name[i] = (char)(name[i] - 'a' + 'A');
    return name;
}

void scan_shader_presets() {
    shader_presets.clear();
    const fs::path &root = shader_root();
    std::error_code ec;
    if (!fs::exists(root, ec) || ec) return;
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (!ec) {
        fs::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || entry_ec) continue;
            std::string path = it->path().generic_string();
            if (!is_shader_file(path)) continue;
            // The walk does not enter linked folders, so below the root only
            // a linked file can lead elsewhere: other entries are the
            // canonical root joined with their place under it.
            std::string relative;
            if (it->is_symlink(entry_ec) || entry_ec) {
                entry_ec.clear();
                fs::path canonical = fs::weakly_canonical(it->path(), entry_ec);
                if (entry_ec) continue;
                relative = canonical.lexically_relative(canonical_root).generic_string();
            } else {
                relative = it->path().lexically_relative(root).generic_string();
            }
            if (relative.empty() || path_has_hidden_component(relative)) continue;
            shader_presets.push_back({shader_display_name(relative), path});
        }
    }
    std::sort(shader_presets.begin(), shader_presets.end(),
              [](const ShaderPreset &a, const ShaderPreset &b) { return a.display_name < b.display_name; });
}

bool shader_path_matches(const ShaderPreset &preset, const char *current) {
    return preset_matches(preset, current_shader(current));
}

void draw_shader_preset_row(LauncherModel *model, const LauncherTheme *theme, float label_width) {
    if (!model || !model->shader_presets_offered) return;
    const char *shader = model->settings.Shader;
    float label_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_color(theme->text_dim), "Shader");
    if (label_width > 0.0f) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorPosX(label_x + label_width);
    } else {
        ImGui::SameLine(0.0f, theme->gap);
    }
    // The buttons' labels keep a small inner margin, so that they fit the
    // buttons' usual widths; a button is wider only where its label needs
    // it (a larger font). The buttons follow the combo on its line while it
    // keeps its least width there; in a narrower window they take the line
    // below, under the combo, which then has the row to itself, so neither
    // is cut.
    const ImVec2 padding(std::min(ImGui::GetStyle().FramePadding.x, theme->gap_small), ImGui::GetStyle().FramePadding.y);
    auto button_width = [&](const char *label, float least) {
        return std::max(least, ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * padding.x);
    };
    const float browse_w = button_width("Browse##shader", 78.0f), folder_w = button_width("Folder", 72.0f),
                clear_w = button_width("Clear##shader", 64.0f);
    const float buttons = browse_w + folder_w + clear_w + 3.0f * theme->gap_small;
    const float room = ImGui::GetContentRegionAvail().x;
    const bool one_line = room - buttons >= 120.0f;
    const float combo_x = ImGui::GetCursorPosX();
    float width = std::max(120.0f, one_line ? room - buttons : room);

    scan_shader_presets();
    CurrentShader current = current_shader(shader);
    std::string preview = *shader ? "Custom" : "None";
    for (const ShaderPreset &preset : shader_presets)
        if (preset_matches(preset, current)) {
            preview = preset.display_name;
            break;
        }
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##shader_preset", str_or_empty(preview.c_str()))) {
        scan_shader_presets();
        if (ImGui::Selectable("None", !*shader)) launcher_clear_shader_path(model);
        for (size_t i = 0; i < shader_presets.size(); i++) {
            const ShaderPreset &preset = shader_presets[i];
            ImGui::PushID((int)i);
            if (ImGui::Selectable(str_or_empty(preset.display_name.c_str()), preset_matches(preset, current)))
                launcher_set_shader_path(model, stored_preset_path(model, preset).c_str());
            if (ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal))
                ImGui::SetTooltip("%s", str_or_empty(preset.path.c_str()));
            ImGui::PopID();
        }
        if (*shader && preview == "Custom") {
            ImGui::BeginDisabled();
            ImGui::Selectable("Custom", true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else if (*shader && ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal)) {
        ImGui::SetTooltip("%s", str_or_empty(shader));
    }

    if (one_line)
        ImGui::SameLine(0.0f, theme->gap_small);
    else
        ImGui::SetCursorPosX(combo_x);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    if (ImGui::Button("Browse##shader", ImVec2(browse_w, 30.0f)))
        request_open_file(model, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                          [model](const char *path) {
                              if (path) launcher_set_shader_path(model, path);
                          });
    ImGui::SameLine(0.0f, theme->gap_small);
    if (ImGui::Button("Folder", ImVec2(folder_w, 30.0f))) {
        std::error_code ec;
        fs::create_directories(shader_root(), ec);
        std::string error;
        launcher_open_url(file_uri_from_path(shader_root().string()).c_str(), &error);
    }
    if (ImGui::IsItemHovered() && ImGui::IsItemHoveredDelayed(ImGui::HoverDelayNormal))
        ImGui::SetTooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, theme->gap_small);
    bool empty = !*model->settings.Shader;
    if (empty) ImGui::BeginDisabled();
    if (ImGui::Button("Clear##shader", ImVec2(clear_w, 30.0f))) launcher_clear_shader_path(model);
    if (empty) ImGui::EndDisabled();
    ImGui::PopStyleVar();
}
