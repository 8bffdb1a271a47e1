// Shots and launcher runs of the end-to-end launcher tests.
#include "support/launcher_run.h"

#include <stb_image.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

// x1 and y1 are exclusive, and the rectangle is clipped to the smaller of the two pictures, so
// pixels that only one of them has do not count. x0 and y0 must not be negative.
size_t Shot::changed(const Shot &other, int x0, int y0, int x1, int y1) const {
    size_t n = 0;
    for (int y = y0; y < y1 && y < height && y < other.height; y++)
        for (int x = x0; x < x1 && x < width && x < other.width; x++) n += std::memcmp(at(x, y), other.at(x, y), 3) != 0;
    return n;
}

Shot load_png(const std::string &path) {
    Shot s;
    int channels = 0;
    // The last argument asks for 3 channels whatever the file holds, which matches the layout at()
    // expects; channels merely receives the file's own count.
    unsigned char *data = stbi_load(path.c_str(), &s.width, &s.height, &channels, 3);
    if (data) s.rgb.assign(data, data + (size_t)s.width * s.height * 3);
    else s.width = s.height = 0;
    stbi_image_free(data);
    return s;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search resumes after the whole match, so "aa" is counted twice in "aaaa". The part must
    // not be empty, or the position would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

std::string launcher_copy_program(const std::string &program, const std::string &dir) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    std::string exe = dir + "/" + program.substr(program.rfind('/') + 1);
    if (!copy_executable(program, exe)) return "";
    // A copy, not a link: the setup tests place the program in a project
    // tree, whose search refuses links that lead outside it.
    std::error_code ec;
    // The overload with an error code reports a failed copy through ec instead of throwing.
    std::filesystem::copy(std::string(TALVEX_BINARY_DIR) + "/assets", dir + "/assets",
                          std::filesystem::copy_options::recursive, ec);
    if (ec) return "";
    return exe;
}

SpawnRequest launcher_run_request(const std::string &exe, const std::string &dir, const std::string &script,
                                  std::vector<std::string> env, std::vector<std::string> args) {
    SpawnRequest request;
    request.exe = exe;
    request.args = std::move(args);
    env.push_back("QZL_FORCE_USABLE_BOUNDS=1920x1080");
    env.push_back("QZL_SCRIPT=" + script);
    request.env = std::move(env);
    // Kept apart from env, so that a caller's own driver entries can take precedence.
    request.defaults = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    request.cwd = dir;
    request.out_path = dir + "/.out";
    request.err_path = dir + "/.err";
    request.timeout_seconds = 240;
    return request;
}
