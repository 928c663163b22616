// Password hashes are checked against digests recomputed by Python's
// hashlib; the rules against tables of passwords and names.
#include "server/security/password.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/test_util.h"

namespace marlix::server {
namespace {

using testing::run;
using testing::to_hex;

// The fixed domain tags, repeated here so that a change to them (which would
// invalidate every stored hash) fails these tests.
const char* kPy =
    "import hashlib,sys\n"
    "V2=b'MarlixSQL:password:v2'\n"
    "V1=b'MarlixSQL:password:v1'\n"
    "def fnv(b):\n"
    "  h=0xcbf29ce484222325\n"
    "  for x in b: h=((h^x)*0x100000001b3)&0xffffffffffffffff\n"
    "  return '%016x'%h\n"
    "for line in sys.stdin.read().split():\n"
    "  s,p=(bytes.fromhex(x.strip('-')) for x in line.split(','))\n"
    "  print(hashlib.sha256(V2+s+p).hexdigest(), fnv(V1+p))\n";

struct Reference {
  std::string v2;
  std::string v1;
};

// Python's answers for each (salt, password) pair, in order.
std::vector<Reference> python_hashes(
    const std::vector<std::pair<std::string, std::string>>& cases) {
  testing::TempDir dir;
  std::string input;
  // "-" stands for an empty text, which has no hex digits.
  auto hex = [](const std::string& s) { return s.empty() ? std::string("-") : to_hex(s); };
  for (const auto& [s, p] : cases) input += hex(s) + "," + hex(p) + "\n";
  testing::write_file(dir.file("in"), input);
  testing::write_file(dir.file("ref.py"), kPy);
  bool ok = false;
  std::string out = run("python3 " + dir.file("ref.py") + " < " + dir.file("in"), &ok);
  std::vector<Reference> refs;
  if (!ok) return refs;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    refs.push_back({line.substr(0, 64), line.substr(65)});
  }
  return refs;
}

TEST(PasswordHash, MatchesIndependentDigests) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"00112233445566778899aabbccddeeff", "Correct-Horse-9"},
      {"salt", "pässwörd ✓"},
      {"a:b", std::string("nul\0inside", 10)},
      {"ffffffffffffffffffffffffffffffff", std::string(1000, 'x')},
  };
  auto refs = python_hashes(cases);
  ASSERT_EQ(refs.size(), cases.size()) << "python3 reference failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [salt, pw] = cases[i];
    EXPECT_EQ(password_hash_v2(salt, pw), refs[i].v2) << i;
    EXPECT_TRUE(password_matches("marlixhash:v1:" + refs[i].v1, pw)) << i;
    EXPECT_FALSE(password_matches("marlixhash:v1:" + refs[i].v1, pw + "x")) << i;
    std::string stored = "marlixhash:v2:" + salt + ":" + refs[i].v2;
    // A salt with a colon in it splits at that first colon and never matches.
    EXPECT_EQ(password_matches(stored, pw), salt.find(':') == std::string::npos) << i;
  }
}

TEST(PasswordHash, NewHashHasTheStoredFormAndFreshSalt) {
  std::set<std::string> salts;
  for (int i = 0; i < 20; ++i) {
    std::string h = new_password_hash("Secret-Password-1");
    ASSERT_EQ(h.size(), 111u);
    ASSERT_EQ(h.substr(0, 14), "marlixhash:v2:");
    EXPECT_EQ(h[46], ':');
    for (size_t k = 14; k < h.size(); ++k) {
      if (k != 46) {
        EXPECT_NE(std::string("0123456789abcdef").find(h[k]), std::string::npos) << h;
      }
    }
    EXPECT_EQ(h.substr(47), password_hash_v2(h.substr(14, 32), "Secret-Password-1"));
    EXPECT_TRUE(password_matches(h, "Secret-Password-1"));
    EXPECT_FALSE(password_matches(h, "secret-Password-1"));
    EXPECT_FALSE(password_matches(h, ""));
    salts.insert(h.substr(14, 32));
  }
  EXPECT_EQ(salts.size(), 20u);
}

TEST(PasswordHash, StoredFormsThatAreNotHashes) {
  std::string good = password_hash_v2("abc", "pw");
  struct Case {
    std::string stored, password;
    bool matches;
  } cases[] = {
      {"plain-text-pw", "plain-text-pw", true},
      {"plain-text-pw", "plain-text-PW", false},
      {"", "", true},
      {"marlixhash:v2:" + std::string("abc") + good, "pw", false},  // no second colon
      {"marlixhash:v2:abc", "pw", false},
      {"marlixhash:v2:abc:" + good, "pw", true},
      {"marlixhash:v2:abc:" + good + ":", "pw", false},
      {"marlixhash:v2:abc:" + good.substr(0, 63), "pw", false},
      {"marlixhash:v2:", "marlixhash:v2:", false},  // a prefix is never compared as plain text
      {"marlixhash:v1:", "marlixhash:v1:", false},
      {"marlixhash:v3:x", "marlixhash:v3:x", true},  // unknown versions are plain text
      {"MARLIXHASH:v2:abc:" + good, "pw", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(password_matches(c.stored, c.password), c.matches) << c.stored;
}

TEST(PasswordHash, HexEncode) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x00\x01\x7f\x80\xfe\xff", 6)), "00017f80feff");
  EXPECT_EQ(hex_encode("AZ"), "415a");
}

TEST(PasswordRules, FirstBrokenRuleIsReported) {
  struct Case {
    std::string password;
    std::string error;  // empty: accepted
  } cases[] = {
      {"aB3$aaaaaaaa", ""},  // exactly 12 bytes with every class
      {"aB3$aaaaaaa", "password must be at least 12 characters"},
      {"", "password must be at least 12 characters"},
      {"ÄÖÜäöüßÉÈ", "password must contain a lowercase letter"},  // 18 bytes, no ASCII letter
      {"ABCDEFGHIJK1$", "password must contain a lowercase letter"},
      {"abcdefghijk1$", "password must contain an uppercase letter"},
      {"abcdefghiJK$$", "password must contain a digit"},
      {"abcdefghiJK12", "password must contain a symbol"},
      {"abcdef ghiJK12", "password must contain a symbol"},  // a space is no symbol
      {"abcdefghiJK12€", "password must contain a symbol"},  // nor is a non-ASCII sign
      {"abcdefghiJK12~", ""},
      {"abcdefghiJK12`", ""},
      {"abcdefghiJK12[", ""},
      {"aB3!é", "password must be at least 12 characters"},  // 6 bytes
      {"aB3!éééé", ""},                                      // 12 bytes in UTF-8
  };
  for (const auto& c : cases) {
    Status s = validate_password(c.password);
    if (c.error.empty())
      EXPECT_TRUE(s.ok()) << c.password << ": " << s.error();
    else {
      ASSERT_FALSE(s.ok()) << c.password;
      EXPECT_EQ(s.error(), c.error) << c.password;
    }
  }
}

TEST(LoginNameRules, TrimmedLengthAndForbiddenCharacters) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"sa", true},
      {"  spaced  ", true},
      {"", false},
      {"   ", false},
      {"\t\n", false},
      {"\u3000\u00a0", false},  // Unicode white space only
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"  " + std::string(128, 'a') + "  ", true},  // the limit applies after trimming
      {std::string(64, 'a') + "é" + std::string(63, 'a'), false},  // 129 bytes
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"dömäin.user@x", true},
  };
  for (const auto& c : cases) {
    Status s = validate_login_name(c.name);
    EXPECT_EQ(s.ok(), c.valid) << "[" << c.name << "]";
    if (!s.ok()) {
      // A message quotes the first 100 bytes of a long name.
      const std::string shown = c.name.size() <= 100 ? c.name : c.name.substr(0, 100) + "...";
      EXPECT_EQ(s.error(), "invalid login name '" + shown + "'");
    }
  }
}

}  // namespace
}  // namespace marlix::server
