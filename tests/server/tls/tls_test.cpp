// TLS set-up: PEM fixtures made by the openssl command line (PKCS#8, PKCS#1,
// SEC1, chains, broken files), the fallback to a self-signed certificate, and
// real handshakes in memory against the built configuration.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sstream>

#include "server/test_util.h"
#include "server/tls/pem.h"
#include "server/tls/tls_config.h"
#include "server/tls/tls_setup.h"

namespace marlix::server {
namespace {

using testing::read_file;
using testing::write_file;

// Expected start of the single diagnostic line written when the configured files fail to load and
// the self-signed certificate is used instead.
constexpr const char* kFallbackLine =
    "MarlixSQL TDS TLS certificate load failed; falling back to self-signed certificate: ";

class TlsTest : public ::testing::Test {
 protected:
  // One shell command chained with &&, so `ok` is true only if every step exits 0. rsa1.pem is
  // rsa8.pem rewritten in the traditional PKCS#1 form. ec_sec1.pem is a SEC1 EC key and ec8.pem is
  // its PKCS#8 form. chain.pem holds the CA-signed leaf followed by the CA.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    std::string d = dir_->path().string();
    bool ok = false;
    testing::run(
        "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa8.pem -out rsa_cert.pem "
            "-days 2 "
            "-subj /CN=fixture-rsa 2>/dev/null"
            " && openssl rsa -in rsa8.pem -traditional -out rsa1.pem 2>/dev/null"
            " && openssl ecparam -name prime256v1 -genkey -noout -out ec_sec1.pem"
            " && openssl pkey -in ec_sec1.pem -out ec8.pem"
            " && openssl req -x509 -key ec_sec1.pem -out ec_cert.pem -days 2 -subj /CN=fixture-ec"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
            "ca_key.pem "
            "-out ca.pem -days 2 -subj /CN=fixture-ca 2>/dev/null"
            " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
            "leaf_key.pem "
            "-out leaf.csr -subj /CN=fixture-leaf 2>/dev/null"
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca_key.pem -CAcreateserial -out "
            "leaf.pem "
            "-days 2 2>/dev/null"
            " && cat leaf.pem ca.pem > chain.pem",
        &ok);
    // Recorded rather than asserted here, so that each test's SetUp stops with a clear message
    // when the fixtures are missing.
    fixtures_ok_ = ok;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(fixtures_ok_) << "openssl command line fixtures failed"; }

  static std::string path(const std::string& name) { return dir_->file(name); }

  // Shared by every test of the suite, so a file one test writes, such as empty.pem, stays visible
  // to the tests run after it.
  static testing::TempDir* dir_;
  static bool fixtures_ok_;
};
testing::TempDir* TlsTest::dir_ = nullptr;
bool TlsTest::fixtures_ok_ = false;

std::string common_name(X509* cert) {
  // The zeroed buffer makes the result empty when the subject has no common name. Names longer
  // than the buffer are cut.
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  return buf;
}

// The common names of the chain a client receives in a full handshake done
// in memory against `config`; empty when the handshake fails.
std::vector<std::string> handshake_chain(const TlsConfig& config) {
  std::vector<std::string> names;
  // The client context is given no verification settings, so the handshake can finish whichever
  // certificate the server presents.
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL* client = SSL_new(client_ctx);
  SSL* server = SSL_new(config.context());
  BIO *client_bio, *server_bio;
  // Two connected in-memory buffers: what one side writes, the other reads. The zero sizes take
  // the default buffer size. Each SSL owns its BIO after SSL_set_bio, so freeing the SSL objects
  // releases them.
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(server, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false, server_done = false;
  // The sides take turns. Each call runs until it waits for the other side's data (WANT_READ). Any
  // other error ends the loop with the chain left empty, and 50 rounds bound a handshake that
  // never finishes.
  for (int i = 0; i < 50 && !(client_done && server_done); ++i) {
    if (!client_done) {
      int rc = SSL_do_handshake(client);
      client_done = rc == 1;
      if (rc <= 0 && SSL_get_error(client, rc) != SSL_ERROR_WANT_READ) break;
    }
    if (!server_done) {
      int rc = SSL_do_handshake(server);
      server_done = rc == 1;
      if (rc <= 0 && SSL_get_error(server, rc) != SSL_ERROR_WANT_READ) break;
    }
  }
  if (client_done && server_done) {
    // On the client side this chain starts with the server's own certificate, so names[0] is the
    // leaf. The stack is not owned by the caller and is not freed here.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
      names.push_back(common_name(sk_X509_value(chain, i)));
  }
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(client_ctx);
  // Clears errors queued by a failed handshake so they cannot surface in later OpenSSL calls or
  // error texts.
  ERR_clear_error();
  return names;
}

// A null config stands for TLS turned off and gives "", which the start-up cases use as their "no
// TLS" leaf.
std::string leaf_name(const std::shared_ptr<const TlsConfig>& config) {
  return config ? common_name(SSL_CTX_get0_certificate(config->context())) : "";
}

TEST_F(TlsTest, LoadsSupportedKeyFormsAndServesHandshakes) {
  struct Case {
    const char* cert;
    const char* key;
    std::vector<std::string> chain;
  } cases[] = {
      {"rsa_cert.pem", "rsa8.pem", {"fixture-rsa"}},
      {"rsa_cert.pem", "rsa1.pem", {"fixture-rsa"}},  // PKCS#1 found on the second pass
      {"ec_cert.pem", "ec8.pem", {"fixture-ec"}},
      {"chain.pem", "leaf_key.pem", {"fixture-leaf", "fixture-ca"}},  // file order kept
  };
  for (const auto& c : cases) {
    auto config = load_tls_config_from_files(path(c.cert), path(c.key));
    ASSERT_TRUE(config.ok()) << c.cert << " " << c.key << ": " << config.error();
    EXPECT_EQ(handshake_chain(**config), c.chain) << c.cert << " " << c.key;
  }
  // A key file holding both forms uses the PKCS#8 key, whatever comes first.
  write_file(path("both.pem"), read_file(path("rsa1.pem")) + read_file(path("ec8.pem")));
  EXPECT_TRUE(load_tls_config_from_files(path("ec_cert.pem"), path("both.pem")).ok());
  EXPECT_FALSE(load_tls_config_from_files(path("rsa_cert.pem"), path("both.pem")).ok());
}

TEST_F(TlsTest, FileProblemsGiveTheirTexts) {
  std::string cert = read_file(path("rsa_cert.pem"));
  std::string key = read_file(path("rsa8.pem"));
  // The certificate without its BEGIN line, so wrong_end.pem can pair a certificate BEGIN with a
  // private-key END.
  std::string body = cert.substr(cert.find('\n') + 1);
  write_file(path("empty.pem"), "");
  write_file(path("only_key.pem"), key);
  write_file(path("no_end.pem"), cert.substr(0, cert.find("-----END")));
  write_file(path("bad_b64.pem"),
             "-----BEGIN CERTIFICATE-----\nMII*garbage\n-----END CERTIFICATE-----\n");
  // "AAAA" is valid base64 but decodes to bytes that are no certificate. The error therefore comes
  // from building the config, not from reading the PEM.
  write_file(path("bad_der.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  write_file(path("wrong_end.pem"), "-----BEGIN CERTIFICATE-----\n" +
                                        body.substr(0, body.find("-----END")) +
                                        "-----END PRIVATE KEY-----\n");
  write_file(path("key_no_end.pem"), key.substr(0, key.find("-----END")));
  std::filesystem::create_directories(path("a_dir"));
  struct Case {
    std::string cert, key;
    std::string error;  // exact text, or a prefix when it ends in "*"
  } cases[] = {
      {path("missing.pem"), path("rsa8.pem"), path("missing.pem") + ": No such file or directory"},
      {path("rsa_cert.pem"), path("missing.pem"),
       path("missing.pem") + ": No such file or directory"},
      {"", path("rsa8.pem"), ": No such file or directory"},
      {path("empty.pem"), path("rsa8.pem"), "certificate PEM did not contain any certificates"},
      {path("only_key.pem"), path("rsa8.pem"), "certificate PEM did not contain any certificates"},
      {path("a_dir"), path("rsa8.pem"), "failed to read cert PEM: Is a directory"},
      {path("no_end.pem"), path("rsa8.pem"), "failed to read cert PEM: section end*"},
      {path("wrong_end.pem"), path("rsa8.pem"), "failed to read cert PEM: section end*"},
      {path("bad_b64.pem"), path("rsa8.pem"), "failed to read cert PEM: malformed base64*"},
      {path("bad_der.pem"), path("rsa8.pem"), "failed to build TLS config: *"},
      {path("rsa_cert.pem"), path("key_no_end.pem"),
       "failed to read PKCS#8 private key PEM: section end*"},
      {path("rsa_cert.pem"), path("ec_sec1.pem"),
       "private key PEM did not contain a supported key"},
      {path("rsa_cert.pem"), path("rsa_cert.pem"),
       "private key PEM did not contain a supported key"},
      {path("rsa_cert.pem"), path("ec8.pem"),
       "failed to build TLS config: *"},  // key of another cert
  };
  for (const auto& c : cases) {
    auto r = load_tls_config_from_files(c.cert, c.key);
    ASSERT_FALSE(r.ok()) << c.cert << " " << c.key;
    // A trailing "*" turns the check into a prefix match. rfind(prefix, 0) returns 0 only when the
    // error text starts with it.
    if (c.error.ends_with("*")) {
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Pem, BlocksBase64AndSurroundingText) {
  // Text outside blocks is ignored, CRLF and spaces around lines are stripped, and labels may
  // contain spaces. "TWFu" decodes to "Man" and "TWE=" to "Ma", giving "ManMa". "TQ==" gives "M".
  auto r = read_pem_blocks(
      "junk before\r\n-----BEGIN A-----\r\nTWFu\r\n TWE= \r\n-----END A-----\r\n"
      "between\n-----BEGIN B C-----\nTQ==\n-----END B C-----");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].label, "A");
  EXPECT_EQ((*r)[0].der, "ManMa");
  EXPECT_EQ((*r)[1].label, "B C");
  EXPECT_EQ((*r)[1].der, "M");
  auto empty = read_pem_blocks("no blocks here\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Rejected forms are: a missing END, a group of three characters, data after padding, nonzero
  // leftover bits in "TR==", padding at the start, and an END label that differs from BEGIN.
  for (const char* bad :
       {"-----BEGIN A-----\nTWFu\n", "-----BEGIN A-----\nTWF\n-----END A-----\n",
        "-----BEGIN A-----\nTQ=a\n-----END A-----\n", "-----BEGIN A-----\nTR==\n-----END A-----\n",
        "-----BEGIN A-----\n=AAA\n-----END A-----\n", "-----BEGIN A-----\nTWFu\n-----END B-----\n"})
    EXPECT_FALSE(read_pem_blocks(bad).ok()) << bad;
}

TEST(SelfSigned, CertificateNamesAndKeyForm) {
  auto made = make_self_signed_certificate();
  ASSERT_TRUE(made.ok()) << made.error();
  // d2i_X509 advances the pointer it is given, so a separate copy of the data pointer is passed.
  const auto* p = reinterpret_cast<const unsigned char*>(made->cert_der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(made->cert_der.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "MarlixSQL", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);  // an IP entry, not a DNS name
  EXPECT_NE(X509_check_host(cert, "127.0.0.1", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_host(cert, "example.com", 0, 0, nullptr), 1);
  X509_free(cert);
  const auto* k = reinterpret_cast<const unsigned char*>(made->key_pkcs8_der.data());
  PKCS8_PRIV_KEY_INFO* p8 =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(made->key_pkcs8_der.size()));
  EXPECT_NE(p8, nullptr);
  PKCS8_PRIV_KEY_INFO_free(p8);
  // Every start makes a new certificate.
  auto again = make_self_signed_certificate();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->cert_der, made->cert_der);
  // The generated pair builds a working configuration whose handshake presents one certificate
  // named MarlixSQL.
  auto config = build_tls_config({made->cert_der}, made->key_pkcs8_der);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(handshake_chain(**config), std::vector<std::string>{"MarlixSQL"});
  // The key of one certificate does not fit another.
  EXPECT_FALSE(build_tls_config({made->cert_der}, again->key_pkcs8_der).ok());
  // An empty certificate list and an empty key are both refused.
  EXPECT_FALSE(build_tls_config({}, made->key_pkcs8_der).ok());
  EXPECT_FALSE(build_tls_config({made->cert_der}, "").ok());
}

TEST_F(TlsTest, StartUpDecision) {
  using Env = TlsEnvironment;
  const std::string cert = path("rsa_cert.pem"), key = path("rsa8.pem");
  struct Case {
    Env env;
    const char* leaf;         // "" for no TLS
    const char* stderr_tail;  // "" for no line
  } cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, "MarlixSQL", ""},
      {{"", std::nullopt, std::nullopt}, "MarlixSQL", ""},
      {{"1", cert, key}, "fixture-rsa", ""},
      {{"yes", cert, key}, "fixture-rsa", ""},
      {{"true", std::nullopt, std::nullopt}, "MarlixSQL", ""},
      {{"on", std::nullopt, key}, "MarlixSQL", ""},  // only one path: silent fallback
      {{"on", cert, std::nullopt}, "MarlixSQL", ""},
      {{"  OFF ", cert, key}, "", ""},
      {{"\tDisabled\n", std::nullopt, std::nullopt}, "", ""},
      {{"0", cert, key}, "", ""},
      {{"false", cert, key}, "", ""},
      {{"No", cert, key}, "", ""},
      {{"\u3000off\u3000", cert, key}, "", ""},  // Unicode white space is trimmed too
      {{"offf", cert, key}, "fixture-rsa", ""},
      {{std::nullopt, path("empty.pem"), key},
       "MarlixSQL",
       "certificate PEM did not contain any certificates"},
      {{std::nullopt, cert, path("ec_sec1.pem")},
       "MarlixSQL",
       "private key PEM did not contain a supported key"},
      {{std::nullopt, cert, ""}, "MarlixSQL", ": No such file or directory"},
      {{std::nullopt, " " + cert, key},
       "MarlixSQL",
       "No such file or directory"},  // paths are not trimmed
  };
  // Written again here so the case does not depend on an earlier test having created empty.pem.
  write_file(path("empty.pem"), "");
  for (const auto& c : cases) {
    std::ostringstream diag;
    auto config = setup_tds_tls(c.env, diag);
    EXPECT_EQ(leaf_name(config), c.leaf) << c.env.tls.value_or("<unset>");
    if (*c.stderr_tail == '\0') {
      EXPECT_EQ(diag.str(), "") << c.env.tls.value_or("<unset>");
    } else {
      std::string line = diag.str();
      // The line must start with the fallback prefix, end with the failure text and a newline, and
      // contain no other newline.
      EXPECT_EQ(line.rfind(kFallbackLine, 0), 0u) << line;
      EXPECT_TRUE(line.ends_with(std::string(c.stderr_tail) + "\n")) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
  }
}

}  // namespace
}  // namespace marlix::server
