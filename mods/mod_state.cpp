// state.toml reader and writer. The reader applies keys in file order to
// whatever section is current and skips anything it does not know, so an
// older or hand-edited file never blocks the mods; a key line whose value
// has a form its key does not take is skipped too, named once at the start,
// and kept by every write. The writer merges this run's changes into the
// file as it is, by the settings merge's rule (settings_merge.h). Where the
// merge only adds entries the file lacks, they go at the file's end and
// every line it holds stays as written; otherwise it emits one canonical
// layout, with those kept lines, that reads back to the same maps, in the
// file's line ends and with its byte-order mark.
#include "mods/mod_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "mods/mod_resolve.h"
#include "mods/mod_toml.h"
#include "base/settings_merge.h"
#include "base/text.h"
#include "platform/platform_file.h"

namespace {

enum class Section { none, package, feature, values, resource, shared };

// A key line the reader ignores because its value has a form that key does
// not take (enabled = TRUE, an option given as a bare number, an array).
// The write keeps it as the player wrote it, in the block it stood in.
struct KeptLine {
    size_t number;
    std::string text;  // as written, without its line end
    std::string key;
    const char *form;  // what the key takes
};

// The lines a block (one header's section) kept, and what the block is
// about as the reader took it at the block's end; `owned` is false for a
// block the reader could tie to nothing (its ids themselves of the wrong
// form), which the write keeps at the end of the file under its header.
struct KeptBlock {
    Section section = Section::none;
    std::string header;
    std::string package_id, feature_id, resource_id, shared_key;
    bool owned = false;
    std::vector<KeptLine> lines;
};

struct StateReader {
    SnesModRuntime &rt;
    Section section = Section::none;
    std::string package_id, feature_id, resource_id, shared_key;
    bool has_package = false, has_feature = false, has_resource = false, has_shared = false;
    KeptBlock block;
    std::vector<KeptBlock> kept;

    // Ends the current block: its kept lines are tied to what it was about.
    void close_block() {
        if (!block.lines.empty()) {
            block.package_id = package_id;
            block.feature_id = feature_id;
            block.resource_id = resource_id;
            block.shared_key = shared_key;
            switch (block.section) {
            case Section::package: block.owned = has_package; break;
            case Section::feature: case Section::values: block.owned = has_package && has_feature; break;
            case Section::resource: block.owned = has_package && has_feature && has_resource; break;
            case Section::shared: block.owned = has_shared; break;
            case Section::none: break;
            }
            kept.push_back(std::move(block));
        }
        block = KeptBlock{};
        block.section = section;
    }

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
        const bool listed = (array && (name == "package" || name == "feature" || name == "resource" ||
                                       name == "shared_resource")) ||
                            (!array && name == "feature.values");
        if (!listed) return true;
        close_block();
        if (array && (name == "package" || name == "feature" || name == "resource")) {
            has_package = has_feature = has_resource = false;
            section = name == "package" ? Section::package : name == "feature" ? Section::feature : Section::resource;
        } else if (array) {
            has_shared = false;
            section = Section::shared;
        } else {
            section = Section::values;
        }
        block.section = section;
        block.header = std::string(line);
        return true;
    }

    // What a key the section lists takes, when the value has another form;
    // null when it has that form or the section does not list the key.
    const char *wrong_form(std::string_view key, std::string_view value) const {
        std::string text;
        bool flag = false;
        const bool is_string = toml_parse_string(value, text);
        auto listed = [&](std::initializer_list<const char *> keys) {
            for (const char *k : keys)
                if (key == k) return true;
            return false;
        };
        if (section == Section::feature && key == "enabled") return toml_parse_bool(value, flag) ? nullptr : "true or false";
        const bool wants_string =
            (section == Section::package && listed({"id", "version"})) ||
            (section == Section::feature && listed({"package_id", "id"})) || section == Section::values ||
            (section == Section::resource && listed({"package_id", "feature_id", "id", "path"})) ||
            (section == Section::shared && listed({"id", "path"}));
        return wants_string && !is_string ? "a quoted text" : nullptr;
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

// Reads the text into the runtime's maps; the lines it ignores for their
// value's form, by block. A line that is no key line nor a header, a key
// the section does not list and a key before the first header are ignored
// and not kept.
std::vector<KeptBlock> read_state(SnesModRuntime &runtime, std::string_view text) {
    runtime.package_states.clear();
    runtime.shared_resources.clear();
    StateReader reader{runtime};
    // A UTF-8 byte-order mark an editor saved in front is no part of the
    // first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t start = 0, number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view written = text.substr(start, end - start);
        std::string_view line = toml_line_content(written);
        start = end + 1;
        number++;
        if (line.empty() || reader.header(line)) continue;
        size_t eq = line.find('=');
        std::string key;
        if (eq == std::string_view::npos || !toml_parse_key(toml_trim(line.substr(0, eq)), key)) continue;
        std::string_view value = toml_trim(line.substr(eq + 1));
        if (const char *form = reader.wrong_form(key, value)) {
            while (!written.empty() && written.back() == '\r') written.remove_suffix(1);
            reader.block.lines.push_back({number, std::string(written), key, form});
        } else {
            reader.apply(key, value);
        }
    }
    reader.close_block();
    return std::move(reader.kept);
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
    // Each ignored line is named once, at the read the runtime starts with;
    // the writes keep it.
    for (const KeptBlock &block : read_state(runtime, text))
        for (const KeptLine &line : block.lines)
            std::fprintf(stderr, "mods: %s line %zu (%s) is ignored: %s takes %s; %s\n", path.c_str(), line.number,
                         printable_text(line.text.c_str(), 200).c_str(), line.key.c_str(), line.form,
                         line.key == "enabled" ? "the feature keeps its default" : "the file keeps the line as it is");
    runtime.baseline_package_states = runtime.package_states;
    runtime.baseline_shared_resources = runtime.shared_resources;
    return true;
}

namespace {

// The kept blocks by what they are about: one key per section and ids.
std::string block_key(Section section, const std::string &package_id, const std::string &feature_id = "",
                      const std::string &other = "") {
    return std::string(1, (char)('0' + (int)section)) + package_id + '\0' + feature_id + '\0' + other;
}

struct KeptText {
    std::map<std::string, std::string> owned;  // block_key -> its kept lines
    std::set<std::string> switches;            // the feature blocks that kept an `enabled` line
    std::string orphans;                       // blocks tied to nothing, each under its header

    explicit KeptText(const std::vector<KeptBlock> &blocks) {
        for (const KeptBlock &b : blocks) {
            std::string lines;
            bool sets_switch = false;
            for (const KeptLine &l : b.lines) {
                lines += l.text + "\n";
                sets_switch |= l.key == "enabled";
            }
            if (b.owned) {
                const std::string &other = b.section == Section::shared ? b.shared_key : b.resource_id;
                const std::string key =
                    block_key(b.section, b.section == Section::shared ? "" : b.package_id,
                              b.section == Section::package || b.section == Section::shared ? "" : b.feature_id,
                              b.section == Section::resource || b.section == Section::shared ? other : "");
                owned[key] += lines;
                if (b.section == Section::feature && sets_switch) switches.insert(key);
            } else {
                orphans += "\n" + b.header + "\n" + lines;
            }
        }
    }

    std::string take(const std::string &key) {
        auto at = owned.find(key);
        if (at == owned.end()) return "";
        std::string lines = std::move(at->second);
        owned.erase(at);
        return lines;
    }
};

// The file's text in the writer's order, with each kept line in its block
// right after the block's own lines. A kept `enabled` line stands in for
// the switch of a feature neither the file nor this run set, so the file
// reads back as it did; a block that holds only kept lines (a shared
// resource or resource whose path is of the wrong form) is written with
// its ids so they stay where they were.
// The blocks only, without the format line, of the maps given; a package
// in `listed` gets no [[package]] block (the file has one), only its
// features' blocks.
std::string state_blocks(const std::map<std::string, std::string> &shared_resources,
                         const std::map<std::string, PackageState> &package_states, KeptText kept,
                         const std::set<std::string> &listed = {}) {
    std::string out;
    std::map<std::string, std::string> shared = shared_resources;
    for (const auto &[key, lines] : kept.owned)
        if (key[0] == '0' + (int)Section::shared) shared.try_emplace(key.substr(3), std::string());
    for (const auto &[key, path] : shared) {
        const std::string lines = kept.take(block_key(Section::shared, "", "", key));
        out += "\n[[shared_resource]]\nid = " + toml_quote(key) + "\n";
        if (shared_resources.count(key)) out += "path = " + toml_quote(path) + "\n";
        out += lines;
    }
    for (const auto &[id, package] : package_states)
        if (!listed.count(id))
            out += "\n[[package]]\nid = " + toml_quote(id) + "\nversion = " + toml_quote(package.version) + "\n" +
                   kept.take(block_key(Section::package, id));
    for (const auto &[package_id, package] : package_states) {
        for (const auto &[feature_id, feature] : package.features) {
            const std::string key = block_key(Section::feature, package_id, feature_id);
            const std::string lines = kept.take(key);
            out += "\n[[feature]]\npackage_id = " + toml_quote(package_id) + "\nid = " + toml_quote(feature_id) + "\n";
            if (feature.explicit_set || !kept.switches.count(key))
                out += std::string("enabled = ") + (feature.enabled ? "true" : "false") + "\n";
            out += lines;
            const std::string values = kept.take(block_key(Section::values, package_id, feature_id));
            if (!feature.values.empty() || !values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto &[option, value] : feature.values) out += option + " = " + toml_quote(value) + "\n";
                out += values;
            }
            for (const auto &[resource, path] : feature.resources) {
                const std::string resource_lines =
                    kept.take(block_key(Section::resource, package_id, feature_id, resource));
                if (path.empty() && resource_lines.empty()) continue;
                out += "\n[[resource]]\npackage_id = " + toml_quote(package_id) + "\nfeature_id = " +
                       toml_quote(feature_id) + "\nid = " + toml_quote(resource) + "\n";
                if (!path.empty()) out += "path = " + toml_quote(path) + "\n";
                out += resource_lines;
            }
        }
    }
    return out + kept.orphans;
}

std::string state_text(const SnesModRuntime &runtime, KeptText kept) {
    return "format_version = 1\n" + state_blocks(runtime.shared_resources, runtime.package_states, std::move(kept));
}

}  // namespace

std::string mod_state_text(const SnesModRuntime &runtime) { return state_text(runtime, KeptText({})); }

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

// Whether this run changed what a kept line's key sets (its switch, the
// option's value, the path or the version): its change then replaces the
// line, as a changed row replaces a row.
bool run_changed(const SnesModRuntime &runtime, const std::map<std::string, PackageState> &mine,
                 const std::map<std::string, std::string> &mine_shared, const KeptBlock &block, const KeptLine &line) {
    auto find = [](const auto &map, const std::string &key) {
        auto at = map.find(key);
        return at == map.end() ? nullptr : &at->second;
    };
    auto differ = [](const auto *a, const auto *b) { return a && b ? !(*a == *b) : a != b; };
    if (block.section == Section::shared)
        return line.key == "path" && differ(find(runtime.baseline_shared_resources, block.shared_key),
                                            find(mine_shared, block.shared_key));
    const PackageState *was = find(runtime.baseline_package_states, block.package_id);
    const PackageState *now = find(mine, block.package_id);
    if (block.section == Section::package)
        return line.key == "version" && now && (!was || was->version != now->version);
    const FeatureState *was_f = was ? find(was->features, block.feature_id) : nullptr;
    const FeatureState *now_f = now ? find(now->features, block.feature_id) : nullptr;
    switch (block.section) {
    case Section::feature:
        return line.key == "enabled" && now_f && now_f->explicit_set &&
               (!was_f || !was_f->explicit_set || was_f->enabled != now_f->enabled);
    case Section::values:
        return differ(was_f ? find(was_f->values, line.key) : nullptr, now_f ? find(now_f->values, line.key) : nullptr);
    case Section::resource:
        return line.key == "path" && differ(was_f ? find(was_f->resources, block.resource_id) : nullptr,
                                            now_f ? find(now_f->resources, block.resource_id) : nullptr);
    default: return false;
    }
}

// How a file was saved: a byte-order mark in front, and CRLF line ends
// where its first line ends in one. A write keeps both.
struct FileStyle {
    bool byte_order_mark = false, crlf = false;
};

FileStyle style_of(std::string_view file) {
    FileStyle style;
    style.byte_order_mark = file.substr(0, 3) == "\xEF\xBB\xBF";
    const size_t lf = file.find('\n');
    style.crlf = lf != std::string_view::npos && lf > 0 && file[lf - 1] == '\r';
    return style;
}

// The writer's text (LF line ends) in the file's line ends.
std::string in_style(const FileStyle &style, const std::string &text) {
    if (!style.crlf) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The file as it stands with the entries the merge adds put at its end,
// where the merge only adds entries the file lacks (shared resources,
// packages, features) and leaves every entry it holds as it reads: each
// line the player wrote stays as written (comments, quoting, line ends,
// keys this reader ignores). "" where the merge changes more, or where the
// result would not read as `canonical` (the writer's own layout of the
// merge) does. The runtime's maps hold the merge; the check reads into them.
std::string file_with_additions(SnesModRuntime &runtime, std::string_view file,
                                const std::map<std::string, std::string> &file_shared,
                                const std::map<std::string, PackageState> &file_packages,
                                const std::string &canonical) {
    if (file.empty()) return "";
    const std::map<std::string, std::string> shared = runtime.shared_resources;
    const std::map<std::string, PackageState> packages = runtime.package_states;
    for (const auto &[key, path] : file_shared) {
        auto at = shared.find(key);
        if (at == shared.end() || at->second != path) return "";
    }
    for (const auto &[id, package] : file_packages) {
        auto at = packages.find(id);
        if (at == packages.end() || at->second.version != package.version) return "";
        for (const auto &[feature_id, feature] : package.features) {
            auto now = at->second.features.find(feature_id);
            if (now == at->second.features.end() || !(now->second == feature)) return "";
        }
    }
    std::map<std::string, std::string> new_shared;
    for (const auto &[key, path] : shared)
        if (!file_shared.count(key)) new_shared.emplace(key, path);
    std::map<std::string, PackageState> new_packages;
    std::set<std::string> listed;  // packages the file holds: only their new features go in
    for (const auto &[id, package] : packages) {
        auto was = file_packages.find(id);
        if (was == file_packages.end()) {
            new_packages.emplace(id, package);
            continue;
        }
        PackageState added{package.version, {}};
        for (const auto &[feature_id, feature] : package.features)
            if (!was->second.features.count(feature_id)) added.features.emplace(feature_id, feature);
        if (added.features.empty()) continue;
        new_packages.emplace(id, std::move(added));
        listed.insert(id);
    }
    if (new_shared.empty() && new_packages.empty()) return std::string(file);
    const FileStyle style = style_of(file);
    std::string out(file);
    if (out.back() != '\n') out += style.crlf ? "\r\n" : "\n";
    out += in_style(style, state_blocks(new_shared, new_packages, KeptText({}), listed));
    read_state(runtime, out);
    const auto read_packages = runtime.package_states;
    const auto read_shared = runtime.shared_resources;
    read_state(runtime, canonical);
    return read_packages == runtime.package_states && read_shared == runtime.shared_resources ? out : "";
}

// Merges the runtime's changes into state.toml as it is now
// (PlatformFileEdit). The file is read into the runtime's maps, so a
// resource without a feature id is placed by the manifests as a read at
// start would; the runtime's own maps are put back afterwards. The lines
// the reader ignores stay where they are, unless this run changed what
// they would set. Where the merge only adds entries the file lacks, the
// file keeps every byte it holds and the new entries go at its end;
// otherwise it is written in the writer's layout, with its byte-order mark
// and line ends.
int merge_state(void *context, int status, const char *data, size_t size, char **out, size_t *out_size) {
    SnesModRuntime &runtime = *static_cast<SnesModRuntime *>(context);
    std::map<std::string, PackageState> packages = runtime.package_states;
    std::map<std::string, std::string> shared = runtime.shared_resources;
    const std::string_view file = status == PLATFORM_FILE_OK ? std::string_view(data, size) : std::string_view();
    std::vector<KeptBlock> kept = read_state(runtime, file);
    const std::map<std::string, PackageState> file_packages = runtime.package_states;
    const std::map<std::string, std::string> file_shared = runtime.shared_resources;
    bool kept_whole = true;
    for (KeptBlock &block : kept)
        kept_whole &= std::erase_if(block.lines, [&](const KeptLine &line) {
                          return block.owned && run_changed(runtime, packages, shared, block, line);
                      }) == 0;
    settings_merge_map(runtime.baseline_shared_resources, shared, runtime.shared_resources, take_mine);
    settings_merge_map(runtime.baseline_package_states, packages, runtime.package_states, merge_package);
    const std::string canonical = state_text(runtime, KeptText(kept));
    std::string text =
        kept_whole ? file_with_additions(runtime, file, file_shared, file_packages, canonical) : std::string();
    if (text.empty()) {
        const FileStyle style = style_of(file);
        text = (style.byte_order_mark ? "\xEF\xBB\xBF" : "") + in_style(style, canonical);
    }
    runtime.package_states = std::move(packages);
    runtime.shared_resources = std::move(shared);
    if (status == PLATFORM_FILE_OK && text == file) return 0;  // nothing to write: the file stays as it is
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
    int status = platform_update_file_atomic(path.c_str(), kModTextMaxBytes, merge_state, &runtime, &stage);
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
