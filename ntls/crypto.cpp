#include "ntls/crypto.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <climits>
#include <optional>

#include "platform/files.h"
#include "platform/secret.h"

namespace ntls {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Fetched once; the default library context keeps them for the process.
const EVP_MD* sm3_md() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  return md;
}

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_KDF* prf_algorithm() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  return kdf;
}

}  // namespace

PemFile::PemFile(const std::string& path) {
  std::optional<std::string> bytes = platform::read_file(path);
  if (!bytes) return;
  bytes_ = std::move(*bytes);
  platform::wipe(*bytes);
  if (bytes_.size() <= INT_MAX) bio_ = BIO_new_mem_buf(bytes_.data(), static_cast<int>(bytes_.size()));
}

PemFile::~PemFile() {
  BIO_free(bio_);
  platform::wipe(bytes_);
}

X509Ptr load_certificate_file(const std::string& path) {
  PemFile f(path);
  if (f.bio() == nullptr) return nullptr;
  return X509Ptr(PEM_read_bio_X509(f.bio(), nullptr, nullptr, nullptr));
}

PkeyPtr load_private_key_file(const std::string& path) {
  PemFile f(path);
  if (f.bio() == nullptr) return nullptr;
  // An encrypted key asks for its pass phrase on the terminal, as the TLS library does.
  return PkeyPtr(PEM_read_bio_PrivateKey(f.bio(), nullptr, nullptr, nullptr));
}

X509Ptr certificate_from_der(ByteView der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) return nullptr;  // trailing bytes
  return cert;
}

Bytes certificate_to_der(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  Bytes der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

bool is_sm2_key(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "SM2"); }

bool set_signer_id(X509* cert) {
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  if (id == nullptr) return false;
  if (!ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(sm2_signer_id.data()),
                             static_cast<int>(sm2_signer_id.size()))) {
    ASN1_OCTET_STRING_free(id);
    return false;
  }
  X509_set0_distinguishing_id(cert, id);  // the certificate owns it from here
  return true;
}

Bytes sm3(ByteView data) {
  Bytes out(sm3_size);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, sm3_md(), nullptr);
  return out;
}

Sm3Transcript::Sm3Transcript() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, sm3_md(), nullptr); }

Sm3Transcript::~Sm3Transcript() { EVP_MD_CTX_free(ctx_); }

void Sm3Transcript::add(ByteView bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

Bytes Sm3Transcript::digest() const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
  Bytes out(sm3_size);
  unsigned int n = 0;
  if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), ctx_) || !EVP_DigestFinal_ex(copy.get(), out.data(), &n)) return {};
  return out;
}

HmacSm3::HmacSm3(ByteView key) : keyed_(EVP_MAC_CTX_new(hmac_algorithm())) {
  char digest[] = "SM3";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  EVP_MAC_init(keyed_, key.data(), key.size(), params);
}

HmacSm3::~HmacSm3() { EVP_MAC_CTX_free(keyed_); }

Bytes HmacSm3::mac(std::initializer_list<ByteView> parts) const {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_dup(keyed_));
  if (!ctx) return {};
  for (ByteView part : parts) EVP_MAC_update(ctx.get(), part.data(), part.size());
  Bytes out(sm3_size);
  std::size_t n = 0;
  if (!EVP_MAC_final(ctx.get(), out.data(), &n, out.size()) || n != sm3_size) return {};
  return out;
}

Bytes prf_sm3(ByteView secret, std::string_view label, ByteView seed, std::size_t n) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(prf_algorithm()));
  if (!ctx) return {};
  char digest[] = "SM3";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<char*>(label.data()), label.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<std::uint8_t*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(n);
  if (EVP_KDF_derive(ctx.get(), out.data(), n, params) != 1) return {};
  return out;
}

std::optional<Bytes> sm2_sign(EVP_PKEY* key, ByteView message) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1) return std::nullopt;
  if (EVP_PKEY_CTX_set1_id(pctx, sm2_signer_id.data(), sm2_signer_id.size()) != 1) return std::nullopt;
  std::size_t n = 0;
  if (EVP_DigestSign(md.get(), nullptr, &n, message.data(), message.size()) != 1) return std::nullopt;
  Bytes sig(n);
  if (EVP_DigestSign(md.get(), sig.data(), &n, message.data(), message.size()) != 1) return std::nullopt;
  sig.resize(n);
  return sig;
}

bool sm2_verify(EVP_PKEY* key, ByteView message, ByteView signature) {
  if (!is_sm2_key(key)) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1) return false;
  if (EVP_PKEY_CTX_set1_id(pctx, sm2_signer_id.data(), sm2_signer_id.size()) != 1) return false;
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<Bytes> sm2_encrypt(EVP_PKEY* key, ByteView plaintext) {
  if (!is_sm2_key(key)) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return std::nullopt;
  std::size_t n = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plaintext.data(), plaintext.size()) != 1) return std::nullopt;
  Bytes out(n);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plaintext.data(), plaintext.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<Bytes> sm2_decrypt(EVP_PKEY* key, ByteView ciphertext) {
  if (!is_sm2_key(key)) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return std::nullopt;
  std::size_t n = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, ciphertext.data(), ciphertext.size()) != 1) return std::nullopt;
  Bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, ciphertext.data(), ciphertext.size()) != 1) return std::nullopt;
  out.resize(n);
  return out;
}

bool random_bytes(std::uint8_t* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

}  // namespace ntls
