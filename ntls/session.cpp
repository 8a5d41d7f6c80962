#include "ntls/session.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace ntls {

namespace {

enum ContentType : std::uint8_t { change_cipher_spec = 20, alert = 21, handshake = 22, application_data = 23 };
enum HandshakeType : std::uint8_t {
  hello_request = 0,
  client_hello = 1,
  server_hello = 2,
  certificate = 11,
  server_key_exchange = 12,
  certificate_request = 13,
  server_hello_done = 14,
  certificate_verify = 15,
  client_key_exchange = 16,
  finished = 20,
};
enum Alert : int {
  no_alert = -1,
  close_notify = 0,
  unexpected_message = 10,
  bad_record_mac = 20,
  record_overflow = 22,
  handshake_failure = 40,
  bad_certificate = 42,
  unsupported_certificate = 43,
  illegal_parameter = 47,
  decode_error = 50,
  decrypt_error = 51,
  protocol_version_alert = 70,
  internal_error = 80,
};

constexpr std::size_t random_size = 32;
constexpr std::size_t premaster_size = 48;
constexpr std::size_t verify_data_size = 12;
// A handshake message larger than this is refused before it is buffered.
constexpr std::size_t max_handshake_message = 64 * 1024;

void put_u8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
void put_u16(Bytes& b, std::size_t v) {
  put_u8(b, static_cast<unsigned>(v >> 8) & 0xff);
  put_u8(b, static_cast<unsigned>(v) & 0xff);
}
void put_u24(Bytes& b, std::size_t v) {
  put_u8(b, static_cast<unsigned>(v >> 16) & 0xff);
  put_u16(b, v & 0xffff);
}
void put_bytes(Bytes& b, ByteView v) { b.insert(b.end(), v.begin(), v.end()); }

// Reads a handshake body front to back; any overrun marks it bad and yields zeros.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  unsigned u8() { return static_cast<unsigned>(take(1).empty() ? 0 : data_[pos_ - 1]); }
  std::size_t u16() {
    ByteView b = take(2);
    return b.empty() ? 0 : platform::load_be16(b.data());
  }
  std::size_t u24() {
    ByteView b = take(3);
    return b.empty() ? 0 : platform::load_be24(b.data());
  }
  ByteView take(std::size_t n) {
    if (!ok_ || n > data_.size() - pos_) {
      ok_ = false;
      return {};
    }
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && pos_ == data_.size(); }
  std::size_t left() const { return data_.size() - pos_; }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

ByteView body_of(const Bytes& message) { return ByteView(message).subspan(4); }

struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

}  // namespace

// ---------------------------------------------------------------- Context

Context::Context(Role role) : role_(role) {}

Context::~Context() {
  if (store_ != nullptr) X509_STORE_free(store_);
}

namespace {
bool key_matches(const X509Ptr& cert, const PkeyPtr& key) {
  return !cert || EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) == 1;
}
bool cert_is_sm2(const X509Ptr& cert) { return cert && is_sm2_key(X509_get0_pubkey(cert.get())); }
}  // namespace

bool Context::use_sign_certificate_file(const std::string& path) {
  X509Ptr cert = load_certificate_file(path);
  if (!cert_is_sm2(cert) || (sign_key_ && !key_matches(cert, sign_key_))) return false;
  sign_cert_ = std::move(cert);
  return true;
}

bool Context::use_sign_private_key_file(const std::string& path) {
  PkeyPtr key = load_private_key_file(path);
  if (!is_sm2_key(key.get()) || !key_matches(sign_cert_, key)) return false;
  sign_key_ = std::move(key);
  return true;
}

bool Context::use_enc_certificate_file(const std::string& path) {
  X509Ptr cert = load_certificate_file(path);
  if (!cert_is_sm2(cert) || (enc_key_ && !key_matches(cert, enc_key_))) return false;
  enc_cert_ = std::move(cert);
  return true;
}

bool Context::use_enc_private_key_file(const std::string& path) {
  PkeyPtr key = load_private_key_file(path);
  if (!is_sm2_key(key.get()) || !key_matches(enc_cert_, key)) return false;
  enc_key_ = std::move(key);
  return true;
}

bool Context::load_verify_file(const std::string& path) {
  PemFile f(path);
  if (f.bio() == nullptr) return false;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  int count = 0;
  while (X509* ca = PEM_read_bio_X509(f.bio(), nullptr, nullptr, nullptr)) {
    set_signer_id(ca);  // so a self-signature check, if made, uses the TLCP ID too
    if (X509_STORE_add_cert(store, ca) == 1) ++count;
    X509_free(ca);
  }
  if (count == 0) {
    X509_STORE_free(store);
    return false;
  }
  if (store_ != nullptr) X509_STORE_free(store_);
  store_ = store;
  return true;
}

bool Context::verify_chain(X509* leaf, STACK_OF(X509) * untrusted) const {
  if (store_ == nullptr) return true;
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store_, leaf, untrusted) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

// ---------------------------------------------------------------- Session

Session::Session(std::shared_ptr<const Context> context, platform::BytePipe& transport)
    : context_(std::move(context)), transport_(transport) {}

Session::~Session() {
  if (!master_.empty()) OPENSSL_cleanse(master_.data(), master_.size());
}

void Session::note_error(const std::string& why, bool replace) {
  std::lock_guard lock(error_mutex_);
  if (replace || error_.empty()) error_ = why;
}

std::string Session::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

platform::Status Session::connect() {
  if (client_handshake()) return {};
  return platform::Status::failure(error());
}

platform::Status Session::accept() {
  if (server_handshake()) return {};
  return platform::Status::failure(error());
}

bool Session::fail(const std::string& why, int alert_code) {
  note_error(why, false);
  // After the handshake the write side may belong to another thread: no alert then.
  if (alert_code >= 0 && !failed_.load() && !handshake_done_) {
    const std::uint8_t body[2] = {2, static_cast<std::uint8_t>(alert_code)};
    out_.clear();
    send_record(alert, body);
    flush_output();
  }
  failed_ = true;
  return false;
}

bool Session::send_record(std::uint8_t type, ByteView body) {
  const std::size_t at = out_.size();
  put_u8(out_, type);
  put_u16(out_, protocol_version);
  put_u16(out_, 0);  // the length, once the fragment is there
  if (write_cipher_) {
    if (!write_cipher_->seal_append(type, body, out_)) {
      out_.resize(at);
      return false;
    }
  } else {
    put_bytes(out_, body);
  }
  const std::size_t length = out_.size() - at - 5;
  out_[at + 3] = static_cast<std::uint8_t>(length >> 8);
  out_[at + 4] = static_cast<std::uint8_t>(length);
  return true;
}

bool Session::flush_output() {
  std::size_t done = 0;
  while (done < out_.size()) {
    long w = transport_.write_some(out_.data() + done, out_.size() - done);
    if (w <= 0) {
      out_.clear();
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  out_.clear();
  return true;
}

bool Session::read_record(Record& out) {
  // Gathers one whole record in in_, which keeps whatever arrives beyond it for
  // the next call. The record is opened where it lies: out.body points into
  // in_ and stays valid until the next call.
  if (in_.empty()) in_.resize(2 * (5 + max_fragment));
  auto fill = [&](std::size_t need) {
    while (in_end_ - in_pos_ < need) {
      if (in_pos_ + need > in_.size()) {
        std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
        in_end_ -= in_pos_;
        in_pos_ = 0;
      }
      long r = transport_.read_some(in_.data() + in_end_, in_.size() - in_end_);
      if (r <= 0) return r;
      in_end_ += static_cast<std::size_t>(r);
    }
    return 1L;
  };
  long r = fill(5);
  if (r <= 0) {
    if (r == 0 && in_end_ == in_pos_) peer_closed_ = true;
    note_error(r == 0 ? "peer closed the connection" : "transport read failed", true);
    return false;
  }
  const std::uint8_t* h = in_.data() + in_pos_;
  const std::uint8_t type = h[0];
  const std::size_t version = platform::load_be16(h + 1);
  const std::size_t length = platform::load_be16(h + 3);
  if (type < change_cipher_spec || type > application_data) return fail("not a TLCP record", unexpected_message);
  if (version != protocol_version) return fail("record version is not 0x0101", protocol_version_alert);
  if (length > (read_cipher_ ? max_fragment : max_plaintext)) return fail("record too long", record_overflow);
  r = fill(5 + length);
  if (r <= 0) {
    note_error("peer closed the connection in a record", true);
    return false;
  }
  std::uint8_t* fragment = in_.data() + in_pos_ + 5;
  in_pos_ += 5 + length;
  out.type = type;
  if (read_cipher_) {
    std::size_t offset = 0, plain_length = 0;
    if (!read_cipher_->open_in_place(type, fragment, length, offset, plain_length)) {
      return fail("record does not authenticate", bad_record_mac);
    }
    out.body = ByteView(fragment + offset, plain_length);
  } else {
    out.body = ByteView(fragment, length);
  }
  if (type == alert) {
    if (out.body.size() != 2) return fail("malformed alert", decode_error);
    if (out.body[1] == close_notify) {
      peer_closed_ = true;
      note_error("peer sent close_notify", true);
      return false;
    }
    if (out.body[0] == 2) {
      failed_ = true;
      note_error("peer sent fatal alert " + std::to_string(out.body[1]), true);
      return false;
    }
  }
  return true;
}

bool Session::read_handshake(std::uint8_t want, Bytes& message) {
  for (;;) {
    if (handshake_in_.size() >= 4) {
      const std::size_t len = platform::load_be24(handshake_in_.data() + 1);
      if (len > max_handshake_message) return fail("handshake message too long", illegal_parameter);
      if (handshake_in_.size() >= 4 + len) {
        message.assign(handshake_in_.begin(), handshake_in_.begin() + static_cast<std::ptrdiff_t>(4 + len));
        handshake_in_.erase(handshake_in_.begin(), handshake_in_.begin() + static_cast<std::ptrdiff_t>(4 + len));
        const std::uint8_t type = message[0];
        // A server may ask for renegotiation at any time; we never renegotiate.
        if (type == hello_request && context_->role() == Context::Role::client && len == 0) continue;
        if (type != want) return fail("unexpected handshake message " + std::to_string(type), unexpected_message);
        if (type == finished && !peer_ccs_) return fail("Finished before ChangeCipherSpec", unexpected_message);
        return true;
      }
    }
    Record rec;
    if (!read_record(rec)) {
      if (!failed_.load() && peer_closed_) return fail("peer closed during the handshake", no_alert);
      return false;
    }
    if (rec.type == handshake) {
      put_bytes(handshake_in_, rec.body);
    } else if (rec.type == change_cipher_spec) {
      if (rec.body.size() != 1 || rec.body[0] != 1 || !handshake_in_.empty() || peer_ccs_ || !keys_) {
        return fail("unexpected ChangeCipherSpec", unexpected_message);
      }
      const bool client = context_->role() == Context::Role::client;
      read_cipher_ = make_record_cipher(suite_, client ? keys_->server_write : keys_->client_write);
      if (!read_cipher_) return fail("no record cipher", internal_error);
      peer_ccs_ = true;
    } else if (rec.type == alert) {
      continue;  // a warning; fatal ones ended read_record
    } else {
      return fail("application data during the handshake", unexpected_message);
    }
  }
}

void Session::queue_handshake(std::uint8_t type, ByteView body) {
  Bytes message;
  put_u8(message, type);
  put_u24(message, body.size());
  put_bytes(message, body);
  transcript_.add(message);
  // One message may exceed a record: split it; the peer reassembles.
  for (std::size_t at = 0; at < message.size(); at += max_plaintext) {
    send_record(handshake, ByteView(message).subspan(at, std::min(max_plaintext, message.size() - at)));
  }
}

bool Session::derive_keys(ByteView premaster) {
  Bytes seed = client_random_;
  put_bytes(seed, server_random_);
  master_ = prf_sm3(premaster, "master secret", seed, 48);
  if (master_.size() != 48) return false;
  auto keys = derive_key_block(suite_, master_, client_random_, server_random_);
  if (!keys) return false;
  keys_ = std::make_unique<KeyBlock>(std::move(*keys));
  return true;
}

bool Session::send_change_cipher_spec_and_finished(const char* label) {
  const std::uint8_t ccs[1] = {1};
  send_record(change_cipher_spec, ccs);
  const bool client = context_->role() == Context::Role::client;
  write_cipher_ = make_record_cipher(suite_, client ? keys_->client_write : keys_->server_write);
  if (!write_cipher_) return fail("no record cipher", internal_error);
  Bytes verify = prf_sm3(master_, label, transcript_.digest(), verify_data_size);
  queue_handshake(finished, verify);
  if (!flush_output()) return fail("transport write failed", no_alert);
  return true;
}

bool Session::expect_change_cipher_spec_and_finished(const char* label) {
  // The peer's Finished covers everything up to, not including, itself.
  Bytes expected = prf_sm3(master_, label, transcript_.digest(), verify_data_size);
  Bytes message;
  if (!read_handshake(finished, message)) return false;
  ByteView body = body_of(message);
  if (body.size() != verify_data_size || expected.size() != verify_data_size ||
      CRYPTO_memcmp(body.data(), expected.data(), verify_data_size) != 0) {
    return fail("Finished does not verify", decrypt_error);
  }
  transcript_.add(message);
  return true;
}

namespace {

// A certificate restricted to other uses (a client pair offered by a server, or
// the other way round) does not speak for the peer's side. No extended key
// usage means no restriction.
bool usable_for_side(X509* cert, bool server_side) {
  if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) == 0) return true;
  return (X509_get_extended_key_usage(cert) & (server_side ? XKU_SSL_SERVER : XKU_SSL_CLIENT)) != 0;
}

// The signing certificate signs the key exchange or CertificateVerify; the
// encryption certificate receives the premaster. A swapped pair fails here.
// X509_get_key_usage gives all bits when the extension is absent.
bool usable_for_role(X509* cert, bool signing) {
  const std::uint32_t wanted = signing ? KU_DIGITAL_SIGNATURE : (KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT);
  return (X509_get_key_usage(cert) & wanted) != 0;
}

}  // namespace

bool Session::check_peer_certificates(const std::vector<X509Ptr>& certs) {
  for (const X509Ptr& c : certs) {
    if (!is_sm2_key(X509_get0_pubkey(c.get()))) return fail("peer certificate is not SM2", unsupported_certificate);
    set_signer_id(c.get());
  }
  const bool peer_is_server = context_->role() == Context::Role::client;
  for (std::size_t i = 0; i < 2; ++i) {
    const char* which = i == 0 ? "signing" : "encryption";
    if (!usable_for_side(certs[i].get(), peer_is_server)) {
      return fail(std::string("peer ") + which + " certificate is not for " + (peer_is_server ? "server" : "client") +
                      " use",
                  unsupported_certificate);
    }
    if (!usable_for_role(certs[i].get(), i == 0)) {
      return fail(std::string("peer ") + which + " certificate's key usage does not allow " +
                      (i == 0 ? "signing" : "key exchange"),
                  unsupported_certificate);
    }
  }
  if (!context_->verifies_peer()) return true;
  // Both leaves must chain to our CA; whatever follows them may serve as intermediates.
  std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
  for (std::size_t i = 2; i < certs.size(); ++i) sk_X509_push(chain.get(), certs[i].get());
  for (std::size_t i = 0; i < 2; ++i) {
    if (!context_->verify_chain(certs[i].get(), chain.get())) {
      return fail(i == 0 ? "peer signing certificate does not verify" : "peer encryption certificate does not verify",
                  bad_certificate);
    }
  }
  return true;
}

namespace {

// Certificate message body: the list, each entry with a 3-byte length.
Bytes certificate_body(const std::vector<Bytes>& ders) {
  Bytes list;
  for (const Bytes& der : ders) {
    put_u24(list, der.size());
    put_bytes(list, der);
  }
  Bytes body;
  put_u24(body, list.size());
  put_bytes(body, list);
  return body;
}

bool parse_certificates(ByteView body, std::vector<X509Ptr>& certs, std::vector<Bytes>& ders) {
  Reader r(body);
  std::size_t total = r.u24();
  Reader list(r.take(total));
  if (!r.at_end()) return false;
  while (list.ok() && list.left() > 0) {
    std::size_t n = list.u24();
    ByteView der = list.take(n);
    if (!list.ok()) return false;
    X509Ptr cert = certificate_from_der(der);
    if (!cert) return false;
    certs.push_back(std::move(cert));
    ders.emplace_back(der.begin(), der.end());
  }
  return list.ok();
}

// What the server's key exchange signature covers: both randoms and the
// encryption certificate with its 3-byte length.
Bytes key_exchange_signed_data(const Bytes& client_random, const Bytes& server_random, const Bytes& enc_der) {
  Bytes data = client_random;
  put_bytes(data, server_random);
  put_u24(data, enc_der.size());
  put_bytes(data, enc_der);
  return data;
}

}  // namespace

bool Session::client_handshake() {
  const Context& ctx = *context_;
  client_random_.resize(random_size);
  if (!random_bytes(client_random_.data(), random_size)) return fail("no random bytes", no_alert);

  // ClientHello: no session id, our suites, null compression, no extensions.
  Bytes hello;
  put_u16(hello, protocol_version);
  put_bytes(hello, client_random_);
  put_u8(hello, 0);
  put_u16(hello, 2 * ctx.suites_.size());
  for (std::uint16_t s : ctx.suites_) put_u16(hello, s);
  put_u8(hello, 1);
  put_u8(hello, 0);
  queue_handshake(client_hello, hello);
  if (!flush_output()) return fail("transport write failed", no_alert);

  Bytes message;
  if (!read_handshake(server_hello, message)) return false;
  transcript_.add(message);
  {
    Reader r(body_of(message));
    const std::size_t version = r.u16();
    ByteView random = r.take(random_size);
    r.take(r.u8());  // session id: we never resume
    const std::uint16_t suite = static_cast<std::uint16_t>(r.u16());
    const unsigned compression = r.u8();
    if (r.left() > 0) r.take(r.u16());  // extensions we did not ask for: ignored
    if (!r.at_end()) return fail("malformed ServerHello", decode_error);
    if (version != protocol_version) return fail("server version is not 0x0101", protocol_version_alert);
    if (std::find(ctx.suites_.begin(), ctx.suites_.end(), suite) == ctx.suites_.end()) {
      return fail("server chose a suite we did not offer", illegal_parameter);
    }
    if (compression != 0) return fail("server chose compression", illegal_parameter);
    server_random_.assign(random.begin(), random.end());
    suite_ = suite;
  }

  if (!read_handshake(certificate, message)) return false;
  transcript_.add(message);
  std::vector<X509Ptr> server_certs;
  std::vector<Bytes> server_ders;
  if (!parse_certificates(body_of(message), server_certs, server_ders)) {
    return fail("malformed server Certificate", decode_error);
  }
  if (server_certs.size() < 2) return fail("server sent fewer than two certificates", bad_certificate);
  if (!check_peer_certificates(server_certs)) return false;

  if (!read_handshake(server_key_exchange, message)) return false;
  transcript_.add(message);
  {
    Reader r(body_of(message));
    ByteView signature = r.take(r.u16());
    if (!r.at_end()) return fail("malformed ServerKeyExchange", decode_error);
    Bytes signed_data = key_exchange_signed_data(client_random_, server_random_, server_ders[1]);
    if (!sm2_verify(X509_get0_pubkey(server_certs[0].get()), signed_data, signature)) {
      return fail("ServerKeyExchange signature does not verify", decrypt_error);
    }
  }

  // An optional CertificateRequest, then ServerHelloDone. Which types and
  // authorities it lists does not matter: we have one pair to offer.
  bool certificate_requested = false;
  {
    Record peek;
    // Read until a whole message is buffered, without consuming it, to see its type.
    while (handshake_in_.size() < 4) {
      if (!read_record(peek)) return peer_closed_ ? fail("peer closed during the handshake", no_alert) : false;
      if (peek.type != handshake) return fail("unexpected record during the handshake", unexpected_message);
      put_bytes(handshake_in_, peek.body);
    }
    if (handshake_in_[0] == certificate_request) {
      if (!read_handshake(certificate_request, message)) return false;
      transcript_.add(message);
      certificate_requested = true;
    }
  }
  if (!read_handshake(server_hello_done, message)) return false;
  if (message.size() != 4) return fail("malformed ServerHelloDone", decode_error);
  transcript_.add(message);

  // Our pair, or an empty list (never one certificate alone) when we have none.
  const bool send_certificates = certificate_requested && ctx.has_credentials();
  if (certificate_requested) {
    std::vector<Bytes> ders;
    if (send_certificates) {
      ders.push_back(certificate_to_der(ctx.sign_cert_.get()));
      ders.push_back(certificate_to_der(ctx.enc_cert_.get()));
    }
    queue_handshake(certificate, certificate_body(ders));
  }

  Bytes premaster(premaster_size);
  premaster[0] = protocol_version >> 8;
  premaster[1] = protocol_version & 0xff;
  if (!random_bytes(premaster.data() + 2, premaster_size - 2)) return fail("no random bytes", internal_error);
  auto encrypted = sm2_encrypt(X509_get0_pubkey(server_certs[1].get()), premaster);
  if (!encrypted) {
    OPENSSL_cleanse(premaster.data(), premaster.size());
    return fail("cannot encrypt to the server's encryption certificate", internal_error);
  }
  Bytes exchange;
  put_u16(exchange, encrypted->size());
  put_bytes(exchange, *encrypted);
  queue_handshake(client_key_exchange, exchange);

  if (send_certificates) {
    // The signature covers the transcript's SM3 as its message, so SM2 hashes it once more.
    auto signature = sm2_sign(ctx.sign_key_.get(), transcript_.digest());
    if (!signature) return fail("cannot sign CertificateVerify", internal_error);
    Bytes verify;
    put_u16(verify, signature->size());
    put_bytes(verify, *signature);
    queue_handshake(certificate_verify, verify);
  }

  const bool derived = derive_keys(premaster);
  OPENSSL_cleanse(premaster.data(), premaster.size());
  if (!derived) return fail("key derivation failed", internal_error);
  if (!send_change_cipher_spec_and_finished("client finished")) return false;
  if (!expect_change_cipher_spec_and_finished("server finished")) return false;
  handshake_done_ = true;
  return true;
}

bool Session::server_handshake() {
  const Context& ctx = *context_;
  if (!ctx.has_credentials()) return fail("server has no certificates", no_alert);

  Bytes message;
  if (!read_handshake(client_hello, message)) return false;
  transcript_.add(message);
  {
    Reader r(body_of(message));
    const std::size_t version = r.u16();
    ByteView random = r.take(random_size);
    r.take(r.u8());
    Reader suites(r.take(r.u16()));
    ByteView compressions = r.take(r.u8());
    if (r.left() > 0) r.take(r.u16());  // extensions: none of them changes TLCP here
    if (!r.at_end()) return fail("malformed ClientHello", decode_error);
    if (version != protocol_version) return fail("client version is not 0x0101", protocol_version_alert);
    client_random_.assign(random.begin(), random.end());
    while (suites.ok() && suites.left() >= 2 && suite_ == 0) {
      const std::uint16_t s = static_cast<std::uint16_t>(suites.u16());
      if (std::find(ctx.suites_.begin(), ctx.suites_.end(), s) != ctx.suites_.end()) suite_ = s;
    }
    if (suite_ == 0) return fail("no suite in common", handshake_failure);
    if (std::find(compressions.begin(), compressions.end(), 0) == compressions.end()) {
      return fail("client offers no null compression", illegal_parameter);
    }
  }

  server_random_.resize(random_size);
  if (!random_bytes(server_random_.data(), random_size)) return fail("no random bytes", internal_error);
  Bytes hello;
  put_u16(hello, protocol_version);
  put_bytes(hello, server_random_);
  put_u8(hello, 0);
  put_u16(hello, suite_);
  put_u8(hello, 0);
  queue_handshake(server_hello, hello);

  Bytes enc_der = certificate_to_der(ctx.enc_cert_.get());
  queue_handshake(certificate, certificate_body({certificate_to_der(ctx.sign_cert_.get()), enc_der}));

  auto signature = sm2_sign(ctx.sign_key_.get(), key_exchange_signed_data(client_random_, server_random_, enc_der));
  if (!signature) return fail("cannot sign ServerKeyExchange", internal_error);
  Bytes exchange;
  put_u16(exchange, signature->size());
  put_bytes(exchange, *signature);
  queue_handshake(server_key_exchange, exchange);

  const bool want_client_certificate = ctx.verifies_peer();
  if (want_client_certificate) {
    Bytes request;
    put_u8(request, 2);
    put_u8(request, 1);     // rsa_sign, as TLCP peers send it
    put_u8(request, 0x40);  // ecdsa_sign
    put_u16(request, 0);    // no authority list
    queue_handshake(certificate_request, request);
  }
  queue_handshake(server_hello_done, {});
  if (!flush_output()) return fail("transport write failed", no_alert);

  std::vector<X509Ptr> client_certs;
  if (want_client_certificate) {
    if (!read_handshake(certificate, message)) return false;
    transcript_.add(message);
    std::vector<Bytes> ders;
    if (!parse_certificates(body_of(message), client_certs, ders)) {
      return fail("malformed client Certificate", decode_error);
    }
    if (client_certs.size() < 2) return fail("client sent no certificate pair", handshake_failure);
    if (!check_peer_certificates(client_certs)) return false;
  }

  if (!read_handshake(client_key_exchange, message)) return false;
  transcript_.add(message);
  Bytes premaster;
  {
    Reader r(body_of(message));
    ByteView ciphertext = r.take(r.u16());
    if (!r.at_end()) return fail("malformed ClientKeyExchange", decode_error);
    auto plain = sm2_decrypt(ctx.enc_key_.get(), ciphertext);
    if (!plain || plain->size() != premaster_size) return fail("premaster does not decrypt", decrypt_error);
    premaster = std::move(*plain);
  }

  if (!client_certs.empty()) {
    const Bytes hash = transcript_.digest();
    if (!read_handshake(certificate_verify, message)) return false;
    Reader r(body_of(message));
    ByteView signature = r.take(r.u16());
    if (!r.at_end()) return fail("malformed CertificateVerify", decode_error);
    if (!sm2_verify(X509_get0_pubkey(client_certs[0].get()), hash, signature)) {
      return fail("CertificateVerify does not verify", decrypt_error);
    }
    transcript_.add(message);
  }

  const bool derived = derive_keys(premaster);
  OPENSSL_cleanse(premaster.data(), premaster.size());
  if (!derived) return fail("key derivation failed", internal_error);
  if (!expect_change_cipher_spec_and_finished("client finished")) return false;
  if (!send_change_cipher_spec_and_finished("server finished")) return false;
  handshake_done_ = true;
  return true;
}

long Session::write(const void* bytes, std::size_t n) {
  if (failed_.load() || !write_cipher_) return -1;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  // A zero-length write still sends one (empty) record: legal, and peers skip it.
  for (std::size_t at = 0; at < n || (n == 0 && at == 0); at += max_plaintext) {
    if (!send_record(application_data, ByteView(p + at, std::min(max_plaintext, n - at)))) return -1;
    // Keep the pending output bounded for very large writes.
    if (out_.size() >= 4 * max_plaintext && !flush_output()) {
      failed_ = true;
      return -1;
    }
  }
  if (!flush_output()) {
    failed_ = true;
    return -1;
  }
  return static_cast<long>(n);
}

long Session::read(void* buffer, std::size_t n) {
  if (n == 0) return 0;
  while (plain_.empty()) {
    if (peer_closed_) return 0;
    if (failed_.load() || !read_cipher_) return -1;
    Record rec;
    if (!read_record(rec)) return peer_closed_ && !failed_.load() ? 0 : -1;
    if (rec.type == application_data) {
      plain_ = rec.body;  // may be empty: legal, and skipped
    } else if (rec.type == handshake && context_->role() == Context::Role::client && rec.body.size() == 4 &&
               rec.body[0] == hello_request) {
      continue;  // no renegotiation; the request is ignored
    } else if (rec.type != alert) {
      failed_ = true;
      note_error("unexpected record after the handshake", true);
      return -1;
    }
  }
  const std::size_t k = std::min(n, plain_.size());
  std::memcpy(buffer, plain_.data(), k);
  plain_ = plain_.subspan(k);
  return static_cast<long>(k);
}

void Session::shutdown() {
  if (failed_.load() || !write_cipher_) return;
  const std::uint8_t body[2] = {1, close_notify};
  if (send_record(alert, body)) flush_output();
}

}  // namespace ntls
