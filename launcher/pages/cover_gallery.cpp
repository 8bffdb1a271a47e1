// Cover gallery. Folder names are checked before they become paths, files
// above 32 MiB are never decoded, and the loaded pictures share a budget of
// 32 Mi pixels, so one hostile folder cannot exhaust texture memory.
#include "launcher/pages/cover_gallery.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/core/launcher_backend.h"
#include "launcher/core/ui_support.h"
#include "launcher/pages/widgets.h"

namespace fs = std::filesystem;

// Shows the pictures found in the artwork folder of the current disc, with arrows to step through
// them and a modal for a larger view. Each draw first calls refresh, which compares the disc
// serial with the cached folder name and, only when they differ, frees the old textures, scans the
// folder and loads the new ones. This object holds that cache together with the picture index and
// the modal flag. The textures belong to it and are released through cover_gallery_free_textures.
CoverGallery g_cover_gallery;

namespace {

// The same number in two units, bytes per file and pixels in total. Eight pictures of 2048 by 2048
// use the pixel budget exactly; a ninth is refused.
const uint64_t kMaxFileBytes = 33554432, kPixelBudget = 33554432;

// Changes only A to Z, so the bytes of other UTF-8 characters stay as they are.
std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::string artwork_root(const LauncherModel *model) {
    if (model->artwork_root && *model->artwork_root) return model->artwork_root;
    // Trailing separators are removed before the join, so "app/" becomes "app/artwork".
    std::string base = ui_resolve_asset_path("");
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    return base + "/artwork";
}

void refresh(CoverGallery *g, LauncherModel *model) {
    const char *serial = model->disc_identity.serial;
    // The serial is the cache key. A scan that found nothing is remembered too, so the disk is not
    // read again on every frame.
    if (g->folder == serial) return;
    // Has to come before the assignment below, because freeing also clears the folder name; the
    // other way round, the key would be lost and the pictures reloaded each frame.
    cover_gallery_free_textures(g);
    g->folder = serial;
    g->files = scan_artwork_folder(artwork_root(model), serial);
    uint64_t pixels = 0;
    for (const std::string &path : g->files) {
        LauncherTexture t = texture_load(path.c_str());
        if (!t.id) continue;
        uint64_t size = (uint64_t)t.width * (uint64_t)t.height;
        // The size is known only after loading, so a picture over the budget is destroyed again.
        // The loop goes on, since a smaller one later may still fit.
        if (pixels + size > kPixelBudget) {
            texture_destroy(&t);
            continue;
        }
        pixels += size;
        g->textures.push_back(t);
    }
}

}  // namespace

bool is_valid_artwork_folder_name(const char *name) {
    if (!name) return false;
    size_t n = std::strlen(name);
    // Refusing a leading dot rules out "." and "..". Separators and colons fail the character
    // check below, so the name stays a single path component.
    if (n < 1 || n > 64 || name[0] == '.') return false;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool ok = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                  (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

// Looks at the file name alone, ignoring case, and the first match wins: "Front_Disc.png" gives 0,
// not 2.
int classify_artwork_name(const std::string &path) {
    std::string name = lower_ascii(fs::path(path).filename().string());
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

// Gives std::sort its strict ordering: by class, then by path. "z_front.png" therefore comes
// before "a_back.png".
bool cover_image_less(const std::string &a, const std::string &b) {
    int ca = classify_artwork_name(a), cb = classify_artwork_name(b);
    if (ca != cb) return ca < cb;
    return a < b;  // byte order of the UTF-8 text
}

std::vector<std::string> scan_artwork_folder(const std::string &root, const std::string &name) {
    std::vector<std::string> out;
    if (!is_valid_artwork_folder_name(name.c_str())) return out;
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(root) / name, ec).lexically_normal();
    if (ec) return {};
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        const fs::directory_entry &e = *it;
        // Errors on one entry go into their own codes, so they skip that entry without ending the
        // loop through ec.
        std::error_code e1, e2;
        // The link test is needed because is_regular_file follows links and would accept one that
        // points to a file.
        if (e.is_symlink(e1) || !e.is_regular_file(e2) || e1 || e2) continue;
        std::string ext = lower_ascii(e.path().extension().string());
        if (ext != ".png" && ext != ".jpg" && ext != ".tga" && ext != ".jpeg") continue;
        std::error_code e3;
        uintmax_t size = e.file_size(e3);
        if (e3 || size > kMaxFileBytes) continue;
        out.push_back(e.path().string());
    }
    // A failed increment can also end the loop, so the code is tested once more and a partial list
    // is dropped.
    if (ec) return {};
    std::sort(out.begin(), out.end(), cover_image_less);
    return out;
}

void cover_gallery_free_textures(CoverGallery *gallery) {
    if (!gallery) return;
    for (LauncherTexture &t : gallery->textures) texture_destroy(&t);
    gallery->textures.clear();
    gallery->files.clear();
    // With the key cleared, the next refresh loads the pictures of a disc with a serial again.
    gallery->folder.clear();
    gallery->index = 0;
    gallery->modal_open = false;
}

// Scales the picture up or down to fit the box with its proportions kept, centres it horizontally
// and returns true when it is clicked. A 400 by 600 picture in a 200 by 200 box scales by 1/3 to
// about 133 by 200.
bool draw_texture_fit(const LauncherTexture &texture, float box_width, float box_height, const char *id) {
    float k = 0.0f;
    if (texture.width > 0 && texture.height > 0 && box_width > 0 && box_height > 0)
        k = std::min(box_width / texture.width, box_height / texture.height);
    ImVec2 size(texture.width * k, texture.height * k);
    ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(start.x + (box_width - size.x) * 0.5f);
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (size.x > 0 && size.y > 0)
        ImGui::GetWindowDrawList()->AddImage((ImTextureID)(intptr_t)texture.id, at, ImVec2(at.x + size.x, at.y + size.y));
    // The image itself takes no input, so this button covers it. ImGui requires a size other than
    // zero, hence the minimum of 1.
    return ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
}

void draw_cover_gallery(LauncherModel *model, float height, float width) {
    if (!model) return;
    CoverGallery *g = &g_cover_gallery;
    refresh(g, model);
    size_t n = g->textures.size();
    // Also sets the index to 0 when there are no pictures.
    if (g->index >= n) g->index = 0;
    const LauncherTexture &box_art = g_launcher_textures.box_art;
    const LauncherTexture *current = nullptr;
    if (n)
        current = &g->textures[g->index];
    else if (box_art.id)
        current = &box_art;
    if (!current) {
        draw_framed_image_fit(LauncherTexture{}, height, width);
        ImGui::TextDisabled("No readable cover images in this folder.");
        return;
    }
    // Strip kept free on both sides for the arrows, only when there is something to step through.
    float s = n > 1 ? ImGui::GetFrameHeight() + 4.0f : 0.0f;
    ImVec2 block = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(block.x + s, block.y));
    if (draw_texture_fit(*current, std::max(1.0f, width - 2 * s), height, "##enlarge_cover")) {
        g->modal_open = true;
        ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to enlarge");
    // Kept because placing the arrows moves the cursor; the counter goes below the lower of the
    // picture and the full box height.
    ImVec2 after = ImGui::GetCursorPos();
    if (n > 1) {
        float frame = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(block.x, block.y + height * 0.5f));
        // Adding n first keeps the unsigned value from wrapping below zero: from index 0 of 3, (0
        // + 3 - 1) % 3 gives 2.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g->index = (g->index + n - 1) % n;
        ImGui::SetCursorPos(ImVec2(block.x + width - frame, block.y + height * 0.5f));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g->index = (g->index + 1) % n;
        ImGui::SetCursorPos(ImVec2(block.x, std::max(after.y, block.y + height)));
        ImGui::TextDisabled("%u / %u", (unsigned)(g->index + 1), (unsigned)n);
    } else {
        ImGui::SetCursorPos(ImVec2(block.x, after.y));
    }
    if (g->modal_open) {
        ImVec2 display = ImGui::GetIO().DisplaySize;
        // Applied only when the modal appears, so a size the user sets afterwards is kept.
        ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
    }
    // Passing the flag gives the modal a close button in its title bar, and ImGui clears the flag
    // when it is used.
    if (ImGui::BeginPopupModal("Cover gallery", &g->modal_open, ImGuiWindowFlags_NoSavedSettings)) {
        const LauncherTexture &large = n ? g->textures[g->index] : box_art;
        ImVec2 avail = ImGui::GetContentRegionAvail();
        // Leaves two rows of height below the picture for the "Close" button.
        float reserve = 2 * ImGui::GetFrameHeightWithSpacing();
        draw_texture_fit(large, avail.x, std::max(1.0f, avail.y - reserve), "##large_cover");
        if (ImGui::Button("Close")) {
            g->modal_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}
