/*
 * Makes throwaway keys and certificates with OpenSSL. For HTTPS, a fresh P-256 key signs a
 * certificate for itself, and both go to PEM files in the caller's folder. For signed files, an
 * Ed25519 key is kept as raw bytes and each signature rebuilds the OpenSSL key from them, so
 * callers hold only paths and strings, no OpenSSL handles.
 */
#include "test_tls.h"

#include "base/base64.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace tarrow::test {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  // -1 appends after the extensions already there; the certificate stores a copy, so ours is freed
  // here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& folder) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("test key");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past leaves room for clocks that differ a little.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers the fields set above, so it comes last.
  X509_sign(cert, key, EVP_sha256());

  TestCertificate out{folder / "test-cert.pem", folder / "test-key.pem"};
  FILE* f = std::fopen(out.cert_file.c_str(), "wb");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.key_file.c_str(), "wb");
  // No cipher and no passphrase: the key is written in the clear, so it can be loaded without a
  // prompt.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TestSigningKey make_signing_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("test signing key");
  unsigned char raw[32];
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &len);
  unsigned char priv[32];
  size_t priv_len = sizeof priv;
  EVP_PKEY_get_raw_private_key(key, priv, &priv_len);
  EVP_PKEY_free(key);
  return {std::string(reinterpret_cast<char*>(priv), priv_len),
          base64_encode(std::string_view(reinterpret_cast<char*>(raw), len))};
}

std::string sign_base64(const TestSigningKey& key, std::string_view bytes) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(key.private_raw.data()),
                                                key.private_raw.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  // Ed25519 does its own hashing, so the digest stays null and the message is signed in one call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return base64_encode(std::string_view(reinterpret_cast<char*>(sig), sig_len));
}

}  // namespace tarrow::test
