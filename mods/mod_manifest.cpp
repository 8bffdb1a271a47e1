// manifest.toml reader: a strict subset of TOML (top-level keys, [[section]]
// headers, key = value lines) read line by line into a ModManifest, then
// validated as a whole. Anything outside the subset is an error with its line
// number; the reader never guesses.
#include "mods/mod_manifest.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "mods/mod_resolve.h"
#include "mods/mod_toml.h"
#include "platform/platform_file.h"

namespace {

// Names the record that the next key = value line is written to. A file starts in top, and no
// header leads back to it, so the package's own keys have to come before the first [[section]]
// header.
enum class Section { top, target, feature, option, choice, plugin, resource, variant, patch };

// Holds a [[plugin]] entry while its lines are read, since feature and id may come in either
// order. LineReader::attach_plugin then copies only the id into the feature it names.
struct PendingPlugin {
    std::string feature;
    std::string id;
};

// Always returns false, so a caller can set the message and fail in one statement. A null error
// drops the message and changes nothing else.
bool fail(std::string *error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// C notation (decimal, 0x hexadecimal, leading-0 octal) over the whole text,
// at most 2^32 - 1.
bool parse_c_unsigned(std::string_view text, uint32_t &out) {
    // The prefix picks the base: "0x7E" is read as 7 * 16 + 14 = 126, "010" as 8 and "10" as 10. A
    // lone "0" is too short for either prefix and stays decimal.
    int base = 10;
    size_t i = 0;
    // The test is for more than two characters, so a bare "0x" is not taken as hexadecimal. It
    // falls to the octal branch, where the x is no digit and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    // Only an empty text ends here, because both prefix branches leave at least one character to
    // read. Without this test it would pass as 0.
    if (i == text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        // Any other character becomes 99, which is above every base, so signs, blanks and stray
        // letters fail the same test as an 8 in an octal number.
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : 99;
        if (digit >= base) return false;
        v = v * base + digit;
        // Testing after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is. "4294967296" fails on its last digit.
        if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// An unsigned value written bare or inside a string.
bool parse_unsigned_value(std::string_view value, uint32_t &out) {
    // The quoted form is tried first. Once the value has parsed as a string, its content decides
    // alone: a quoted text that is no number fails without a second try on the raw value.
    std::string text;
    if (toml_parse_string(value, text)) return parse_c_unsigned(text, out);
    return parse_c_unsigned(value, out);
}

// Strips spaces and tabs only, and returns a view into the caller's text, not a copy.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Returns one piece more than there are commas, empty ones included: "a,,b" gives "a", "" and "b",
// and an empty text gives one empty piece. The pieces are views, so the text has to outlive them.
// What an empty piece means is left to the caller.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return pieces;
        // After a trailing comma start equals the text's size, which substr still accepts, so the
        // last piece comes out empty.
        start = comma + 1;
    }
}

// Reads a comma-separated list of references, each with exactly one slash and text on both sides,
// such as "a/b, c/d". An empty piece is an error here, so neither an empty list nor a trailing
// comma is accepted. The output is replaced only when the whole list is good.
bool parse_requires(std::string_view text, std::vector<std::string> &out) {
    std::vector<std::string> refs;
    for (std::string_view piece : split_commas(text)) {
        piece = trim_blanks(piece);
        size_t slash = piece.find('/');
        // The terms refuse, in order, an empty piece, "/b", a piece with no slash, "a/" and
        // "a/b/c". The slash + 1 tests come after the npos test because they need a real position.
        if (piece.empty() || slash == 0 || slash == std::string_view::npos || slash + 1 == piece.size() ||
            piece.find('/', slash + 1) != std::string_view::npos)
            return false;
        refs.emplace_back(piece);
    }
    out = std::move(refs);
    return true;
}

// Reads "address=value", with the address limit inclusive and the value at most 255: "0x10=255"
// gives address 16 and value 255, while "16=256" fails. Blanks beside the equals sign are refused,
// since the number reader takes them for bad digits. The address may already be written when this
// returns false.
bool parse_poke(std::string_view text, uint32_t address_limit, uint32_t &address, uint8_t &value) {
    size_t eq = text.find('=');
    uint32_t v = 0;
    if (eq == std::string_view::npos || !parse_c_unsigned(text.substr(0, eq), address) ||
        !parse_c_unsigned(text.substr(eq + 1), v))
        return false;
    if (address > address_limit || v > 255) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

// Unlike parse_requires, this skips empty pieces, so an empty string gives an empty list and a
// trailing comma does no harm. The old list stays in place when any piece is bad.
bool parse_poke_list(std::string_view text, std::vector<BootPoke> &out) {
    std::vector<BootPoke> pokes;
    for (std::string_view piece : split_commas(text)) {
        piece = trim_blanks(piece);
        if (piece.empty()) continue;
        BootPoke poke;
        // The count is tested only for a piece that has text, so a ninth poke fails but a comma
        // after the eighth does not. Addresses may use up to 24 bits.
        if (pokes.size() == 8 || !parse_poke(piece, 0xFFFFFF, poke.address, poke.value)) return false;
        pokes.push_back(poke);
    }
    out = std::move(pokes);
    return true;
}

// Upper-case digits are refused, not converted, so a digest that passes has just one spelling.
bool is_lower_hex(std::string_view text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Applies one key = value line to the record; false when the section does
// not list the key or the value has the wrong form.
struct LineReader {
    // The caller's manifest, filled in place. Keys go to the last record of the section's list,
    // which exists because open_section appends a record before it switches the section.
    ModManifest &m;
    Section section = Section::top;
    PendingPlugin plugin;

    bool string_field(std::string_view value, std::string &field) { return toml_parse_string(value, field); }

    bool bool_field(std::string_view value, bool &field) { return toml_parse_bool(value, field); }

    bool int_field(std::string_view value, int64_t &field) { return toml_parse_int64(value, field); }

    // Each section accepts a fixed set of keys, and an unknown key returns false just as a
    // malformed value does. Nothing here notes which keys were seen, so missing ones are found
    // only by validate() at the end.
    bool apply(std::string_view key, std::string_view value) {
        switch (section) {
        case Section::top: return apply_top(key, value);
        case Section::target: {
            ManifestTarget &t = m.targets.back();
            if (key == "game_id") return string_field(value, t.game_id);
            if (key == "rom_sha256") return string_field(value, t.rom_sha256);
            return false;
        }
        case Section::feature: return apply_feature(key, value);
        case Section::option: return apply_option(key, value);
        case Section::choice: {
            // A choice belongs to the option declared last. open_section refuses a choice header
            // before any option, so both back() calls have an element to return.
            ManifestChoice &c = m.options.back().choices.back();
            if (key == "value") return string_field(value, c.value);
            if (key == "label") return string_field(value, c.label);
            return false;
        }
        case Section::plugin:
            if (key == "feature") return string_field(value, plugin.feature);
            if (key == "id") return string_field(value, plugin.id);
            return false;
        case Section::resource: return apply_resource(key, value);
        case Section::variant: return apply_variant(key, value);
        case Section::patch: {
            ManifestPatch &p = m.patches.back();
            if (key == "feature") return string_field(value, p.feature);
            if (key == "id") return string_field(value, p.id);
            if (key == "file") return string_field(value, p.file);
            if (key == "target_sha256") return string_field(value, p.target_sha256);
            return false;
        }
        }
        return false;
    }

    bool apply_top(std::string_view key, std::string_view value) {
        if (key == "format_version") {
            int64_t v = 0;
            // Only 1 is accepted, so a manifest of another format stops at this line. A manifest
            // without the key is caught by validate().
            if (!int_field(value, v) || v != 1) return false;
            m.format_version = 1;
            return true;
        }
        if (key == "id") return string_field(value, m.id);
        if (key == "version") return string_field(value, m.version);
        if (key == "name") return string_field(value, m.name);
        if (key == "author") return string_field(value, m.author);
        if (key == "description") return string_field(value, m.description);
        if (key == "license") return string_field(value, m.license);
        // Receives values that are checked but not kept: resolver has to be "declarative", while
        // save_compatibility may be any string. Neither reaches the manifest.
        std::string text;
        if (key == "resolver") return string_field(value, text) && text == "declarative";
        if (key == "save_compatibility") return string_field(value, text);
        return false;
    }

    bool apply_feature(std::string_view key, std::string_view value) {
        ManifestFeature &f = m.features.back();
        if (key == "id") return string_field(value, f.id);
        if (key == "name") return string_field(value, f.name);
        if (key == "description") return string_field(value, f.description);
        if (key == "group") return string_field(value, f.group);
        if (key == "default_enabled") return bool_field(value, f.default_enabled);
        if (key == "experimental") return bool_field(value, f.experimental);
        if (key == "presentation_only") return bool_field(value, f.presentation_only);
        std::string text;
        // The value is unquoted first and then split into references, so the whole list is written
        // as one string.
        if (key == "requires") return string_field(value, text) && parse_requires(text, f.requires_refs);
        return false;
    }

    bool apply_option(std::string_view key, std::string_view value) {
        ManifestOption &o = m.options.back();
        if (key == "feature") return string_field(value, o.feature);
        if (key == "id") return string_field(value, o.id);
        if (key == "label") return string_field(value, o.label);
        if (key == "description") return string_field(value, o.description);
        if (key == "group") return string_field(value, o.group);
        if (key == "min") return int_field(value, o.min);
        if (key == "max") return int_field(value, o.max);
        if (key == "step") return int_field(value, o.step);
        if (key == "type") {
            std::string word;
            if (!string_field(value, word)) return false;
            if (word == "boolean") o.type = OPTION_BOOLEAN;
            else if (word == "choice") o.type = OPTION_CHOICE;
            else if (word == "integer") o.type = OPTION_INTEGER;
            else return false;
            return true;
        }
        // A default may be a string, a boolean or an integer, and is kept as text: true becomes
        // "true" and 5 becomes "5". The type key may come later in the section, so whether the
        // default suits the option is left to validate().
        if (key == "default") {
            bool b = false;
            int64_t n = 0;
            if (string_field(value, o.default_value)) return true;
            if (bool_field(value, b)) o.default_value = b ? "true" : "false";
            else if (int_field(value, n)) o.default_value = std::to_string(n);
            else return false;
            return true;
        }
        return false;
    }

    bool apply_resource(std::string_view key, std::string_view value) {
        ManifestResource &r = m.resources.back();
        // Maps each plain text key to its field. The table is built on every call because its
        // pointers lead into the current last record, which a later header may move when the list
        // grows.
        std::pair<const char *, std::string *> texts[] = {
            {"feature", &r.feature},
            {"id", &r.id},
            {"label", &r.label},
            {"description", &r.description},
            {"format", &r.format},
            {"identity", &r.identity},
            {"normalized_sha1", &r.normalized_sha1},
            {"normalized_sha256", &r.normalized_sha256},
            {"shared_key", &r.shared_key},
            {"file_patterns", &r.file_patterns},
            {"file_description", &r.file_description},
            {"sha256", &r.sha256},
        };
        for (auto &[name, field] : texts)
            if (key == name) return string_field(value, *field);
        if (key == "size") {
            int64_t n = 0;
            // Zero is refused because the record uses 0 for a size that was not stated.
            if (!int_field(value, n) || n <= 0) return false;
            r.size = n;
            return true;
        }
        if (key == "required") return bool_field(value, r.required);
        return false;
    }

    bool apply_variant(std::string_view key, std::string_view value) {
        ManifestVariant &v = m.variants.back();
        std::pair<const char *, std::string *> texts[] = {
            {"feature", &v.feature},
            {"id", &v.id},
            {"display_name", &v.display_name},
            {"module", &v.module},
            {"save_namespace", &v.save_namespace},
            {"selector_group", &v.selector_group},
            {"source_rom", &v.source_rom},
            {"patch", &v.patch},
        };
        for (auto &[name, field] : texts)
            if (key == name) return string_field(value, *field);
        if (key == "selector_order") return int_field(value, v.selector_order);
        std::string text;
        if (key == "selector_wram") {
            // The address limit 0x1FFFF is the last offset of a 128 KiB range, narrower than the
            // 24 bits boot pokes may use.
            if (!string_field(value, text) ||
                !parse_poke(text, 0x1FFFF, v.selector_wram_addr, v.selector_wram_value))
                return false;
            // Address 0 with value 0 is a valid selector, so the two fields alone could not tell a
            // stated selector from an absent one.
            v.has_selector_wram = true;
            return true;
        }
        if (key == "boot_pokes") return string_field(value, text) && parse_poke_list(text, v.boot_pokes);
        if (key == "boot_entry") {
            uint32_t entry = 0;
            // Takes 24 bits, up to 0xFFFFFF, bare or quoted. It is read in C notation, so a
            // leading 0 means octal.
            if (!parse_unsigned_value(value, entry) || entry >= 0x1000000) return false;
            v.boot_entry = entry;
            return true;
        }
        return false;
    }

    // A pending [[plugin]] entry joins its feature when the next header
    // comes and after the last line.
    bool attach_plugin() {
        // A [[plugin]] header with no values under it adds nothing and is no error. With only one
        // of the two keys given, the search or the id check below decides.
        if (plugin.feature.empty() && plugin.id.empty()) return true;
        // Only features read so far are searched, so a [[plugin]] entry has to follow the
        // [[feature]] it names. Options, resources, patches and variants are matched in validate()
        // and may come before theirs.
        for (ManifestFeature &f : m.features) {
            if (f.id != plugin.feature) continue;
            if (!mod_id_is_valid(plugin.id)) return false;
            f.plugins.push_back(plugin.id);
            // Clears the entry so that a second call finds nothing pending and cannot add the
            // plugin twice.
            plugin = {};
            return true;
        }
        return false;
    }

    // Starts the section a header names; false with the message set.
    bool open_section(const std::string &name, std::string *error) {
        // In each branch the comma operator first appends an empty record, then switches the
        // section, so the following keys have a record to land in. A header with no keys still
        // leaves its record, and validate() then refuses an empty [[feature]] for its missing id.
        // [[resource]] and [[external_rom]] fill the same list, and which of the two was written
        // is not kept.
        if (name == "target") m.targets.emplace_back(), section = Section::target;
        else if (name == "feature") m.features.emplace_back(), section = Section::feature;
        else if (name == "option") m.options.emplace_back(), section = Section::option;
        else if (name == "resource" || name == "external_rom") m.resources.emplace_back(), section = Section::resource;
        else if (name == "variant") m.variants.emplace_back(), section = Section::variant;
        else if (name == "patch") m.patches.emplace_back(), section = Section::patch;
        else if (name == "plugin") plugin = {}, section = Section::plugin;
        else if (name == "option.choice") {
            // The choice goes to the last option even when other sections stand between them. With
            // no option at all, back() on the empty list would be undefined.
            if (m.options.empty()) return fail(error, "option.choice appears before option");
            m.options.back().choices.emplace_back();
            section = Section::choice;
        } else {
            return fail(error, "unsupported manifest section [[" + name + "]]");
        }
        return true;
    }
};

// Runs once after the last line, when every record is complete and references can be matched
// whatever their order in the file. It stops at the first failure. It also fills in defaults, so
// the manifest is changed here and may be partly filled when the result is false.
bool validate(ModManifest &m, std::string *error) {
    if (m.format_version != 1 || !mod_id_is_valid(m.id) || m.version.empty() || m.name.empty() ||
        m.targets.empty() || m.features.empty())
        return fail(error, "manifest is missing required package fields");
    for (const ManifestTarget &t : m.targets)
        if (t.game_id.empty() || !sha256_text_is_valid(t.rom_sha256)) return fail(error, "manifest has an invalid target");

    // The ids every later section's feature key is matched against. The insert doubles as the
    // duplicate test, since its second member is false for an id already present.
    std::set<std::string> feature_ids;
    for (const ManifestFeature &f : m.features)
        if (!mod_id_is_valid(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
            return fail(error, "manifest has an invalid or duplicate feature");

    // Pairs of feature and id, so two features may each have an option of the same id. The set is
    // cleared before resources and again before patches, so an option and a resource of one
    // feature may share an id too.
    std::set<std::pair<std::string, std::string>> seen;
    for (const ManifestOption &o : m.options) {
        bool shape_ok = feature_ids.count(o.feature) && mod_id_is_valid(o.id) && !o.label.empty() &&
                        seen.insert({o.feature, o.id}).second;
        std::string message;
        // The default is checked before shape_ok is looked at, so when both are wrong the more
        // specific message about the value is the one reported. This applies to options of every
        // type.
        if (!mod_option_value_check(o, o.default_value, &message)) return fail(error, message);
        if (!shape_ok) return fail(error, "manifest has an invalid option");
        if (o.type == OPTION_CHOICE) {
            // A choice option needs at least one choice, each with a value and a label. Choices
            // listed under an option of another type are not examined here.
            bool choices_ok = !o.choices.empty();
            for (const ManifestChoice &c : o.choices) choices_ok = choices_ok && !c.value.empty() && !c.label.empty();
            if (!choices_ok) return fail(error, "choice option has no valid choices");
        }
    }

    seen.clear();
    for (ManifestResource &r : m.resources) {
        // The digests and the shared key are optional, so each is checked only when it has text.
        if ((!r.shared_key.empty() && !mod_id_is_valid(r.shared_key)) ||
            (!r.normalized_sha256.empty() && !sha256_text_is_valid(r.normalized_sha256)))
            return fail(error, "manifest has an invalid shared resource key or sha256");
        if (!feature_ids.count(r.feature) || !mod_id_is_valid(r.id) || r.label.empty() ||
            !seen.insert({r.feature, r.id}).second)
            return fail(error, "manifest has an invalid resource");
        if (!r.normalized_sha1.empty() && !is_lower_hex(r.normalized_sha1, 40))
            return fail(error, "manifest has an invalid resource sha1");
        if (!r.sha256.empty() && !sha256_text_is_valid(r.sha256)) return fail(error, "manifest has an invalid resource sha256");
        // These defaults have to be set before the general ones below, which fill only empty
        // fields. An n64 resource without patterns therefore keeps "*.z64,*.v64,*.n64" and not
        // "*". Texts given in the manifest are left alone.
        if (r.format == "n64") {
            if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
            if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
        }
        // A folder resource gets no file patterns, so its empty fields stay empty.
        if (r.format != "directory" && r.format != "folder") {
            if (r.file_patterns.empty()) r.file_patterns = "*";
            if (r.file_description.empty()) r.file_description = "Owner resource";
        }
    }

    seen.clear();
    for (const ManifestPatch &p : m.patches) {
        // The test is on the text alone. Any ".." counts, even inside a name, so "a..b" is refused
        // as well as "../a", and a colon is refused anywhere. The emptiness test comes first
        // because the later ones read the first character.
        bool relative = !p.file.empty() && p.file.find("..") == std::string::npos && p.file[0] != '/' &&
                        p.file[0] != '\\' && p.file.find(':') == std::string::npos;
        if (!feature_ids.count(p.feature) || !mod_id_is_valid(p.id) || !seen.insert({p.feature, p.id}).second ||
            !relative)
            return fail(error, "manifest has an invalid patch");
        if (!p.target_sha256.empty() && !sha256_text_is_valid(p.target_sha256))
            return fail(error, "manifest has an invalid patch target_sha256");
    }

    // Variant ids have to be unique across the whole package, not just within a feature as with
    // options, resources and patches.
    std::set<std::string> variant_ids;
    for (ManifestVariant &v : m.variants) {
        if (!feature_ids.count(v.feature) || !mod_id_is_valid(v.id) || v.module.empty() ||
            !variant_ids.insert(v.id).second)
            return fail(error, "manifest has an invalid or duplicate variant");
        // Both names fall back to the variant's id, which has passed its check by now and so is
        // never empty.
        if (v.display_name.empty()) v.display_name = v.id;
        if (v.save_namespace.empty()) v.save_namespace = v.id;
        if (!v.source_rom.empty()) {
            bool found = false;
            // The source has to belong to the same feature as the variant; a resource with that id
            // under another feature does not count.
            for (const ManifestResource &r : m.resources) found = found || (r.feature == v.feature && r.id == v.source_rom);
            if (!found)
                return fail(error, "variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
        }
        if (!v.patch.empty()) {
            bool found = false;
            // As with source_rom, the patch is looked up among those of the variant's own feature.
            for (const ManifestPatch &p : m.patches) found = found || (p.feature == v.feature && p.id == v.patch);
            if (!found) return fail(error, "variant '" + v.id + "' names a patch that is not declared by its feature");
        }
    }

    // A notice only: the manifest is still accepted. It is printed after all checks have passed,
    // so the id in it holds just letters, digits, dots, underscores and hyphens.
    if (!m.patches.empty())
        std::fprintf(stderr,
                     "talvex: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
                     "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
                     m.id.c_str());
    return true;
}

}  // namespace

bool mod_id_is_valid(std::string_view id) {
    // Refusing a dot at either end also rules out "." and "..", which matters because the package
    // id becomes a folder name. Dots inside are allowed.
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (char c : id) {
        // Slashes are not in the set, which is what lets a single slash separate the two halves of
        // a requires reference.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

bool sha256_text_is_valid(std::string_view text) { return is_lower_hex(text, 64); }

// Reads the text in one pass: a header opens a record, any other line with content has to be key =
// value, and validate() judges the result. The manifest is not cleared first, and after a failure
// it holds whatever was read up to then, so callers should pass a fresh one and use it only on
// true.
bool mod_manifest_parse_text(std::string_view text, ModManifest &manifest, std::string *error) {
    LineReader reader{manifest};
    size_t line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. Start then moves one past the end, which ends the
        // loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = toml_line_content(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines are skipped, so the number in a message matches the line in
        // the file, starting at 1.
        line_number++;
        if (line.empty()) continue;
        // Four characters is the shortest header, "[[]]", so the subtraction that cuts out the
        // name cannot wrap. Its empty name is then refused as an unsupported section. A
        // single-bracket line such as "[target]" is no header and fails below for lack of an
        // equals sign.
        if (line.size() >= 4 && line.substr(0, 2) == "[[" && line.substr(line.size() - 2) == "]]") {
            // The pending plugin has to be attached before open_section runs, which would clear it
            // or leave its section.
            if (reader.section == Section::plugin && !reader.attach_plugin())
                return fail(error, "plugin has an invalid feature or id");
            if (!reader.open_section(std::string(toml_trim(line.substr(2, line.size() - 4))), error)) return false;
            continue;
        }
        // The first equals sign splits the line, so the value may contain more of them:
        // selector_wram = "0x10=1" keeps its "0x10=1" whole.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(error, "invalid manifest line " + std::to_string(line_number));
        std::string_view key = toml_trim(line.substr(0, eq));
        if (!reader.apply(key, toml_trim(line.substr(eq + 1))))
            return fail(error, "invalid or unsupported manifest field '" + std::string(key) + "' on line " +
                                   std::to_string(line_number));
    }
    // No header follows the last section, so a plugin entry at the end of the file is attached
    // here.
    if (reader.section == Section::plugin && !reader.attach_plugin())
        return fail(error, "plugin has an invalid feature or id");
    return validate(manifest, error);
}

bool mod_manifest_parse(const std::filesystem::path &path, ModManifest &manifest, std::string *error) {
    char *data = nullptr;
    size_t size = 0;
    // On success the buffer is ours to release. It is copied into a string by its length, so no
    // terminating zero is needed, and freed before parsing, so no return of the parser can leak
    // it.
    int status = platform_read_regular_file(path.c_str(), kModTextMaxBytes, &data, &size);
    // Only the size limit gets a reason of its own; every other failure to read gives the same
    // message with the path.
    if (status == PLATFORM_FILE_TOO_LARGE)
        return fail(error, "cannot open manifest: " + path.string() + ": " + kModTextTooLarge);
    if (status != PLATFORM_FILE_OK) return fail(error, "cannot open manifest: " + path.string());
    std::string text(data, size);
    std::free(data);
    return mod_manifest_parse_text(text, manifest, error);
}
