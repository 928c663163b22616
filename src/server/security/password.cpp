/*
 * Builds and checks stored password hashes, and checks new passwords and login names against fixed
 * rules. A new hash hashes the domain tag, the hex text of 16 random salt bytes and the password
 * with SHA-256, and stores the v2 prefix, the salt hex, a colon and the digest hex.
 * password_matches picks the form by prefix: v2 recomputes with the stored salt text, v1
 * recomputes a 64-bit FNV-1a over tag and password, and anything else is compared as plain text,
 * each through constant_time_equals.
 */
#include "server/security/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "catalog/unicode_text.h"
#include "common/quoted.h"

namespace marlix::server {
namespace {

constexpr std::string_view kV2Prefix = "marlixhash:v2:";
constexpr std::string_view kV1Prefix = "marlixhash:v1:";
// Fixed 21-byte domain tags; changing either invalidates every stored hash.
constexpr std::string_view kV2Tag = "MarlixSQL:password:v2";
constexpr std::string_view kV1Tag = "MarlixSQL:password:v1";
static_assert(kV2Tag.size() == 21 && kV1Tag.size() == 21);

// SHA-256 fetched from the provider once: every JSON request checks a
// password, and an implicit fetch per digest costs more than the digest.
const EVP_MD* sha256_md() {
  // A function-local static is initialised once even under concurrent first calls; if the fetch
  // fails, the built-in EVP_sha256 is used on every call.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md ? md : EVP_sha256();
}

// The three parts are fed in order with no separator, giving 32 raw bytes, or an empty string on
// failure.
std::string sha256(std::string_view a, std::string_view b, std::string_view c) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), a.data(), a.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), b.data(), b.size()) == 1 &&
            EVP_DigestUpdate(ctx.get(), c.data(), c.size()) == 1 &&
            EVP_DigestFinal_ex(ctx.get(), digest, &len) == 1;
  // SHA-256 from the default provider cannot fail short of memory exhaustion;
  // an empty digest would compare unequal to every stored one.
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(digest), len);
}

uint64_t fnv1a64(std::string_view a, std::string_view b) {
  // These are the standard FNV-1a 64-bit offset basis and prime; a and b are hashed as one byte
  // stream.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (std::string_view part : {a, b})
    for (char ch : part) {
      h ^= static_cast<unsigned char>(ch);
      h *= 0x100000001b3ULL;
    }
  return h;
}

// True for the 32 printable ASCII characters that are not letters or digits, such as '!' or '~';
// space and bytes above 0x7e do not count.
bool is_ascii_punct(char c) {
  bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return c >= 0x21 && c <= 0x7e && !alnum;
}

// 16 bytes from the OpenSSL generator, or straight from the kernel when that
// generator cannot serve. Without fresh randomness no safe hash exists, so
// the process stops rather than hand out a guessable salt.
void random_salt(unsigned char (&salt)[16]) {
  if (RAND_bytes(salt, sizeof salt) == 1) return;
  size_t got = 0;
  while (got < sizeof salt) {
    // getrandom may return fewer bytes than asked, so the loop resumes at `got`; a signal
    // interruption is retried, and zero or any other error aborts.
    ssize_t n = getrandom(salt + got, sizeof salt - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // For example, byte 0xA7 becomes 'a' then '7'.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string password_hash_v2(std::string_view salt, std::string_view password) {
  return hex_encode(sha256(kV2Tag, salt, password));
}

std::string new_password_hash(std::string_view password) {
  unsigned char salt[16];
  random_salt(salt);
  std::string salt_hex =
      hex_encode(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
  // The salt's hex text is hashed, not its raw bytes, so a check can reuse the stored text
  // unchanged.
  std::string digest = password_hash_v2(salt_hex, password);
  // The result is 14 + 32 + 1 + 64 = 111 characters.
  return std::string(kV2Prefix) + salt_hex + ":" + digest;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool password_matches(std::string_view stored, std::string_view password) {
  if (stored.starts_with(kV2Prefix)) {
    std::string_view rest = stored.substr(kV2Prefix.size());
    // The first colon ends the salt; a v2 string without one never matches.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    return constant_time_equals(password_hash_v2(rest.substr(0, colon), password),
                                rest.substr(colon + 1));
  }
  if (stored.starts_with(kV1Prefix)) {
    char text[17];
    // Zero-padded to 16 lower-case digits: a hash of 0x1f gives "000000000000001f".
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(kV1Tag, password)));
    return constant_time_equals(stored.substr(kV1Prefix.size()), std::string_view(text, 16));
  }
  // No known prefix: the stored value is taken as the password itself.
  return constant_time_equals(stored, password);
}

Status validate_password(std::string_view password) {
  auto has = [&](auto pred) {
    for (char c : password)
      if (pred(c)) return true;
    return false;
  };
  // The length counts bytes, so a multi-byte UTF-8 character counts more than once.
  if (password.size() < 12) return err("password must be at least 12 characters");
  if (!has([](char c) { return c >= 'a' && c <= 'z'; }))
    return err("password must contain a lowercase letter");
  if (!has([](char c) { return c >= 'A' && c <= 'Z'; }))
    return err("password must contain an uppercase letter");
  if (!has([](char c) { return c >= '0' && c <= '9'; }))
    return err("password must contain a digit");
  if (!has(is_ascii_punct)) return err("password must contain a symbol");
  return {};
}

Status validate_login_name(std::string_view name) {
  std::string_view trimmed = catalog::trim_unicode_white_space(name);
  if (trimmed.empty() || trimmed.size() > 128 ||
      trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return err("invalid login name " + single_quoted(name));
  return {};
}

}  // namespace marlix::server
