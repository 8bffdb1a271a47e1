// state.toml reader and writer. The reader applies keys in file order to
// whatever section is current and silently skips anything it does not know,
// so an older or hand-edited file never blocks the mods; the writer merges
// this run's changes into the file as it is, by the settings merge's rule
// (settings_merge.h), and emits one canonical layout that reads back to the
// same maps.
#include "mods/mod_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "mods/mod_resolve.h"
#include "mods/mod_toml.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "platform/platform_file.h"

namespace {

enum class Section { none, package, feature, values, resource, shared };

struct StateReader {
    SnesModRuntime &rt;
    Section section = Section::none;
    std::string package_id, feature_id, resource_id, shared_key;
    bool has_package = false, has_feature = false, has_resource = false, has_shared = false;

    PackageState &package() { return rt.package_states[package_id]; }
    FeatureState &feature() { return package().features[feature_id]; }

    void set_package(const std::string &id) {
        package_id = id;
        has_package = true;
        package();
    }

    void set_feature(const std::string &id) {
        feature_id = id;
        has_feature = true;
        if (has_package) feature();
    }

    // False when the line is no table header; a header this file does not
    // know leaves the section as it is.
    bool header(std::string_view line) {
        std::string name;
        bool array = false;
        if (!toml_parse_header(line, name, array)) return false;
        if (array && (name == "package" || name == "feature" || name == "resource")) {
            has_package = has_feature = has_resource = false;
            section = name == "package" ? Section::package : name == "feature" ? Section::feature : Section::resource;
        } else if (array && name == "shared_resource") {
            has_shared = false;
            section = Section::shared;
        } else if (!array && name == "feature.values") {
            section = Section::values;
        }
        return true;
    }

    // The first feature of the package's manifest in use that declares a
    // resource with this id.
    void guess_resource_feature() {
        const ModManifest *m = mod_find_package(rt, package_id);
        if (!m) return;
        for (const ManifestFeature &f : m->features)
            for (const ManifestResource &r : m->resources)
                if (r.feature == f.id && r.id == resource_id) {
                    set_feature(f.id);
                    return;
                }
    }

    void apply(std::string_view key, std::string_view value) {
        std::string text;
        bool is_string = toml_parse_string(value, text);
        bool flag = false;
        switch (section) {
        case Section::none: break;  // keys before the first header, format_version included
        case Section::package:
            if (key == "id" && is_string) set_package(text);
            else if (key == "version" && is_string && has_package) package().version = text;
            break;
        case Section::feature:
            if (key == "package_id" && is_string) set_package(text);
            else if (key == "id" && is_string) set_feature(text);
            else if (key == "enabled" && toml_parse_bool(value, flag) && has_package && has_feature) {
                feature().enabled = flag;
                feature().explicit_set = 1;
            }
            break;
        case Section::values:
            if (is_string && has_package && has_feature) feature().values[std::string(key)] = text;
            break;
        case Section::resource:
            if (key == "package_id" && is_string) set_package(text);
            else if (key == "feature_id" && is_string) set_feature(text);
            else if (key == "id" && is_string) {
                resource_id = text;
                has_resource = true;
                if (has_package && !has_feature) guess_resource_feature();
                if (has_package && has_feature) feature().resources.try_emplace(resource_id);
            } else if (key == "path" && is_string && has_package && has_feature && has_resource) {
                feature().resources[resource_id] = text;
            }
            break;
        case Section::shared:
            if (key == "id" && is_string) {
                shared_key = text;
                has_shared = true;
            } else if (key == "path" && is_string && has_shared) {
                rt.shared_resources[shared_key] = text;
            }
            break;
        }
    }
};

// A value of a form the reader takes: a one-line string, a boolean or an
// integer.
bool readable_value(std::string_view value) {
    std::string text;
    bool flag;
    int64_t number;
    return toml_parse_string(value, text) || toml_parse_bool(value, flag) || toml_parse_int64(value, number);
}

// Reads the text into the runtime's maps; the number of the first key line
// whose value has no form the reader takes (an array, a float, a string
// that goes on over lines; 0: none), which it skips. A line that is no key
// line nor a header, and a key it does not know, are ignored.
size_t read_state(SnesModRuntime &runtime, std::string_view text) {
    runtime.package_states.clear();
    runtime.shared_resources.clear();
    StateReader reader{runtime};
    // A UTF-8 byte-order mark an editor saved in front is no part of the
    // first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t start = 0, number = 0, unreadable = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = toml_line_content(text.substr(start, end - start));
        start = end + 1;
        number++;
        if (line.empty() || reader.header(line)) continue;
        size_t eq = line.find('=');
        std::string key;
        if (eq == std::string_view::npos || !toml_parse_key(toml_trim(line.substr(0, eq)), key)) continue;
        std::string_view value = toml_trim(line.substr(eq + 1));
        if (readable_value(value)) reader.apply(key, value);
        else if (!unreadable) unreadable = number;
    }
    return unreadable;
}

}  // namespace

void mod_state_read_text(SnesModRuntime &runtime, std::string_view text) { read_state(runtime, text); }

bool mod_state_read(SnesModRuntime &runtime, std::string &error) {
    runtime.package_states.clear();
    runtime.shared_resources.clear();
    std::string path = (runtime.root_path / "state.toml").string();
    char *data = nullptr;
    size_t size = 0;
    int status = platform_read_regular_file(path.c_str(), kModTextMaxBytes, &data, &size);
    runtime.baseline_package_states.clear();
    runtime.baseline_shared_resources.clear();
    if (status == PLATFORM_FILE_MISSING) return true;
    if (status == PLATFORM_FILE_TOO_LARGE) {
        error = "cannot read mod state: " + path + ": " + kModTextTooLarge;
        return false;
    }
    if (status != PLATFORM_FILE_OK) {
        error = "cannot read mod state";
        return false;
    }
    std::string text(data, size);
    std::free(data);
    mod_state_read_text(runtime, text);
    runtime.baseline_package_states = runtime.package_states;
    runtime.baseline_shared_resources = runtime.shared_resources;
    return true;
}

std::string mod_state_text(const SnesModRuntime &runtime) {
    std::string out = "format_version = 1\n";
    for (const auto &[key, path] : runtime.shared_resources)
        out += "\n[[shared_resource]]\nid = " + toml_quote(key) + "\npath = " + toml_quote(path) + "\n";
    for (const auto &[id, package] : runtime.package_states)
        out += "\n[[package]]\nid = " + toml_quote(id) + "\nversion = " + toml_quote(package.version) + "\n";
    for (const auto &[package_id, package] : runtime.package_states) {
        for (const auto &[feature_id, feature] : package.features) {
            out += "\n[[feature]]\npackage_id = " + toml_quote(package_id) + "\nid = " + toml_quote(feature_id) +
                   "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
            if (!feature.values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto &[option, value] : feature.values) out += option + " = " + toml_quote(value) + "\n";
            }
            for (const auto &[resource, path] : feature.resources) {
                if (path.empty()) continue;
                out += "\n[[resource]]\npackage_id = " + toml_quote(package_id) + "\nfeature_id = " +
                       toml_quote(feature_id) + "\nid = " + toml_quote(resource) + "\npath = " + toml_quote(path) + "\n";
            }
        }
    }
    return out;
}

namespace {

// A changed text takes this run's value.
void take_mine(const std::string &, const std::string &mine, std::string &file) { file = mine; }

void merge_feature(const FeatureState &was, const FeatureState &mine, FeatureState &file) {
    // A switch the player never set follows the manifest default and is no
    // change of this run.
    if (mine.explicit_set && (!was.explicit_set || was.enabled != mine.enabled)) {
        file.enabled = mine.enabled;
        file.explicit_set = 1;
    }
    settings_merge_map(was.values, mine.values, file.values, take_mine);
    settings_merge_map(was.resources, mine.resources, file.resources, take_mine);
}

void merge_package(const PackageState &was, const PackageState &mine, PackageState &file) {
    if (was.version != mine.version) file.version = mine.version;
    settings_merge_map(was.features, mine.features, file.features, merge_feature);
}

// Merges the runtime's changes into state.toml as it is now
// (PlatformFileEdit). The file is read into the runtime's maps, so a
// resource without a feature id is placed by the manifests as a read at
// start would; the runtime's own maps are put back afterwards.
struct StateEdit {
    SnesModRuntime &runtime;
    size_t unreadable;  // the file's first line the reader cannot take, which a write would lose
};

int merge_state(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    StateEdit &edit = *static_cast<StateEdit *>(context);
    SnesModRuntime &runtime = edit.runtime;
    std::map<std::string, PackageState> packages = runtime.package_states;
    std::map<std::string, std::string> shared = runtime.shared_resources;
    edit.unreadable = read_state(runtime, status == PLATFORM_FILE_OK ? std::string_view(data, size) : std::string_view());
    if (edit.unreadable) {
        runtime.package_states = std::move(packages);
        runtime.shared_resources = std::move(shared);
        return -1;
    }
    settings_merge_map(runtime.baseline_shared_resources, shared, runtime.shared_resources, take_mine);
    settings_merge_map(runtime.baseline_package_states, packages, runtime.package_states, merge_package);
    std::string text = mod_state_text(runtime);
    runtime.package_states = std::move(packages);
    runtime.shared_resources = std::move(shared);
    *out = malloc_copy(text);
    if (!*out) return -1;
    *out_size = text.size();
    return 1;
}

}  // namespace

bool mod_state_write(SnesModRuntime &runtime, std::string &error) {
    std::error_code ignored;
    std::filesystem::create_directories(runtime.root_path, ignored);  // a failure shows at the write below
    std::string path = (runtime.root_path / "state.toml").string();
    int stage = 0;
    StateEdit edit = {runtime, 0};
    int status = platform_update_file_atomic(path.c_str(), kModTextMaxBytes, merge_state, &edit, &stage);
    if (edit.unreadable) {
        error = "cannot write mod state: " + path + " line " + std::to_string(edit.unreadable) +
                " is no TOML this program reads; the file is left as it is, so fix or remove that line";
        return false;
    }
    if (status == PLATFORM_FILE_OK) {
        runtime.baseline_package_states = runtime.package_states;
        runtime.baseline_shared_resources = runtime.shared_resources;
        return true;
    }
    int err = errno;
    if (stage == PLATFORM_WRITE_HELD) {
        char held[8400];
        platform_write_held_line(path.c_str(), held, sizeof held);
        error = held;
        return false;
    }
    // The error says which other step failed: no temp file beside it, no
    // room to fill one, or no way to replace state.toml.
    switch (status == PLATFORM_FILE_NOT_REGULAR ? 0 : err) {
    case EACCES: case EPERM: case EROFS: case ENOTDIR: case ENOENT: case EMFILE: case ENFILE:
        error = "cannot write mod state";
        break;
    case EFBIG: case ENOSPC: case EDQUOT: case EIO:
        error = "cannot finish writing mod state";
        break;
    default: error = std::string("cannot publish mod state: ") + std::strerror(err);
    }
    return false;
}
