// Signed release folders for the toolchain and updater tests: an Ed25519 key
// pair made fresh for each test run (no private key is ever stored), and a
// folder holding files with their SHA256SUMS and its signature.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TestSigner {
public:
    TestSigner();
    ~TestSigner();
    TestSigner(const TestSigner &) = delete;
    TestSigner &operator=(const TestSigner &) = delete;

    // The public key as 64 hex digits, the form the settings take.
    const std::string &public_hex() const { return public_hex_; }
    std::vector<uint8_t> sign(const std::string &data) const;

private:
    void *key_ = nullptr;  // EVP_PKEY
    std::string public_hex_;
};

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex_of(const std::string &data);

// Writes each file (name -> bytes) into the folder, then SHA256SUMS listing
// them all and SHA256SUMS.sig signed by the signer.
void write_signed_release(const std::string &folder, const std::map<std::string, std::string> &files,
                          const TestSigner &signer);
