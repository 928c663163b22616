// TlsConfig: the TLS server configuration that TDS sessions share: exactly
// one certificate chain and one private key, the library's default protocol
// versions, cipher suites and groups, and no client certificates.
// Immutable once built; every session creates its own connection from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace marlix::server {

class TlsConfig {
 public:
  // Takes ownership of `ctx`.
  explicit TlsConfig(SSL_CTX* ctx) : ctx_(ctx) {}
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // For creating one server connection per session.
  SSL_CTX* context() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

// `chain` holds DER certificates, the server's own first; `key` a DER private
// key (PKCS#8, or PKCS#1 for RSA). Error: "failed to build TLS config: {}".
Result<std::shared_ptr<const TlsConfig>> build_tls_config(const std::vector<std::string>& chain,
                                                          const std::string& key);

// Every certificate block of the certificate file and the first PKCS#8 key
// of the key file (else its first PKCS#1 RSA key). Errors name the path and
// the I/O error, or the PEM problem; see the .cpp for the texts.
Result<std::shared_ptr<const TlsConfig>> load_tls_config_from_files(const std::string& cert_path,
                                                                    const std::string& key_path);

}  // namespace marlix::server
