/*
 * Builds the shared OpenSSL server context from DER certificates and a DER private key, or from
 * PEM files read through read_pem_blocks. load_tls_config_from_files opens both files, keeps the
 * blocks with the wanted labels and passes them to build_tls_config. build_tls_config installs the
 * leaf, then the rest of the chain, then the key, and checks that the key matches. OpenSSL
 * failures are reported with the text of the library's error queue, which is cleared before
 * building so that older entries do not enter the messages.
 */
#include "server/tls/tls_config.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/tls/pem.h"

namespace marlix::server {
namespace {

// The OpenSSL error queue as one text (emptied), or `fallback` when empty.
std::string openssl_error(const char* fallback) {
  std::string out;
  // Each ERR_get_error call removes the entry it returns, so the loop always leaves the queue
  // empty.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? fallback : out;
}

Err<std::string> build_error(const char* fallback) {
  return err("failed to build TLS config: " + openssl_error(fallback));
}

// An open file, closed when it goes out of scope.
class File {
 public:
  // Takes ownership of `fd`; a negative value is never closed, and copying is deleted so the
  // descriptor is closed once.
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<std::unique_ptr<File>> open_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(path + ": " + std::strerror(errno));
  return std::make_unique<File>(fd);
}

Result<std::string> read_all(const File& f) {
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error ends the read with the errno
      // text, which does not name the path.
      if (errno == EINTR) continue;
      return err(std::string(std::strerror(errno)));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The DER contents of the blocks of one label in a PEM file.
Result<std::vector<std::string>> blocks_labelled(const File& f, std::string_view label) {
  MARLIX_ASSIGN_OR_RETURN(text, read_all(f));
  MARLIX_ASSIGN_OR_RETURN(blocks, read_pem_blocks(text));
  std::vector<std::string> out;
  // Blocks with other labels are dropped, and the kept ones stay in file order.
  for (auto& b : blocks)
    if (b.label == label) out.push_back(std::move(b.der));
  return out;
}

}  // namespace

TlsConfig::~TlsConfig() { SSL_CTX_free(ctx_); }

Result<std::shared_ptr<const TlsConfig>> build_tls_config(const std::vector<std::string>& chain,
                                                          const std::string& key) {
  ERR_clear_error();
  if (chain.empty()) return err("failed to build TLS config: no certificate");
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) return build_error("cannot create TLS context");
  // From here the config owns `raw`, so every early return below frees the context.
  auto config = std::make_shared<TlsConfig>(raw);
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(chain[i].data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(chain[i].size()));
    // d2i_X509 advances `p` past the bytes it parsed; stopping short of the end means extra bytes
    // follow the certificate, and the message counts certificates from 1.
    if (cert && p != reinterpret_cast<const unsigned char*>(chain[i].data() + chain[i].size())) {
      X509_free(cert);
      return err("failed to build TLS config: trailing data after certificate " +
                 std::to_string(i + 1));
    }
    if (!cert) return build_error("invalid certificate");
    // The leaf is used; the rest of the chain is sent after it in file order.
    int ok = i == 0 ? SSL_CTX_use_certificate(raw, cert) : SSL_CTX_add1_chain_cert(raw, cert);
    // Both calls take their own reference to `cert`, so it is freed here whether the call
    // succeeded or not.
    X509_free(cert);
    if (ok != 1) return build_error("certificate refused");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  // d2i_AutoPrivateKey works out the key type from the DER, so it accepts both PKCS#8 and the
  // traditional RSA form.
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
  if (!pkey) return build_error("invalid private key");
  int ok = SSL_CTX_use_PrivateKey(raw, pkey);
  EVP_PKEY_free(pkey);
  if (ok != 1) return build_error("private key refused");
  if (SSL_CTX_check_private_key(raw) != 1)
    return build_error("private key does not match the certificate");
  // No client certificate is requested or checked.
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  return std::shared_ptr<const TlsConfig>(std::move(config));
}

Result<std::shared_ptr<const TlsConfig>> load_tls_config_from_files(const std::string& cert_path,
                                                                    const std::string& key_path) {
  MARLIX_ASSIGN_OR_RETURN(cert_file, open_file(cert_path));
  MARLIX_ASSIGN_OR_RETURN(key_file, open_file(key_path));
  auto certs = blocks_labelled(*cert_file, "CERTIFICATE");
  if (!certs.ok()) return err("failed to read cert PEM: " + certs.error());
  if (certs->empty()) return err("certificate PEM did not contain any certificates");
  auto keys = blocks_labelled(*key_file, "PRIVATE KEY");
  if (!keys.ok()) return err("failed to read PKCS#8 private key PEM: " + keys.error());
  // A PKCS#8 key takes precedence; "RSA PRIVATE KEY" blocks are looked for only when the file has
  // no "PRIVATE KEY" block.
  if (keys->empty()) {
    // The RSA form is read on a second pass over a fresh handle.
    MARLIX_ASSIGN_OR_RETURN(again, open_file(key_path));
    keys = blocks_labelled(*again, "RSA PRIVATE KEY");
    if (!keys.ok()) return err("failed to read RSA private key PEM: " + keys.error());
  }
  if (keys->empty()) return err("private key PEM did not contain a supported key");
  // Only the first key block is used; any further keys are ignored.
  return build_tls_config(*certs, keys->front());
}

}  // namespace marlix::server
