// ntls/session.h - TLCP 1.1 (protocol version 0x0101) sessions for the suites
// ECC_SM4_GCM_SM3 and ECC_SM4_CBC_SM3, client and server. Shaped like the TLS
// library's: a context loaded with the signing and encryption certificates and
// keys, a session attached to a byte pipe, connect or accept, read, write.
#pragma once

#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ntls/crypto.h"
#include "ntls/record.h"
#include "platform/byte_pipe.h"
#include "platform/result.h"

namespace ntls {

// Certificates, keys and policy shared by many sessions. Load everything first,
// then hand it to sessions as a shared_ptr<const Context>: sessions only read it.
class Context {
 public:
  enum class Role { client, server };
  explicit Context(Role role);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // PEM files. Each returns false when the file cannot be read or parsed, or (for
  // a key) when it is not an SM2 key matching the certificate already loaded.
  bool use_sign_certificate_file(const std::string& path);
  bool use_sign_private_key_file(const std::string& path);
  bool use_enc_certificate_file(const std::string& path);
  bool use_enc_private_key_file(const std::string& path);
  // The CA certificate(s) the peer's signing and encryption certificates must
  // chain to. A client with CAs verifies the server; a server with CAs asks for a
  // client certificate pair and refuses a handshake without a verified one.
  bool load_verify_file(const std::string& path);

  // Suites in preference order (default: GCM, then CBC).
  void set_cipher_suites(std::vector<std::uint16_t> suites) { suites_ = std::move(suites); }

  Role role() const { return role_; }
  bool has_credentials() const { return sign_cert_ && sign_key_ && enc_cert_ && enc_key_; }
  bool verifies_peer() const { return store_ != nullptr; }

 private:
  friend class Session;
  bool verify_chain(X509* leaf, STACK_OF(X509) * untrusted) const;

  Role role_;
  std::vector<std::uint16_t> suites_{ecc_sm4_gcm_sm3, ecc_sm4_cbc_sm3};
  X509Ptr sign_cert_, enc_cert_;
  PkeyPtr sign_key_, enc_key_;
  X509_STORE* store_ = nullptr;
};

// One TLCP connection over a borrowed byte pipe, which must outlive the session.
// After the handshake, one thread may read while another writes: the two
// directions share no state apart from the failed flag.
class Session {
 public:
  Session(std::shared_ptr<const Context> context, platform::BytePipe& transport);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The full handshake, as the client or the server. A failure carries why (a
  // fatal alert has been sent to the peer where one applies).
  platform::Status connect();
  platform::Status accept();

  // Writes all n bytes in records of at most 16384 (n = 0: one empty record);
  // n, or -1 on failure.
  long write(const void* bytes, std::size_t n);
  // At least one byte (empty records are skipped), 0 at the peer's close_notify
  // or end of stream, -1 on failure.
  long read(void* buffer, std::size_t n);
  // Sends close_notify (best effort).
  void shutdown();

  // True when a read can make progress without waiting for the transport:
  // decrypted bytes not handed out yet, or received bytes not yet opened.
  bool has_buffered_input() const { return !plain_.empty() || in_pos_ < in_end_; }

  std::uint16_t cipher_suite() const { return suite_; }
  // Why the handshake or the last read or write failed; empty when nothing
  // did. A read or write reports only -1 (it is a byte pipe's), this the rest.
  std::string error() const;

 private:
  struct Record {
    std::uint8_t type = 0;
    ByteView body;  // into in_, until the next read_record
  };
  bool client_handshake();
  bool server_handshake();
  bool fail(const std::string& why, int alert);
  void note_error(const std::string& why, bool replace);
  bool send_record(std::uint8_t type, ByteView body);
  bool flush_output();
  bool read_record(Record& out);
  bool read_handshake(std::uint8_t want, Bytes& message);
  void queue_handshake(std::uint8_t type, ByteView body);
  bool send_change_cipher_spec_and_finished(const char* label);
  bool expect_change_cipher_spec_and_finished(const char* label);
  bool derive_keys(ByteView premaster);
  bool check_peer_certificates(const std::vector<X509Ptr>& certs);

  std::shared_ptr<const Context> context_;
  platform::BytePipe& transport_;
  mutable std::mutex error_mutex_;  // a reader and a writer thread may both fail
  std::string error_;
  std::atomic<bool> failed_{false};

  // Handshake state.
  std::uint16_t suite_ = 0;
  Bytes client_random_, server_random_, master_;
  Sm3Transcript transcript_;
  Bytes handshake_in_;        // reassembly of handshake messages across records
  bool peer_ccs_ = false;     // the peer's ChangeCipherSpec has arrived
  bool handshake_done_ = false;
  std::unique_ptr<KeyBlock> keys_;

  // Write direction.
  std::unique_ptr<RecordCipher> write_cipher_;
  Bytes out_;  // records waiting for one transport write

  // Read direction.
  std::unique_ptr<RecordCipher> read_cipher_;
  Bytes in_;  // bytes from the transport; [in_pos_, in_end_) not yet taken
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  ByteView plain_;  // application data not yet handed out, inside in_
  bool peer_closed_ = false;
};

}  // namespace ntls
