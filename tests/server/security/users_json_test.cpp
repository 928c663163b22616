// users.json: the exact written layout (checked against Python's json module
// as an independent writer), round trips, and the strict reader.
#include "server/security/users_json.h"

#include <gtest/gtest.h>

#include "server/test_util.h"

namespace marlix::server {
namespace {

// json.dumps(json.loads(doc), indent=2, ensure_ascii=False), or "" on failure.
std::string python_relayout(const std::string& doc) {
  testing::TempDir dir;
  testing::write_file(dir.file("doc.json"), doc);
  bool ok = false;
  std::string out = testing::run(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "sys.stdout.buffer.write(json.dumps(d, indent=2, ensure_ascii=False).encode())' " +
          dir.file("doc.json"),
      &ok);
  // Any failure, whether python3 is missing or the load fails, becomes "", which callers check
  // first; the encoder itself never yields "", since even an empty list encodes as "[]".
  return ok ? out : "";
}

// Every field differs from its default, so a field the writer or reader dropped would show; the
// two counters hold the largest values of their types, 2^32-1 and 2^64-1, and updated_at carries a
// ".5" fraction to show time strings are kept as written.
LoginRecord full_record() {
  LoginRecord r;
  r.username = "Alice";
  r.password_hash = "marlixhash:v2:00:11";
  r.role = "read_only";
  r.password_history = {"old2", "old1"};
  r.created_at = "2024-01-01T00:00:00+00:00";
  r.updated_at = "2024-01-02T00:00:00.5+00:00";
  r.password_changed_at = "2024-01-01T00:00:00+00:00";
  r.password_expires_at = "2024-03-31T00:00:00+00:00";
  r.disabled = true;
  r.failed_login_count = 4294967295u;
  r.locked_until_epoch = 18446744073709551615ull;
  return r;
}

// The second record is the default one: its layout shows the values a bare record is written with,
// such as role "developer", empty time strings, an empty history written as "[]" on one line, and
// an absent lock written as null.
TEST(UsersJson, ExactLayout) {
  EXPECT_EQ(encode_users_json({}), "[]");
  LoginRecord sa;
  sa.username = "sa";
  sa.password_hash = "h";
  EXPECT_EQ(encode_users_json({full_record(), sa}),
            "[\n"
            "  {\n"
            "    \"username\": \"Alice\",\n"
            "    \"password_hash\": \"marlixhash:v2:00:11\",\n"
            "    \"role\": \"read_only\",\n"
            "    \"password_history\": [\n"
            "      \"old2\",\n"
            "      \"old1\"\n"
            "    ],\n"
            "    \"created_at\": \"2024-01-01T00:00:00+00:00\",\n"
            "    \"updated_at\": \"2024-01-02T00:00:00.5+00:00\",\n"
            "    \"password_changed_at\": \"2024-01-01T00:00:00+00:00\",\n"
            "    \"password_expires_at\": \"2024-03-31T00:00:00+00:00\",\n"
            "    \"disabled\": true,\n"
            "    \"failed_login_count\": 4294967295,\n"
            "    \"locked_until_epoch\": 18446744073709551615\n"
            "  },\n"
            "  {\n"
            "    \"username\": \"sa\",\n"
            "    \"password_hash\": \"h\",\n"
            "    \"role\": \"developer\",\n"
            "    \"password_history\": [],\n"
            "    \"created_at\": \"\",\n"
            "    \"updated_at\": \"\",\n"
            "    \"password_changed_at\": \"\",\n"
            "    \"password_expires_at\": \"\",\n"
            "    \"disabled\": false,\n"
            "    \"failed_login_count\": 0,\n"
            "    \"locked_until_epoch\": null\n"
            "  }\n"
            "]");
}

// The names test the order: mixed case, a prefix, an underscore (0x5F sorts before "b"), a leading
// space and non-ASCII names. The hash holds each kind of character JSON treats specially (quote,
// backslash, tab, newline, a control byte, DEL, a non-ASCII symbol), so matching Python proves the
// writer escapes exactly the same set.
TEST(UsersJson, SortedByLowerCasedNameAndAgreesWithPython) {
  std::vector<LoginRecord> in;
  for (const char* name :
       {"b", "A", "a_x", "Ärger", "zed", "ab", "a", " sp", "ÉCOLE", "\xd0\x96uk"}) {
    LoginRecord r;
    r.username = name;
    r.password_hash = "quote\" back\\ tab\t nl\n ctl\x01 del\x7f uni ✓";
    r.password_history = {"x"};
    in.push_back(r);
  }
  std::string doc = encode_users_json(in);
  std::string py = python_relayout(doc);
  ASSERT_FALSE(py.empty()) << "python3 reference failed";
  EXPECT_EQ(doc, py);
  // The order is read back from the decoded document, so it is the order the encoder wrote.
  auto back = decode_users_json(doc);
  ASSERT_TRUE(back.ok()) << back.error();
  std::vector<std::string> names;
  for (const auto& r : *back) names.push_back(r.username);
  // Byte order of the lower-cased names: a prefix sorts first, names that
  // lower-case alike keep their order, and "ä"/"é" (two-byte UTF-8) follow
  // every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{" sp", "A", "a", "a_x", "ab", "b", "zed", "Ärger",
                                             "ÉCOLE", "\xd0\x96uk"}));
}

TEST(UsersJson, RoundTripKeepsEveryField) {
  LoginRecord minimal;
  minimal.username = "  Spaced Name  ";
  minimal.password_hash = "";
  std::vector<LoginRecord> in = {full_record(), minimal};
  auto back = decode_users_json(encode_users_json(in));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], minimal);  // " " sorts before "a"
  EXPECT_EQ((*back)[1], full_record());
}

// Surrounding white space, a trailing \r\n, any key order and an unknown key with nested values
// are all accepted; missing keys take the same defaults a fresh LoginRecord has, which is why the
// first record equals one with only the name and hash set.
TEST(UsersJson, ReaderFillsDefaultsAndIgnoresUnknownKeys) {
  auto r = decode_users_json(
      " \n\t[ {\"password_hash\":\"p\",\"extra\":{\"nested\":[1,2,{\"a\":1}]},\"username\":\"u\"} ,"
      "{\"username\":\"v\",\"password_hash\":\"q\",\"locked_until_epoch\":null,\"role\":\"read_"
      "only\"}]\r\n");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  LoginRecord want;
  want.username = "u";
  want.password_hash = "p";
  EXPECT_EQ((*r)[0], want);
  EXPECT_EQ((*r)[0].role, "developer");
  EXPECT_FALSE((*r)[0].locked_until_epoch);
  EXPECT_EQ((*r)[1].role, "read_only");
  auto empty = decode_users_json("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Types are checked strictly: 0 is no boolean, 1.0 no integer, and 4294967296 and
// 18446744073709551616 are each one past their counter's largest value; null is refused for role
// and failed_login_count, though locked_until_epoch accepts it, and duplicate keys are refused
// even inside an unknown key's value.
TEST(UsersJson, ReaderRefusesWhatIsNotAnArrayOfRecords) {
  const std::string ok_rec = R"({"username":"u","password_hash":"p")";
  struct Case {
    std::string doc;
    const char* mentions;  // part of the message, "" for any
  } cases[] = {
      {"", ""},
      {"{}", "array"},
      {"null", "array"},
      {"[1]", "object"},
      {"[" + ok_rec + "}", ""},     // unterminated array
      {"[" + ok_rec + "},]", ""},   // trailing comma
      {"[" + ok_rec + "}] x", ""},  // trailing garbage
      {R"([{"password_hash":"p"}])", "username"},
      {R"([{"username":"u"}])", "password_hash"},
      {R"([{"username":"u","password_hash":"p","username":"v"}])", "duplicate"},
      {R"([{"username":"u","password_hash":"p","extra":{"k":1,"k":2}}])", "duplicate"},
      {R"([{"username":1,"password_hash":"p"}])", "username"},
      {R"([{"username":null,"password_hash":"p"}])", "username"},
      {ok_rec.substr(0, 0) + "[" + ok_rec + R"(,"role":null}])", "role"},
      {"[" + ok_rec + R"(,"password_history":"x"}])", "password_history"},
      {"[" + ok_rec + R"(,"password_history":[1]}])", "password_history"},
      {"[" + ok_rec + R"(,"disabled":0}])", "disabled"},
      {"[" + ok_rec + R"(,"disabled":"false"}])", "disabled"},
      {"[" + ok_rec + R"(,"failed_login_count":-1}])", "failed_login_count"},
      {"[" + ok_rec + R"(,"failed_login_count":1.0}])", "failed_login_count"},
      {"[" + ok_rec + R"(,"failed_login_count":4294967296}])", "failed_login_count"},
      {"[" + ok_rec + R"(,"failed_login_count":null}])", "failed_login_count"},
      {"[" + ok_rec + R"(,"locked_until_epoch":-5}])", "locked_until_epoch"},
      {"[" + ok_rec + R"(,"locked_until_epoch":18446744073709551616}])", "locked_until_epoch"},
      {"[" + ok_rec + R"(,"locked_until_epoch":"5"}])", "locked_until_epoch"},
      {"[" + ok_rec + R"(,"created_at":5}])", "created_at"},
      {"[{\"username\":\"\xff\",\"password_hash\":\"p\"}]", ""},  // not UTF-8
  };
  // find("") returns 0, so a case with an empty mentions checks only that reading fails.
  for (const auto& c : cases) {
    auto r = decode_users_json(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_NE(r.error().find(c.mentions), std::string::npos) << c.doc << " -> " << r.error();
  }
}

// The file keeps the acceptance rules it has always been read with: a byte
// order mark may open it, a NUL byte ends it, unknown keys may hold any
// well-formed value at any depth, but every string pairs its surrogate
// escapes and every number fits a double, also where the value is skipped.
TEST(UsersJson, ReaderKeepsTheFilesAcceptanceRules) {
  // deep nests 300 arrays, so skipping an unknown value must cope with that depth; the string
  // holding a NUL is built with an explicit length of 13, since a plain C string would end at the
  // NUL and drop the bytes after it.
  const std::string ok_rec = R"({"username":"u","password_hash":"p")";
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const struct {
    std::string doc;
    bool ok;
  } cases[] = {
      {"\xEF\xBB\xBF[]", true},
      {std::string("[]\0 garbage \xFF", 13), true},
      {"[" + ok_rec + ",\"x\":" + deep + "}]", true},
      {"[" + ok_rec + R"(,"x":123456789012345678901234567890})" + "]", true},
      {"[" + ok_rec + R"(,"locked_until_epoch":18446744073709551615})" + "]", true},
      {" \xEF\xBB\xBF[]", false},
      {"[" + ok_rec + R"(,"x":1e400})" + "]", false},
      {"[" + ok_rec + R"(,"x":"\ud800"})" + "]", false},
      {"[" + ok_rec + R"(,"failed_login_count":-0})" + "]", false},
      {"[" + ok_rec + R"(,"failed_login_count":1E2})" + "]", false},
  };
  // PrintToString shows the NUL and non-UTF-8 bytes escaped when a case fails.
  for (const auto& c : cases)
    EXPECT_EQ(decode_users_json(c.doc).ok(), c.ok) << ::testing::PrintToString(c.doc);
}

}  // namespace
}  // namespace marlix::server
