// vnlite's side of the own encryption mode: a 256-bit RSA key pair made at
// start-up, the envelope opened block by block, both keystreams keyed with the
// connection key the client chose.
#include <openssl/bn.h>

#include <array>
#include <memory>

#include "cipher/envelope.h"
#include "cipher/modexp.h"
#include "cipher/transport_cipher.h"
#include "cipher/wipe.h"
#include "server/secure_modes.h"
#include "server/session_stream.h"

namespace server {

// Made once by prepare_own_cipher and shared read-only by every session.
struct OwnCipherServer {
  cipher::Number256 exponent{};  // public, little-endian as on the wire
  cipher::Number256 modulus{};   // public, 2^255 < modulus < 2^256
  cipher::Number256 private_exponent{};
  ~OwnCipherServer() { cipher::wipe(private_exponent.data(), private_exponent.size()); }
};

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn new_bn() { return Bn(BN_new()); }

// A 256-bit RSA key from two 128-bit primes. OpenSSL's RSA key generator will
// not make keys this small, so the pair is put together from its prime and
// modular-inverse primitives. The modulus must exceed 2^255 so that every block
// the client sends (the key below 2^255, full text blocks below 0x0708 * 2^240)
// is below it and decrypts to itself.
platform::Status make_key_pair(OwnCipherServer& key) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  Bn p = new_bn(), q = new_bn(), n = new_bn(), p1 = new_bn(), q1 = new_bn(), phi = new_bn(), e = new_bn(),
     d = new_bn();
  if (!ctx || !p || !q || !n || !p1 || !q1 || !phi || !e || !d || !BN_set_word(e.get(), 65537)) {
    return platform::Status::failure("out of memory making the own-cipher key");
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!BN_generate_prime_ex2(p.get(), 128, 0, nullptr, nullptr, nullptr, ctx.get()) ||
        !BN_generate_prime_ex2(q.get(), 128, 0, nullptr, nullptr, nullptr, ctx.get())) {
      return platform::Status::failure("cannot generate primes for the own-cipher key");
    }
    if (BN_cmp(p.get(), q.get()) == 0) continue;
    if (!BN_mul(n.get(), p.get(), q.get(), ctx.get())) continue;
    // 256 bits with the top one set: at least 2^255, and odd, so above it.
    if (BN_num_bits(n.get()) != 256) continue;
    if (!BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()) ||
        !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get())) {
      continue;
    }
    // No inverse when 65537 divides p - 1 or q - 1: try other primes.
    if (BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) == nullptr) continue;
    if (BN_bn2lebinpad(e.get(), key.exponent.data(), 32) != 32 ||
        BN_bn2lebinpad(n.get(), key.modulus.data(), 32) != 32 ||
        BN_bn2lebinpad(d.get(), key.private_exponent.data(), 32) != 32) {
      continue;
    }
    return {};
  }
  return platform::Status::failure("cannot make a 256-bit own-cipher key");
}

}  // namespace

platform::Result<std::shared_ptr<const OwnCipherServer>> prepare_own_cipher(const ServerOptions&) {
  auto key = std::make_shared<OwnCipherServer>();
  if (platform::Status made = make_key_pair(*key); !made) return made;
  return std::shared_ptr<const OwnCipherServer>(std::move(key));
}

std::optional<std::string> own_cipher_login(SessionStream& stream, const OwnCipherServer& mode) {
  // The public key goes out before any cipher is installed, so in clear.
  stream.put(mode.exponent.data(), mode.exponent.size());
  stream.put(mode.modulus.data(), mode.modulus.size());
  stream.flush();

  // The envelope has no length: its end is the block that holds the text's
  // terminator. Reading block by block never takes a byte of what follows.
  cipher::EnvelopeOpener opener(mode.private_exponent, mode.modulus);
  std::array<std::uint8_t, cipher::envelope_block> block;
  cipher::EnvelopeOpener::Step step = cipher::EnvelopeOpener::Step::need_more;
  while (step == cipher::EnvelopeOpener::Step::need_more) {
    stream.read_exact(block.data(), block.size());
    step = opener.add_block(block.data());
  }
  if (step != cipher::EnvelopeOpener::Step::complete) return std::nullopt;

  // Each direction's state lives in the closure the stream keeps for the
  // session; the two are keyed alike and then advance independently.
  auto recv = std::make_shared<cipher::TransportCipher>();
  auto send = std::make_shared<cipher::TransportCipher>();
  cipher::transport_cipher_init(*recv, opener.key().data());
  cipher::transport_cipher_init(*send, opener.key().data());
  stream.set_ciphers([recv](void* bytes, std::size_t n) { cipher::transport_decrypt(*recv, bytes, n); },
                     [send](void* bytes, std::size_t n) { cipher::transport_encrypt(*send, bytes, n); });
  return opener.login_text();
}

}  // namespace server
