/*
 * Decides at start-up whether TDS gets TLS and builds its configuration. from_process reads the
 * three environment variables and keeps only values that are valid UTF-8. setup_tds_tls returns
 * none when MARLIXSQL_TDS_TLS holds an off word. Otherwise it tries the certificate and key files
 * when both paths are set. If they are not set, or after their failure is reported, it makes a
 * self-signed P-256 certificate in memory and builds from it. OpenSSL objects are held in
 * unique_ptrs with their matching free functions, so each early return releases them.
 */
#include "server/tls/tls_setup.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "catalog/unicode_text.h"
#include "common/utf8.h"

namespace marlix::server {
namespace {

// Ten years of 365 days, in seconds, added to the current time for notAfter.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool switched_off(const std::optional<std::string>& value) {
  // Case and surrounding white space are ignored, so " Off " switches TLS off; an unset variable
  // or any other value leaves it on.
  std::string v = catalog::unicode_lower(catalog::trim_unicode_white_space(value.value_or("")));
  return v == "0" || v == "false" || v == "no" || v == "off" || v == "disabled";
}

template <class T, void (*Free)(T*)>
struct Freer {
  // Lets unique_ptr call the matching OpenSSL free function as its deleter.
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using P8Ptr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// The OpenSSL error queue is emptied so its entries cannot surface in a later error text; the
// message is `what` alone.
Err<std::string> failure(const char* what) {
  ERR_clear_error();
  return err(std::string(what));
}

// DER of an object through its i2d function.
template <class T>
Result<std::string> to_der(const T* obj, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* buf = nullptr;
  int len = i2d(obj, &buf);
  // With a null buffer, i2d allocates one of the right size; the bytes are copied into the string
  // before OPENSSL_free releases it.
  if (len <= 0) return failure("DER encoding failed");
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  return out;
}

}  // namespace

TlsEnvironment TlsEnvironment::from_process() {
  return {utf8_env("MARLIXSQL_TDS_TLS"), utf8_env("MARLIXSQL_TDS_CERT_PATH"),
          utf8_env("MARLIXSQL_TDS_KEY_PATH")};
}

Result<SelfSignedCertificate> make_self_signed_certificate() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return failure("key generation failed");
  CertPtr cert(X509_new());
  if (!cert) return failure("certificate allocation failed");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failure("no random serial");
  // Clearing the top bit of the most significant byte keeps the 128-bit value positive when it is
  // read as a DER integer.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // A bignum failure is folded into `ok` so that `bn` is freed before any return.
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which the extension added below needs; the issuer is set to
  // the subject, and notBefore is set one day before now.
  ok = ok && X509_set_version(cert.get(), 2) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("MarlixSQL"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr &&
       X509_set_pubkey(cert.get(), key.get()) == 1;
  if (!ok) return failure("certificate fields refused");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  ExtPtr san(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                 "DNS:MarlixSQL,DNS:localhost,IP:127.0.0.1"));
  if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1)
    return failure("subject alternative names refused");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failure("signing failed");
  // The key is exported as PKCS#8, a form that build_tls_config's key reader accepts.
  P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  if (!p8) return failure("PKCS#8 conversion failed");
  MARLIX_ASSIGN_OR_RETURN(cert_der, to_der(cert.get(), i2d_X509));
  MARLIX_ASSIGN_OR_RETURN(key_der, to_der(p8.get(), i2d_PKCS8_PRIV_KEY_INFO));
  return SelfSignedCertificate{std::move(cert_der), std::move(key_der)};
}

std::shared_ptr<const TlsConfig> setup_tds_tls(const TlsEnvironment& env,
                                               std::ostream& diagnostics) {
  if (switched_off(env.tls)) return nullptr;
  if (env.cert_path && env.key_path) {
    auto loaded = load_tls_config_from_files(*env.cert_path, *env.key_path);
    // A file failure is written once to `diagnostics` and then falls through to the self-signed
    // path; when only one path is set, the files are not tried and nothing is written.
    if (loaded.ok()) return *loaded;
    diagnostics
        << "MarlixSQL TDS TLS certificate load failed; falling back to self-signed certificate: "
        << loaded.error() << std::endl;
  }
  auto made = make_self_signed_certificate();
  // Failures here return none without any diagnostic, and TDS then runs without TLS.
  if (!made.ok()) return nullptr;
  auto config = build_tls_config({made->cert_der}, made->key_pkcs8_der);
  if (!config.ok()) return nullptr;
  return *config;
}

}  // namespace marlix::server
