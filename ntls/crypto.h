// ntls/crypto.h - the SM2, SM3 and SM4 operations of TLCP, on OpenSSL 3 libcrypto.
// Every SM2 signature and verification here uses the TLCP signer ID
// "1234567812345678": OpenSSL 3's default ID is empty, and a signature made with
// one ID does not verify with the other, so peers built on other libraries would
// reject ours.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ntls {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view sm2_signer_id = "1234567812345678";
inline constexpr std::size_t sm3_size = 32;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline ByteView view(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A PEM file's bytes for OpenSSL's PEM readers; bio() is null when the file
// cannot be read. The bytes are wiped when it goes (a key may be among them).
class PemFile {
 public:
  explicit PemFile(const std::string& path);
  ~PemFile();
  PemFile(const PemFile&) = delete;
  PemFile& operator=(const PemFile&) = delete;
  BIO* bio() const { return bio_; }

 private:
  std::string bytes_;
  BIO* bio_ = nullptr;
};

// PEM files. Null when the file is missing or holds no such object.
X509Ptr load_certificate_file(const std::string& path);
PkeyPtr load_private_key_file(const std::string& path);
// DER forms, as certificates travel in handshake messages.
X509Ptr certificate_from_der(ByteView der);
Bytes certificate_to_der(X509* cert);
// True when the key is an SM2 key (what every TLCP certificate and key must be).
bool is_sm2_key(const EVP_PKEY* key);
// Tags the certificate so that checking its signature uses the TLCP signer ID.
// Needed before any chain verification of SM2-signed certificates.
bool set_signer_id(X509* cert);

Bytes sm3(ByteView data);

// The running SM3 of a handshake transcript; digest() snapshots it and keeps going.
class Sm3Transcript {
 public:
  Sm3Transcript();
  ~Sm3Transcript();
  Sm3Transcript(const Sm3Transcript&) = delete;
  Sm3Transcript& operator=(const Sm3Transcript&) = delete;
  void add(ByteView bytes);
  Bytes digest() const;

 private:
  EVP_MD_CTX* ctx_;
};

// HMAC-SM3 with a key fixed at construction; cheap to run once per record.
class HmacSm3 {
 public:
  explicit HmacSm3(ByteView key);
  ~HmacSm3();
  HmacSm3(const HmacSm3&) = delete;
  HmacSm3& operator=(const HmacSm3&) = delete;
  // MAC over the concatenation of the parts.
  Bytes mac(std::initializer_list<ByteView> parts) const;

 private:
  EVP_MAC_CTX* keyed_;
};

// The TLS 1.2 PRF with HMAC-SM3: P_SM3(secret, label || seed), n bytes.
Bytes prf_sm3(ByteView secret, std::string_view label, ByteView seed, std::size_t n);

// SM2 with SM3 and the TLCP signer ID; signatures are DER SEQUENCE{r, s}.
std::optional<Bytes> sm2_sign(EVP_PKEY* key, ByteView message);
bool sm2_verify(EVP_PKEY* key, ByteView message, ByteView signature);
// SM2 public-key encryption; the ciphertext is the DER SM2Cipher (C1, C3, C2).
std::optional<Bytes> sm2_encrypt(EVP_PKEY* key, ByteView plaintext);
std::optional<Bytes> sm2_decrypt(EVP_PKEY* key, ByteView ciphertext);

bool random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace ntls
