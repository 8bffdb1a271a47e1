// The disc cover gallery of the game card: the pictures in the artwork
// folder named after the identified disc's serial, a thumbnail with
// previous/next arrows and a counter, and a large modal viewer. The textures
// live until the serial changes or the backend frees them at shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/launcher_model.h"
#include "launcher/core/platform_window.h"

struct CoverGallery {
    std::string folder;                   // the serial the list was built for
    std::vector<std::string> files;       // image paths found
    std::vector<LauncherTexture> textures;  // the pictures that loaded
    uint64_t index = 0;
    bool modal_open = false;
};

extern CoverGallery g_cover_gallery;

void draw_cover_gallery(LauncherModel *model, float height, float width);
void cover_gallery_free_textures(CoverGallery *gallery);

bool is_valid_artwork_folder_name(const char *name);
// The pictures of root/name in gallery order; empty on any error.
std::vector<std::string> scan_artwork_folder(const std::string &root, const std::string &name);
// 0 front, 1 back, 2 disc, 3 other, from the file name.
int classify_artwork_name(const std::string &path);
bool cover_image_less(const std::string &a, const std::string &b);
// The texture scaled into the box, centred horizontally, under an invisible
// button; true when clicked.
bool draw_texture_fit(const LauncherTexture &texture, float box_width, float box_height, const char *id);
