// Release signatures and checksums. The public key and the list are small
// and read whole; the release file is hashed by platform/file_digest.h. libcrypto
// is loaded when the first signature is checked, not at program start: most
// runs never check one, and loading it costs every start.
#include "setup/release_verify.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "platform/platform_file.h"

namespace {

// Decides whether a release list carries a valid Ed25519 signature and finds file digests in it.
// release_read_signed_list parses the key, reads both files and returns the text only after
// release_signature_valid accepts it; release_signed_digest then looks up one name. The lookup
// functions check no signature themselves, so callers have to pass them text that was verified
// first. The version functions parse dotted numbers for matching and comparing releases. The
// OpenSSL functions sit in g_crypto, filled on first use.
bool is_hex64(const char *p) {
    for (int i = 0; i < 64; i++)
        if (hex_value(p[i]) < 0) return false;
    return true;
}

// The list and the signature are small; anything larger is not ours.
constexpr size_t kMaxSumsBytes = 1 << 20;

// The libcrypto entry points the signature check uses, resolved once.
struct Crypto {
    // Tells "not loaded yet" from "failed", so a failure is final for this process and is reported
    // once.
    bool tried = false;
    bool ok = false;
    // decltype takes the signatures from the OpenSSL headers without calling or linking the
    // functions, so the pointers keep the declared types.
    decltype(&EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key = nullptr;
    decltype(&EVP_PKEY_free) pkey_free = nullptr;
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&EVP_DigestVerify) digest_verify = nullptr;
} g_crypto;

// A missing symbol clears `ok` and no later resolve sets it again, so one gap is enough to fail
// the whole load.
template <typename F> void resolve(void *library, const char *name, F *slot) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    if (!*slot) g_crypto.ok = false;
}

// False (said once on standard error) when libcrypto cannot be loaded: no
// signature is then taken as valid.
bool crypto_load() {
    if (g_crypto.tried) return g_crypto.ok;
    g_crypto.tried = true;
    // The handle is not closed after success, because the pointers in g_crypto lead into the
    // library.
    void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "release check: cannot load libcrypto.so.3 (%s); no signature can be checked\n", dlerror());
        return false;
    }
    // Has to be set before the resolve calls, which can only clear it.
    g_crypto.ok = true;
    resolve(library, "EVP_PKEY_new_raw_public_key", &g_crypto.pkey_new_raw_public_key);
    resolve(library, "EVP_PKEY_free", &g_crypto.pkey_free);
    resolve(library, "EVP_MD_CTX_new", &g_crypto.md_ctx_new);
    resolve(library, "EVP_MD_CTX_free", &g_crypto.md_ctx_free);
    resolve(library, "EVP_DigestVerifyInit", &g_crypto.digest_verify_init);
    resolve(library, "EVP_DigestVerify", &g_crypto.digest_verify);
    if (!g_crypto.ok) std::fprintf(stderr, "release check: libcrypto.so.3 lacks the Ed25519 calls; no signature can be checked\n");
    return g_crypto.ok;
}

}  // namespace

// Accepts blanks and tabs before the 64 digits and only white space after them, so a line read
// with its newline works. `key` is written only when the whole text is valid.
int release_key_parse(const char *hex, uint8_t key[32]) {
    if (!hex) return 0;
    while (*hex == ' ' || *hex == '\t') hex++;
    if (std::strlen(hex) < 64 || !is_hex64(hex)) return 0;
    for (const char *rest = hex + 64; *rest; rest++)
        if (!std::isspace(static_cast<unsigned char>(*rest))) return 0;
    // Two digits make one byte: "a3" gives 10 << 4 | 3 = 163.
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
    return 1;
}

int release_signature_valid(const void *data, size_t size, const uint8_t *signature, size_t signature_size,
                            const uint8_t key[32]) {
    // The length is checked first, so a signature of the wrong size does not cause libcrypto to be
    // loaded.
    if (!signature || signature_size != 64 || !crypto_load()) return 0;
    EVP_PKEY *pkey = g_crypto.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32);
    if (!pkey) return 0;
    EVP_MD_CTX *ctx = g_crypto.md_ctx_new();
    // No digest is named because Ed25519 hashes the message itself. Only 1 means valid; OpenSSL
    // also reports errors with 0 or negative values, so a plain truth test would be wrong. Without
    // a context the chain stops, and freeing a null context is allowed.
    int ok = ctx && g_crypto.digest_verify_init(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
             g_crypto.digest_verify(ctx, signature, signature_size, static_cast<const unsigned char *>(data), size) == 1;
    g_crypto.md_ctx_free(ctx);
    g_crypto.pkey_free(pkey);
    return ok;
}

int release_sums_lookup(const char *sums, const char *file_name, char hex_out[65]) {
    if (!sums || !file_name || !*file_name) return 0;
    // The line length has to be exactly 66 plus this, so the whole name must match: for a.zip that
    // is 71, and a line for ba.zip has 72. The same test ensures that the fixed positions lie
    // inside the line.
    size_t name_length = std::strlen(file_name);
    for (const char *line = sums; *line;) {
        const char *end = std::strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length && line[length - 1] == '\r') length--;
        // "<64 hex><blank><blank or *><name>"
        if (length == 66 + name_length && is_hex64(line) && line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
            std::memcmp(line + 66, file_name, name_length) == 0) {
            // The digest is returned in lower case, however the list spells it; hex_out stays
            // untouched when no line matches.
            for (int i = 0; i < 64; i++) hex_out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
            hex_out[64] = '\0';
            return 1;
        }
        if (!end) break;
        line = end + 1;
    }
    return 0;
}

// On success the caller owns `*text` and releases it with std::free; on failure it is null.
int release_read_signed_list(const char *sums_path, const char *signature_path, const char *key_hex, char **text) {
    if (!text) return 0;
    *text = nullptr;
    uint8_t key[32];
    if (!release_key_parse(key_hex, key)) return 0;
    char *sums = nullptr, *signature = nullptr;
    size_t sums_size = 0, signature_size = 0;
    // The signature is checked over the bytes as read, before anything is looked up in them. The
    // length test refuses a list with a zero byte inside, since the lookups would stop there and
    // see less than was signed.
    int ok = platform_read_regular_file(sums_path, kMaxSumsBytes, &sums, &sums_size) == PLATFORM_FILE_OK &&
             platform_read_regular_file(signature_path, kMaxSumsBytes, &signature, &signature_size) == PLATFORM_FILE_OK &&
             release_signature_valid(sums, sums_size, reinterpret_cast<const uint8_t *>(signature), signature_size, key) &&
             std::strlen(sums) == sums_size;
    std::free(signature);
    if (!ok) {
        std::free(sums);
        return 0;
    }
    *text = sums;
    return 1;
}

int release_signed_digest(const char *sums_path, const char *signature_path, const char *key_hex,
                          const char *file_name, char hex_out[65]) {
    char *sums = nullptr;
    int ok = release_read_signed_list(sums_path, signature_path, key_hex, &sums) &&
             release_sums_lookup(sums, file_name, hex_out);
    std::free(sums);
    return ok;
}

// Finds the first listed file with this suffix and version. With suffix -linux.zip, the name
// game-1.2-linux.zip has 18 characters, so the stem is 18 - 10 = 8, the last dash before it is at
// 4, and the text between them is 1.2.
int release_sums_find_release(const char *sums, const char *suffix, const char *version, char *name_out,
                              size_t name_size, char *version_out, size_t version_size, char hex_out[65]) {
    long wanted[3], listed[3];
    if (!sums || !suffix || !name_out || !version_out || !release_version_parse(version, wanted)) return 0;
    size_t suffix_length = std::strlen(suffix);
    for (const char *line = sums; *line;) {
        const char *end = std::strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length && line[length - 1] == '\r') length--;
        // Strictly greater, so the stem has at least one character and `stem - 1` cannot wrap
        // around.
        if (length > 66 + suffix_length && is_hex64(line) && line[64] == ' ' && (line[65] == ' ' || line[65] == '*')) {
            std::string name(line + 66, length - 66);
            size_t stem = name.size() - suffix_length;
            size_t dash = name.rfind('-', stem - 1);
            if (name.compare(stem, suffix_length, suffix) == 0 && dash != std::string::npos) {
                std::string text = name.substr(dash + 1, stem - dash - 1);
                // Versions are compared as numbers, so a wanted v1.2 matches a listed 1.2.0. A
                // name or version that does not fit its buffer with the terminator is passed over,
                // and the search goes on.
                if (release_version_parse(text.c_str(), listed) && std::equal(listed, listed + 3, wanted) &&
                    name.size() < name_size && text.size() < version_size) {
                    std::memcpy(name_out, name.c_str(), name.size() + 1);
                    std::memcpy(version_out, text.c_str(), text.size() + 1);
                    return release_sums_lookup(sums, name_out, hex_out);
                }
            }
        }
        if (!end) break;
        line = end + 1;
    }
    return 0;
}

int release_version_parse(const char *text, long numbers[3]) {
    if (!text) return 0;
    const char *p = text;
    if (*p == 'v' || *p == 'V') p++;
    int count = 0;
    numbers[0] = numbers[1] = numbers[2] = 0;
    for (;;) {
        int digits = 0;
        long value = 0;
        // Reading stops at the tenth digit, which is enough to refuse the number; up to nine
        // digits are accepted.
        while (*p >= '0' && *p <= '9' && digits < 10) {
            value = value * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 9) return 0;
        numbers[count++] = value;
        if (*p == '\0') return count >= 2;
        // Refuses a fourth number and any trailing text, such as 1.2-rc1.
        if (*p != '.' || count == 3) return 0;
        p++;
    }
}

// The first differing number decides, so 1.10 is newer than 1.9 because 9 < 10. Equal or
// unreadable versions give 0, which means no update.
int release_version_newer(const char *installed, const char *latest) {
    long a[3], b[3];
    if (!release_version_parse(installed, a) || !release_version_parse(latest, b)) return 0;
    for (int i = 0; i < 3; i++)
        if (a[i] != b[i]) return a[i] < b[i];
    return 0;
}
