// The start-up decision whether TDS offers TLS and with which certificate:
// switched off by MARLIXSQL_TDS_TLS, else the PEM files named by
// MARLIXSQL_TDS_CERT_PATH and MARLIXSQL_TDS_KEY_PATH, else (with one line on
// the diagnostics stream when those files fail) a self-signed certificate
// made in memory. Never fails: the result is a configuration or none.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/result.h"
#include "server/tls/tls_config.h"

namespace marlix::server {

// The three variables; none stands for unset or not valid UTF-8.
struct TlsEnvironment {
  std::optional<std::string> tls;
  std::optional<std::string> cert_path;
  std::optional<std::string> key_path;

  static TlsEnvironment from_process();
};

// A new self-signed certificate for "MarlixSQL", "localhost" and the IP
// address 127.0.0.1 with its P-256 key; both DER, the key as PKCS#8.
struct SelfSignedCertificate {
  std::string cert_der;
  std::string key_pkcs8_der;
};
Result<SelfSignedCertificate> make_self_signed_certificate();

// None means TDS runs without TLS.
std::shared_ptr<const TlsConfig> setup_tds_tls(const TlsEnvironment& env,
                                               std::ostream& diagnostics);

}  // namespace marlix::server
