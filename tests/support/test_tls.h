// Keys and certificates made while a test runs, never kept in the tree: a
// self-signed certificate for an HTTPS server on 127.0.0.1 (the client is
// told to trust exactly it), and Ed25519 keys that sign test files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarrow::test {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM; also what the client trusts
  std::filesystem::path key_file;   // PEM
};

// Writes a new key and a certificate for 127.0.0.1 into `folder`.
TestCertificate make_test_certificate(const std::filesystem::path& folder);

struct TestSigningKey {
  std::string private_raw;  // the whole key, opaque
  std::string public_base64;  // base64 of the raw 32-byte public key
};

TestSigningKey make_signing_key();
// base64 of the Ed25519 signature of `bytes`.
std::string sign_base64(const TestSigningKey& key, std::string_view bytes);

}  // namespace tarrow::test
