// Update check and hand-off. Everything the check fetches lands in a private
// mkdtemp folder; a release is offered only after its signature checks out,
// and the script checks the archive's SHA-256 again before unpacking it.
// The script never touches the player's settings, ROM list or saves, and
// backs the saves up before anything is copied.
#include "setup/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ini_reader.h"
#include "base/text.h"
#include "launcher/core/config_exchange.h"
#include "platform/platform.h"
#include "platform/platform_file.h"
#include "platform/process.h"
#include "setup/release_fetch.h"
#include "setup/release_verify.h"

#ifndef TALVEX_UPDATE_RELEASE_URL
// Taken when update.ini has no ReleaseUrl entry; the guard lets a build define its own address
// first.
#define TALVEX_UPDATE_RELEASE_URL ""
#endif
#ifndef TALVEX_UPDATE_KEY
// Taken when update.ini has no ReleaseKey entry. The key and the address fall back separately, so
// an ini that sets one alone is paired with the built-in other.
#define TALVEX_UPDATE_KEY ""
#endif

namespace {

// kAnswerBytes leaves out the closing NUL, so its buffer is allocated one byte larger. The other
// two count the NUL: an address may have at most 1023 characters, a tag or version 63.
constexpr size_t kAnswerBytes = 262143, kArchiveUrlBytes = 1024, kTagBytes = 64;
// Bounds of the archive download: its address comes from the unsigned
// answer and the signed list gives no size, so the script stops at this many
// bytes and seconds whatever the server sends.
constexpr long long kArchiveMaxBytes = 512ll << 20;
// Half an hour. The script's outer timeout kills curl five seconds later, at 1805, so curl's own
// limit normally ends a slow download first.
constexpr int kArchiveMaxSeconds = 1800;
// Used twice: to pick the archive from the unsigned answer and to find it in the signed list. Both
// must look for the same kind of file, or the name comparison in update_check_on_start fails.
constexpr const char *kAssetSuffix = "-linux-x64.zip";

// Fixes the box kind, so that the platform call fits the two-text form of the warn callback.
void default_warn(const char *caption, const char *text) { platform_message_box(PLATFORM_BOX_WARNING, caption, text); }
const UpdaterUi kDefaultUi = {platform_message_box_yes_no, default_warn};
// Not null at any time: updater_set_ui swaps a null for the defaults. The two callbacks inside may
// still be null and are tested before each call.
const UpdaterUi *g_ui = &kDefaultUi;

// lstat does not follow links, so a dangling symlink counts as existing. Any failure, a denied
// folder included, counts as absent.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// An empty text means the path could not be had; folder_of then gives an empty folder, which the
// callers test for.
std::string exe_path() {
    char buffer[4096];
    return platform_exe_path(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty text. "/" gives
// itself, so a walk upwards has to stop when the parent equals the folder.
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// The file belongs beside the executable, which need not be the install root that
// find_install_root settles on.
std::string update_ini_path() {
    std::string folder = folder_of(exe_path());
    return folder.empty() ? std::string() : folder + "/update.ini";
}

// update.ini as its reader takes it (a profile file): lines trimmed of
// blanks, tabs and CR, nothing is a comment, a section line names its
// section as every ini_read reader takes it, names compare without regard
// to case, and the first line of a key wins.
const IniOptions kUpdateIniLines = {nullptr, nullptr, " \t\r", " \t\r", 0, 0};

// Sorts one line for both the reader and the writer of update.ini. The caller keeps track of the
// current section and passes it in, since an entry's full name is made of section and key. A blank
// line or one that does not split into an entry returns with neither kind set, so it is passed
// over.
SettingsLine update_ini_line(IniLine &line, const std::string &section) {
    SettingsLine seen;
    if (line.kind == INI_LINE_SECTION) {
        seen.kind = SettingsLine::section;
        seen.name = ini_section_text(line, line.text);
    } else if (line.kind != INI_LINE_BLANK && ini_split_entry(&line)) {
        seen.kind = SettingsLine::row;
        seen.name = ini_row_key(section, line.key);
    }
    return seen;
}

// Shares update_ini_line with ini_value, so that a value written through ini_set_value is found
// again under the same section and key rules.
const SettingsFormat kUpdateIni = {&kUpdateIniLines, update_ini_line, false, true, nullptr,
                                   SettingsFormat::gap_before, false};

// One [Update] value of update.ini; empty when the file, section or key is
// missing.
struct UpdateValue {
    // row is the full name being looked for, section the one the reader is in at the moment, and
    // value the result, which stays empty until row is met.
    std::string row, section, value;
};

// Walks the file line by line until the wanted row turns up. A missing key and a key with an empty
// value both give an empty text, so callers cannot tell them apart and apply their default to
// both.
std::string ini_value(const std::string &path, const char *key) {
    char *text = nullptr;
    size_t size = 0;
    // The read is bounded at 65536 bytes, and any result but OK is treated like a missing file.
    if (path.empty() || platform_read_regular_file(path.c_str(), 1 << 16, &text, &size) != PLATFORM_FILE_OK) return "";
    UpdateValue v = {ini_row_key("Update", key), std::string(), std::string()};
    // A NUL byte ends what is read of the file.
    ini_read(text, std::strlen(text), &kUpdateIniLines, [](IniLine *line, void *context) {
        UpdateValue &v = *static_cast<UpdateValue *>(context);
        const SettingsLine seen = update_ini_line(*line, v.section);
        // The section has to be stored before the row test, because the lines that follow are
        // named with it.
        if (seen.kind == SettingsLine::section) v.section = seen.name;
        // Returning 1 asks for the next line and 0 ends the read; stopping at the first match is
        // what makes the first line of a key win.
        if (seen.kind != SettingsLine::row || seen.name != v.row) return 1;
        v.value = line->value;
        return 0;
    }, &v);
    // The value was copied into a std::string, so the text can go before it is returned.
    std::free(text);
    return v.value;
}

// The first of the executable's folder, its parent and its grandparent that
// holds both "rom_identity.txt" and "talvex".
std::string find_install_root() {
    // For an executable in /g/build/bin the folders tried are /g/build/bin, /g/build and /g, in
    // that order. An empty result means no install was recognised, and the update check then
    // stops.
    std::string folder = folder_of(exe_path());
    for (int i = 0; i < 3 && !folder.empty(); i++) {
        if (exists(folder + "/rom_identity.txt") && exists(folder + "/talvex")) return folder;
        std::string parent = folder_of(folder);
        // Only the file system root is its own parent; going on would test it again.
        if (parent == folder) break;
        folder = parent;
    }
    return "";
}


// The release `tag` as its publisher signed it: the archive that the
// release folder's signed SHA256SUMS lists for that version, with the
// version text of its name and its digest. The unsigned answer only points
// at the release; what is offered and installed comes from the signed list,
// so an older signed release cannot be passed off under a higher tag.
bool signed_release(const std::string &base, const std::string &key, const std::string &work, const char *tag,
                    char name[256], char version[kTagBytes], char digest[65]) {
    // Without a key no signature can be checked, so the answer is no before anything is fetched.
    if (key.empty()) return false;
    std::string sums = work + "/SHA256SUMS", signature = work + "/SHA256SUMS.sig";
    // The shared options end in -o, so the first item added to each copy must be the output path
    // and the second the address.
    std::vector<std::string> common = {"-s", "-L", "--fail", "--connect-timeout", "3", "--max-time", "6", "-o"};
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), {sums, release_address(base, "SHA256SUMS")});
    b.insert(b.end(), {signature, release_address(base, "SHA256SUMS.sig")});
    char *list = nullptr;
    // Each step runs only if the one before it succeeded: the list is not parsed until its
    // signature has been checked against the key. After an early failure list is still null, which
    // free accepts.
    bool ok = run_curl(a, 8000) == 0 && run_curl(b, 8000) == 0 &&
              release_read_signed_list(sums.c_str(), signature.c_str(), key.c_str(), &list) &&
              release_sums_find_release(list, kAssetSuffix, tag, name, 256, version, kTagBytes, digest);
    std::free(list);
    // Both files go on success as well as failure, as the name, version and digest have already
    // been copied out.
    unlink(sums.c_str());
    unlink(signature.c_str());
    return ok;
}

// The check's private folder in the temporary folder; empty, with the
// reason on standard error, when it cannot be made.
std::string make_work_folder() {
    // An unset and an empty TMPDIR both mean /tmp.
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = folder + "/qorv-update-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy.
    // The folder it makes is open to this user alone.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) return std::string(buffer.data());
    std::fprintf(stderr, "[update] no folder can be made in the temporary folder %s: %s\n",
                 printable_text(folder.c_str(), folder.size()).c_str(), std::strerror(errno));
    return std::string();
}

// Accepts the empty name that make_work_folder returns on failure, so error paths can call it
// without a test of their own.
void remove_folder(const std::string &folder) {
    if (!folder.empty()) platform_remove_tree(folder.c_str(), nullptr, 0);
}

// The order of steps carries the safety of a switch. Each journal line is written before its mv,
// so a crash between the two leaves an entry for a file not yet switched; put_back notices this
// because the kept copy and the game file are the same file, and drops only the copy. "own" is set
// after an earlier run's journal has been undone, so a failure before that point does not delete
// the folder holding the only old files. The nine arguments must match the list in
// update_start_updater.
const char kUpdateScript[] = R"SH(#!/bin/sh
# Installs a release over the game folder once the game has exited.
# Arguments: root, archive address, process id to wait for, version,
# expected SHA-256 of the archive, setup executable name, work folder (this
# run's own, removed at the end whatever happens), the largest archive in
# bytes and the longest download in seconds.
# The new files are staged beside the game (same file system), checked,
# then switched in one rename each, the old ones kept aside until all are
# in: every file is the old or the new one at every moment, and a failure
# puts back what was switched. A journal of the switched files lets the next
# run put back what a crash cut short.
root=$1 url=$2 wait_pid=$3 version=$4 sha256=$5 exe_name=$6 work=$7 max_bytes=$8 max_seconds=$9
backup= own=
stage="$root/.talvex-update-new" old="$root/.talvex-update-old"
journal="$old/.switched"
# Outside text (the address, paths, the ROM's name) is printed with printf's
# %s, never echo, which turns backslash escapes into control bytes, and
# with its own control bytes shown as octal escapes (ESC as \033): C0, DEL,
# a C1 byte that is no part of a well-formed UTF-8 sequence, and the C1
# characters U+0080..U+009F in UTF-8 (\302\233), which a terminal obeys as
# well. Other UTF-8 stays whole, and backslashes stay as they are.
shown_text() {
  text=$1 LC_ALL=C awk 'BEGIN {
    for (i = 1; i < 256; i++) code[sprintf("%c", i)] = i
    s = ENVIRON["text"]; n = length(s); out = ""
    for (i = 1; i <= n; i++) {
      b = code[substr(s, i, 1)]; len = 1
      # The length of the well-formed sequence led by b (no overlong form,
      # surrogate or code above U+10FFFF), else 1.
      if (b >= 194 && b <= 244) {
        need = b < 224 ? 2 : b < 240 ? 3 : 4
        lo = b == 224 ? 160 : b == 240 ? 144 : 128; hi = b == 237 ? 159 : b == 244 ? 143 : 191
        ok = i + need - 1 <= n
        for (k = 1; ok && k < need; k++) {
          c = code[substr(s, i + k, 1)]
          ok = c >= (k == 1 ? lo : 128) && c <= (k == 1 ? hi : 191)
        }
        if (ok) len = need
      }
      if (b < 32 || b == 127 || (len == 1 && b >= 128 && b < 160)) out = out sprintf("\\%03o", b)
      else if (len == 2 && b == 194 && code[substr(s, i + 1, 1)] < 160)
        out = out sprintf("\\%03o\\%03o", b, code[substr(s, i + 1, 1)])
      else out = out substr(s, i, len)
      i += len - 1
    }
    printf "%s", out
  }'
}
say() { shown_text "$1"; printf '\n'; }
red() { printf '\033[31m'; shown_text "$1"; printf '\033[0m\n'; }
yellow() { printf '\033[33m'; shown_text "$1"; printf '\033[0m\n'; }
give_up() {
  rm -rf "$work"
  say ""
  red "Update failed: $1"
  say "$2"
  [ -n "$backup" ] && say "A copy of your saves is in $backup"
  if [ -t 0 ]; then printf 'Press Enter to close'; read -r _; fi
  exit 1
}
# Before anything is switched: only the staged copy goes.
fail() {
  [ -n "$own" ] && rm -rf "$stage" "$old"
  give_up "$1" "Your game, saves and settings were not changed by the failed step."
}
# Puts back what the journal lists: each file moved aside returns, each
# file added goes. False when one of them could not.
put_back() {
  [ -f "$journal" ] || return 0
  kept=0
  while IFS= read -r line; do
    case $line in
      +*) rm -f "$root/${line#+}" || kept=1 ;;
      =*) f=${line#=}
        # Kept but not yet switched: the game still has that very file.
        if [ "$old/$f" -ef "$root/$f" ]; then rm -f "$old/$f"
        elif [ -e "$old/$f" ] || [ -L "$old/$f" ]; then mv -f -T "$old/$f" "$root/$f" || kept=1; fi ;;
    esac
  done < "$journal"
  return $kept
}
# A failure while switching.
undo() {
  if put_back; then
    rm -rf "$stage" "$old"
    give_up "$1" "The files switched so far were put back: your game, saves and settings are as they were."
  fi
  give_up "$1" "Some files could not be put back; the previous ones are in $old. Your saves and settings were not changed."
}
case $version in ''|*[!0-9A-Za-z.]*) fail "bad version '$version'" ;; esac
case $wait_pid in ''|*[!0-9]*) wait_pid=0 ;; esac
for n in "$max_bytes" "$max_seconds"; do
  case $n in ''|*[!0-9]*) fail "bad download limit '$n'" ;; esac
done
# The address comes from the unsigned answer: it is shown with its control
# bytes made '?' (C1 ones too, raw or as UTF-8), and one with control bytes,
# blanks or a backslash (an escape to a shell's echo) is never fetched.
c1="$(printf '\302')[$(printf '\200-\237')]"
shown=$(printf '%s' "$url" | LC_ALL=C sed "s/$c1/?/g" | LC_ALL=C tr '\001-\037\177-\237' '?')
case $url in ''|*' '*|*\\*) fail "bad archive address '$shown'" ;; esac
[ "$shown" = "$url" ] || fail "bad archive address '$shown'"
[ -t 1 ] && printf '\033]0;Quorvane Recomp - updating to %s\007' "$version"
say "Quorvane Recomp update to $version"

# Wait for the game to end; a zombie counts as gone.
while [ "$wait_pid" -gt 1 ] && kill -0 "$wait_pid" 2>/dev/null; do
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$wait_pid/status" 2>/dev/null)
  [ "$state" = Z ] && break
  sleep 1
done

# An earlier update cut short is undone before this one starts.
if ! put_back; then
  give_up "an earlier update was cut short and could not be undone" \
    "The previous files are in $old. Your saves and settings were not changed."
fi
rm -rf "$stage" "$old" || give_up "cannot clear $stage" "Your game, saves and settings were not changed."
own=1

zip="$work/update.zip"
say "Downloading $shown"
# At most one byte over the limit reaches the disk, whatever the server
# sends; the outer timeout also ends reads that curl's own clock misses.
{
  timeout -s KILL $((max_seconds + 5)) curl -L --fail -s -S --max-filesize "$max_bytes" --max-time "$max_seconds" \
    --globoff --url "$url"
  printf '%s\n' "$?" > "$work/curl.status"
} | head -c $((max_bytes + 1)) > "$zip"
code=$(cat "$work/curl.status" 2>/dev/null)
if [ "$(wc -c < "$zip")" -gt "$max_bytes" ] || [ "$code" = 63 ]; then
  fail "download failed (curl exit $code): the archive is larger than $max_bytes bytes"
fi
case $code in
  0) ;;
  28|137) fail "download failed (curl exit $code): it did not finish within $max_seconds seconds" ;;
  *) fail "download failed (curl exit ${code:-?})" ;;
esac
actual=$(sha256sum "$zip" | cut -d ' ' -f 1)
[ "$actual" = "$sha256" ] || fail "the downloaded archive does not match the signed SHA-256"
say "Extracting..."
rm -rf "$work/x"
mkdir "$work/x" || fail "cannot create $work/x"
unzip -q "$zip" -d "$work/x" || fail "could not unpack the update (unzip exit $?)"
pkg=
for d in "$work/x"/*/; do
  if [ -d "$d" ]; then pkg=${d%/}; break; fi
done
[ -n "$pkg" ] || fail "the update package is empty"

saves="$root/build/saves"
listing() { (cd "$saves" 2>/dev/null && find . -type f -exec sha256sum {} + | LC_ALL=C sort -k 2); }
if [ -d "$saves" ]; then
  backup="$root/save-backups/$(date +%Y-%m-%d_%H%M%S)_before_$version"
  say "Backing up your saves and save states to $backup"
  mkdir -p "$backup" || fail "the save backup failed (mkdir exit $?)"
  cp -R -p "$saves/." "$backup/" || fail "the save backup failed (cp exit $?)"
  before=$(listing)
fi

say "Installing (saves, save states and settings are kept)..."
nl='
'
if (cd "$pkg" && find . -name "*$nl*" | grep -q .); then fail "the update package has a file name with a line break"; fi
files="$work/files"
(cd "$pkg" && find . -type d \( -name saves -o -name save-backups \) -prune -o -type f \
    ! -name config.ini ! -name keybinds.ini ! -name rom.cfg ! -name update.ini \
    ! -name '*.srm' ! -name '*.sav' ! -name '*.thumb' ! -name '*.bak' ! -name '*.state' -print) |
  sed 's|^\./||' > "$files" || fail "cannot list the update package"
mkdir "$stage" "$old" || fail "cannot create $stage"
while IFS= read -r f; do
  case $f in */*) mkdir -p "$stage/${f%/*}" || fail "copy failed (mkdir exit $?)" ;; esac
  cp -p "$pkg/$f" "$stage/$f" || fail "copy failed (cp exit $?)"
done < "$files"
# The staged copy must be the package, and each name free for a file.
while IFS= read -r f; do
  cmp -s "$pkg/$f" "$stage/$f" || fail "the staged copy of $f is not the package's (disk full?)"
  if [ -d "$root/$f" ] && [ ! -L "$root/$f" ]; then fail "$root/$f is a folder, not a file"; fi
done < "$files"

while IFS= read -r f; do
  case $f in */*) mkdir -p "$root/${f%/*}" "$old/${f%/*}" || undo "cannot create the folder of $f" ;; esac
  if [ -e "$root/$f" ] || [ -L "$root/$f" ]; then
    ln -f "$root/$f" "$old/$f" 2>/dev/null || cp -p "$root/$f" "$old/$f" || undo "cannot keep the old $f"
    printf '=%s\n' "$f" >> "$journal" || undo "cannot write $journal"
  else
    printf '+%s\n' "$f" >> "$journal" || undo "cannot write $journal"
  fi
  mv -f -T "$stage/$f" "$root/$f" || undo "could not switch $f (mv exit $?)"
done < "$files"
# Every file is in: the update stands.
rm -f "$journal"
rm -rf "$stage" "$old"

if [ -n "$backup" ] && [ "$(listing)" != "$before" ]; then
  cp -R -p "$backup/." "$saves/"
  yellow "Your saves were changed during the copy and have been restored from the backup."
fi

rom_named() { [ -s "$1" ] && r=$(head -n 1 "$1" | tr -d '\r') && [ -n "$r" ] && [ -f "$r" ]; }
if ! rom_named "$root/rom.cfg" && [ -f "$root/build/rom.cfg" ]; then
  game_rom=$(head -n 1 "$root/build/rom.cfg" | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  if [ -n "$game_rom" ] && [ -f "$game_rom" ]; then
    printf '%s\n' "$game_rom" > "$root/rom.cfg"
    say "Keeping your ROM: $game_rom"
  fi
fi

# Newer than the old rebuilt game, so the setup build asks for a rebuild.
[ -f "$root/$exe_name" ] && touch "$root/$exe_name"
rm -rf "$work"
say ""
say "Done. The setup window opens next: press Generate & rebuild to build the new version."
# Quiet: the shell's own message would show the folder's name raw.
if [ -x "$root/$exe_name" ]; then (cd "$root" 2>/dev/null && nohup "./$exe_name" >/dev/null 2>&1 &); fi
[ -t 1 ] && sleep 4
exit 0
)SH";

}  // namespace

// The pointer is stored, not the struct, so the caller's UpdaterUi must stay alive while it is
// set. Null brings the defaults back.
void updater_set_ui(const UpdaterUi *ui) { g_ui = ui ? ui : &kDefaultUi; }

const char *update_script_text(void) { return kUpdateScript; }

// A plain text search, not a JSON parser: it finds the quoted key, takes the next quote as the
// start of the value and copies up to the quote after it, without decoding escapes. From
// "tag_name": "v1.2" it copies v1.2 and leaves end on the closing quote. An empty value returns 0
// like a missing key.
int update_json_string(const char *text, const char *key, char *out, size_t size, const char **end) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!text || !key) return 0;
    std::string quoted = std::string("\"") + key + "\"";
    const char *at = std::strstr(text, quoted.c_str());
    if (!at) return 0;
    const char *open = std::strchr(at + quoted.size(), '"');
    if (!open) return 0;
    const char *p = open + 1;
    size_t n = 0;
    while (*p && *p != '"') {
        // One byte is kept for the NUL. Characters that do not fit are dropped while p goes on, so
        // end marks the real end of the value even when the copy is cut: with size 3, v1.2 becomes
        // v1.
        if (n + 1 < size) out[n++] = *p;
        p++;
    }
    out[n] = '\0';
    // This points at the closing quote, or at the NUL when the text ran out first; callers tell a
    // whole value from a broken one by that.
    if (end) *end = p;
    return n > 0;
}

// Fetches the answer into the work folder, then takes the tag and the first download address with
// the wanted suffix. Both outputs are cleared first, but the tag may be filled even when 0 is
// returned, so use them only after a 1.
int update_query_latest_release(const char *release_url, const char *work_dir, char *tag, size_t tag_size,
                                char *archive_url, size_t archive_url_size) {
    if (tag && tag_size) tag[0] = '\0';
    if (archive_url && archive_url_size) archive_url[0] = '\0';
    if (!release_url || !*release_url || !work_dir || !tag || !archive_url) return 0;
    std::string answer = std::string(work_dir) + "/latest.json";
    // A leftover answer must not be mistaken for this one.
    unlink(answer.c_str());
    int status = run_curl({"-s", "-L", "--fail", "--connect-timeout", "3", "--max-time", "6", "-H",
                           "Accept: application/vnd.github+json", "-H", "User-Agent: QuorvaneTalvex-updater", "-o",
                           answer, release_address(release_url, "latest.json")},
                          8000);
    if (status != 0) return 0;
    char *text = nullptr;
    size_t size = 0;
    // A larger answer is read up to the limit, as the first part holds the fields.
    int fd = platform_open_regular(answer.c_str(), nullptr);
    if (fd >= 0) {
        text = static_cast<char *>(std::malloc(kAnswerBytes + 1));
        // A failed allocation or read leaves size at 0; an empty text then simply yields no tag.
        ssize_t got = text ? read(fd, text, kAnswerBytes) : -1;
        size = got > 0 ? static_cast<size_t>(got) : 0;
        if (text) text[size] = '\0';
        close(fd);
    }
    unlink(answer.c_str());
    if (!text) return 0;
    bool ok = update_json_string(text, "tag_name", tag, tag_size, nullptr);
    bool found = false;
    // Goes from one download address to the next until one fits; without a tag the loop does not
    // start.
    for (const char *p = text; ok && !found;) {
        const char *key = std::strstr(p, "\"browser_download_url\"");
        if (!key) break;
        // Larger than any address taken, so a cut value is never taken for a whole one.
        char value[4 * kArchiveUrlBytes];
        const char *end = nullptr;
        if (!update_json_string(key, "browser_download_url", value, sizeof value, &end)) break;
        size_t n = std::strlen(value), suffix = std::strlen(kAssetSuffix);
        // The suffix has 14 characters, so a length over 16 demands at least three before it. The
        // address must leave room for its NUL, and one that ran into the end of the text instead
        // of a closing quote is refused, as it may be incomplete.
        if (n > 16 && n >= suffix && std::strcmp(value + n - suffix, kAssetSuffix) == 0 && n < archive_url_size &&
            !(end && *end != '"')) {
            std::memcpy(archive_url, value, n + 1);
            found = true;
        }
        // Goes on behind the closing quote, so the value just read is not searched again. At the
        // end of the text it steps one character past the key, which still moves the search
        // forward.
        p = end && *end ? end + 1 : key + 1;
    }
    std::free(text);
    return ok && found;
}

// The check is on unless the value is exactly "0": a missing file, key or executable path all
// count as on.
int update_get_check_on_start(void) {
    std::string path = update_ini_path();
    if (path.empty()) return 1;
    // A switch this run set while another copy held the file is the run's
    // choice until it is written.
    std::string held;
    if (ini_held_value(path.c_str(), "Update", "CheckOnStart", &held)) return held != "0";
    return ini_value(path, "CheckOnStart") != "0";
}

// Lets code elsewhere handle update.ini by the same rules as the functions here.
const SettingsFormat &update_ini_format() { return kUpdateIni; }

// Any non-zero value is stored as "1". Without an executable path there is no file to write, and
// the call does nothing.
void update_set_check_on_start(int on) {
    std::string path = update_ini_path();
    if (!path.empty()) ini_set_value(kUpdateIni, path.c_str(), "Update", "CheckOnStart", on ? "1" : "0");
}

// Writes the script into the work folder and starts it detached. After a 1 the work folder belongs
// to the script, which removes it, and the caller should exit, because the script waits for this
// process to end before it touches the game. After a 0 the folder is still the caller's.
int update_start_updater(const char *root, const char *archive_url, const char *version, const char *sha256,
                         const char *exe_name, const char *work_dir) {
    if (!root || !archive_url || !version || !sha256 || !exe_name || !work_dir) return 0;
    std::string script = std::string(work_dir) + "/qorv-update.sh";
    // The size leaves out the literal's closing NUL, which would otherwise end up in the script
    // file.
    if (platform_write_file_atomic(script.c_str(), kUpdateScript, sizeof kUpdateScript - 1) != PLATFORM_FILE_OK)
        return 0;
    std::string pid = std::to_string(getpid());
    std::string max_bytes = std::to_string(kArchiveMaxBytes), max_seconds = std::to_string(kArchiveMaxSeconds);
    // After sh and the script path come the script's $1 to $9 in exactly this order. The vector
    // holds bare pointers, so pid, max_bytes, max_seconds and script must live until the process
    // has been started.
    std::vector<const char *> args = {"sh",   script.c_str(), root,     archive_url,       pid.c_str(),        version,
                                      sha256, exe_name,       work_dir, max_bytes.c_str(), max_seconds.c_str()};
    std::vector<const char *> argv;
    char terminal[1024];
    // A terminal window needs both a display and the program; the path found is not used further,
    // as the program is started by name.
    bool in_terminal = platform_display_available() &&
                       process_find_program("x-terminal-emulator", nullptr, terminal, sizeof terminal);
    if (in_terminal) argv.insert(argv.end(), {"x-terminal-emulator", "-e"});
    argv.insert(argv.end(), args.begin(), args.end());
    // The argument list has to end in a null pointer.
    argv.push_back(nullptr);
    std::string log = std::string(root) + "/talvex_update.log";
    ProcessSpec spec{};
    spec.argv = const_cast<char *const *>(argv.data());
    spec.cwd = root;
    // The script has to outlive this process, which exits right after the hand-off.
    spec.new_session = 1;
    // Without a terminal nobody can answer a prompt: with standard input on the null device the
    // script's "Press Enter" test is false and it ends by itself. Its messages go to
    // talvex_update.log in the game folder.
    if (!in_terminal) {
        spec.stdin_null = 1;
        spec.stdout_mode = spec.stderr_mode = PROCESS_OUT_FILE;
        spec.output_file = log.c_str();
    }
    return process_start_detached(&spec, nullptr) == 0;
}

// Local tests come first and the network last, so a disabled check or a development checkout costs
// no request. Each early return lets the game start as usual; only a successful hand-off ends the
// process.
void update_check_on_start(const char *installed_version) {
    long numbers[3];
    // The parsed numbers are not used; the call only makes sure that the running version can be
    // compared at all.
    if (!installed_version || !release_version_parse(installed_version, numbers)) return;
    std::string ini = update_ini_path();
    if (!ini.empty() && ini_value(ini, "CheckOnStart") == "0") return;
    std::string root = find_install_root();
    if (root.empty() || exists(root + "/.git")) return;  // a development checkout is never updated
    // Values in update.ini go before the built-in ones.
    std::string base = ini_value(ini, "ReleaseUrl"), key = ini_value(ini, "ReleaseKey");
    if (base.empty()) base = TALVEX_UPDATE_RELEASE_URL;
    if (key.empty()) key = TALVEX_UPDATE_KEY;
    if (base.empty()) return;

    std::string work = make_work_folder();
    char tag[kTagBytes], archive[kArchiveUrlBytes];
    // A work folder that could not be made skips the query and ends the same way, since
    // remove_folder takes an empty name.
    if (work.empty() ||
        !update_query_latest_release(base.c_str(), work.c_str(), tag, sizeof tag, archive, sizeof archive)) {
        std::fprintf(stderr, "[update] no release information (offline?)\n");
        remove_folder(work);
        return;
    }
    // The tag comes from an unsigned answer: its control bytes never reach the terminal.
    std::fprintf(stderr, "[update] installed %s, latest %s\n", installed_version,
                 printable_text(tag, kTagBytes).c_str());
    // Only [vV]N.N[.N] is a release: the tag names the backup folder.
    if (!release_version_newer(installed_version, tag)) {
        remove_folder(work);
        return;
    }
    // The signed version equals the tag by number, so it too is newer than
    // the running one: an update never goes back.
    char name[256], version[kTagBytes], digest[65];
    std::string archive_name = std::string(archive).substr(std::string(archive).rfind('/') + 1);
    // signed_release has to run first, as it fills the name compared on the right. An address
    // whose file name differs from the signed one is refused here, before a download that would
    // fail its digest.
    if (!signed_release(base, key, work, tag, name, version, digest) || archive_name != name) {
        std::fprintf(stderr, "[update] release %s is not signed; not offered\n", tag);
        remove_folder(work);
        return;
    }
    char text[2048];
    // From here on the version shown and passed on is the signed one, not the tag. snprintf cuts a
    // text that does not fit and still ends it with a NUL.
    std::snprintf(text, sizeof text,
                  "Quorvane Recomp %s is available (you have %s).\n\nUpdate now? The game closes, the update is "
                  "downloaded and installed, and the setup window opens to rebuild the game.\n\nYour in-game saves, "
                  "save states and settings are kept, and a copy of your saves is made first in the save-backups "
                  "folder.\n\nYou can turn this check off on the launcher's main screen (\"Check for updates on "
                  "start\", next to \"Skip launcher on boot\").",
                  version, installed_version);
    // A UI without a question callback counts as a no, so nothing is installed without consent.
    bool yes = g_ui->ask_yes_no && g_ui->ask_yes_no("Quorvane Recomp - update available", text);
    if (!yes) {
        remove_folder(work);
        return;
    }
    std::string exe = exe_path();
    std::string exe_name = exe.substr(exe.rfind('/') + 1);
    // On success the work folder is left in place, because the running script and its download
    // live there.
    if (update_start_updater(root.c_str(), archive, version, digest, exe_name.c_str(), work.c_str())) {
        std::fprintf(stderr, "[update] updater started for %s; exiting\n", version);
        std::fflush(nullptr);
        // The script polls this process id and goes on once it is gone, so the game must not keep
        // running here.
        std::exit(0);
    }
    // Reached only when the script did not start, so the folder is still this function's to
    // remove.
    remove_folder(work);
    if (g_ui->warn) g_ui->warn("Quorvane Recomp", "The updater could not be started. The game will run as is.");
}
