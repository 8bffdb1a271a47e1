// The file URI rule and the URL opener behind the "Folder" and "Open folder"
// buttons. SDL's opener starts the desktop's handler (xdg-open) for the URI.
#include "launcher/core/open_folder.h"

#include <SDL.h>

#include <filesystem>

namespace {

// Turns a path into a percent-encoded file URI and hands URIs to SDL's opener. '/' passes as
// unreserved, so the separators of a normalised path survive the encoding.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string file_uri_from_path(const std::string &path) {
    // Noted before normalising, which may fold the two leading separators into one; "/host/a" then
    // gets its second slash back below.
    bool network = path.size() >= 2 && separator(path[0]) && separator(path[1]);
    std::string text = std::filesystem::path(path).lexically_normal().generic_string();
    for (char &c : text)
        if (c == '\\') c = '/';
    if (network && text.compare(0, 2, "//") != 0) text = (!text.empty() && text[0] == '/' ? "/" : "//") + text;
    std::string uri = text.compare(0, 2, "//") == 0 ? "file:" : !text.empty() && text[0] == '/' ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        // Only a colon in second place before '/' stays: "C:/a" keeps it, while "a:b" becomes
        // "a%3Ab".
        bool drive_colon = c == ':' && i == 1 && text.size() >= 3 && text[2] == '/';
        if (unreserved(c) || drive_colon) {
            uri += (char)c;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

bool launcher_open_url(const char *uri, std::string *error) {
    if (SDL_OpenURL(uri ? uri : "") == 0) return true;
    const char *text = SDL_GetError();
    if (error) *error = text && *text ? text : "The system folder opener failed.";
    return false;
}
