// Ed25519 signing through libcrypto for tests only; the program itself only
// verifies.
#include "support/release_signing.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/hashes.h"
#include "support/test_files.h"

// Each signer makes a new key pair, so its signatures verify only against its own public_hex().
TestSigner::TestSigner() {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) throw std::runtime_error("Ed25519 key generation failed");
    key_ = key;
    uint8_t raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != 32)
        throw std::runtime_error("cannot read the public key");
    // 32 bytes make 64 hex digits, plus the terminator.
    char hex[65];
    hex_lower(raw, 32, hex);
    public_hex_ = hex;
}

TestSigner::~TestSigner() { EVP_PKEY_free(static_cast<EVP_PKEY *>(key_)); }

std::vector<uint8_t> TestSigner::sign(const std::string &data) const {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::vector<uint8_t> signature(64);
    size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named, and the message is signed in one call.
    // The chain stops at the first step that fails, a null context included.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY *>(key_)) == 1 &&
              EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char *>(data.data()),
                             data.size()) == 1;
    // Freed before the check below, so the throw does not leak it; a null context is accepted.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return signature;
}

std::string sha256_hex_of(const std::string &data) {
    uint8_t digest[32];
    sha256(data.data(), data.size(), digest);
    char hex[65];
    hex_lower(digest, 32, hex);
    return hex;
}

// Writes the files, their checksum list and the list's signature. The folder must already exist
// for the plain file names to land in it.
void write_signed_release(const std::string &folder, const std::map<std::string, std::string> &files,
                          const TestSigner &signer) {
    std::string sums;
    for (const auto &[name, bytes] : files) {
        write_file(folder + "/" + name, bytes);
        // One line per file in the map's name order, in the "digest, two spaces, name" form of
        // sha256sum.
        sums += sha256_hex_of(bytes) + "  " + name + "\n";
    }
    write_file(folder + "/SHA256SUMS", sums);
    // The signature covers the exact bytes of SHA256SUMS, and through its digests the files; a
    // test that changes the list afterwards no longer matches it.
    write_bytes(folder + "/SHA256SUMS.sig", signer.sign(sums));
}
