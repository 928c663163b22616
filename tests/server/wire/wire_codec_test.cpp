// The request reader and the reply writer against the full JSON document they
// replace: for a table of tricky texts and for random ones, a body is
// accepted exactly when the document parse accepts it and every member reads
// the same, and a reply is byte for byte the serializer's output; results and
// replies count against the memory limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/allocation_account.h"
#include "common/memory_limit.h"
#include "common/request_memory.h"
#include "server/wire/wire_batch.h"
#include "server/wire/wire_reply.h"
#include "server/wire/wire_request.h"

namespace marlix::server {
namespace {

using json = nlohmann::json;

std::string document_member(const json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void expect_same_request(const std::string& body) {
  const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  const std::optional<WireRequest> read = read_wire_request(body);
  ASSERT_EQ(read.has_value(), !doc.is_discarded()) << testing::PrintToString(body);
  if (!read) return;
  EXPECT_EQ(read->sql, document_member(doc, "sql")) << testing::PrintToString(body);
  EXPECT_EQ(read->username, document_member(doc, "username")) << testing::PrintToString(body);
  EXPECT_EQ(read->password, document_member(doc, "password")) << testing::PrintToString(body);
  EXPECT_EQ(read->token, document_member(doc, "token")) << testing::PrintToString(body);
  EXPECT_EQ(read->admin_token, document_member(doc, "admin_token")) << testing::PrintToString(body);
}

std::string document_reply(const WireAnswer& answer) {
  json reply = json::object();
  if (answer.ok()) {
    reply["columns"] = answer->columns;
    reply["rows"] = answer->rows;
    reply["rows_affected"] = answer->rows_affected;
  } else {
    reply["error"] = answer.error().message;
  }
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(WireRequestReader, AcceptsAndReadsAsTheDocumentParse) {
  const std::string bodies[] = {
      R"({"sql":"SELECT 1","username":"sa","password":"pw","token":"t","admin_token":"a"})",
      R"({"sql":"SELECT 1"})",
      R"(  {"sql" : "x" , "username":"u"}  )",
      "\t\r\n{\"sql\":\"x\"}\n",
      R"({"sql":"a\"b\\c\/d\b\f\n\r\tz"})",
      R"({"sql":"\u0041\u00e9\u20AC\ud83d\ude00"})",
      R"({"sql":"\u0000 nul"})",
      R"({"sql":"é€😀 straight UTF-8"})",
      R"({"sql":"first","sql":"second"})",  // the last of a repeated name
      R"({"sql":"first","sql":5})",         // ... also when not a string
      R"({"sql":"first","sql":{"sql":"inner"}})",
      R"({"sql":"first","sql":["x"]})",
      R"({"sql":5,"username":true,"password":null,"token":1.5,"admin_token":[]})",
      R"({"other":{"sql":"nested","username":"n"},"sql":"top"})",
      R"({"a":[{"sql":"in array"}],"username":"u"})",
      R"({"SQL":"case","Username":"u"})",
      R"({"sql ":"space","":"empty key"})",
      R"({})",
      R"([])",
      R"([{"sql":"x"}])",
      R"(["sql","x"])",
      R"("SELECT 1")",
      "42",
      "-0.5e-3",
      "true",
      "null",
      R"({"n":12345678901234567890123,"m":-9223372036854775809,"f":1.7976931348623157e308,"sql":"big"})",
      R"({"n":-0,"m":0.0,"e":1E+2,"sql":"numbers"})",
      "\xEF\xBB\xBF{\"sql\":\"after a byte order mark\"}",
      std::string(1000, '[') + std::string(1000, ']'),
      R"({"sql":"x","deep":[[[[[[[[[[{"sql":"deeper"}]]]]]]]]]]})",
      // Refused, each for a reason of its own.
      "",
      "   ",
      "SELECT 1",
      ".admin.status",
      R"({"sql":"x",})",
      R"({"sql":"x")",
      R"({"sql":"x"}})",
      R"({"sql":"x"} {"sql":"y"})",
      R"({"sql":"x"} trailing)",
      R"({'sql':'x'})",
      R"({sql:"x"})",
      R"({"sql":"x" /* comment */})",
      R"({"sql":"x"} // comment)",
      R"({"n":NaN,"sql":"x"})",
      R"({"n":Infinity})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":1e})",
      R"({"n":+1})",
      R"({"n":-})",
      R"({"n":1e400})",
      R"({"n":-1e400})",
      R"({"b":tru})",
      R"({"b":True})",
      R"({"sql":"\x"})",
      R"({"sql":"\u12"})",
      R"({"sql":"\uZZZZ"})",
      R"({"sql":"\ud800"})",
      R"({"sql":"\ud800\u0041"})",
      R"({"sql":"\udc00"})",
      std::string("{\"sql\":\"tab\tinside\"}"),
      std::string("{\"sql\":\"nl\ninside\"}"),
      std::string("{\"sql\":\"nul\0inside\"}", 20),
      std::string("{\"sql\":\"x\"}\0", 12),
      "{\"sql\":\"bad \xC0\xAF utf8\"}",
      "{\"sql\":\"bad \xED\xA0\x80 surrogate\"}",
      "{\"sql\":\"cut \xE2\x82\"}",
      "{\"sql\":\"high \xF5\x80\x80\x80\"}",
      "\xEF\xBB{\"sql\":\"half a byte order mark\"}",
      "{\"sql\":\"x\"\xC2\xA0}",
      std::string(1000, '[') + std::string(999, ']'),
  };
  for (const std::string& body : bodies) expect_same_request(body);
}

TEST(WireRequestReader, RandomEditsOfRequestsAgreeWithTheDocumentParse) {
  const std::string seeds[] = {
      R"({"sql":"SELECT v FROM pt WHERE id = 42","username":"sa","password":"Bench-Passw0rd!"})",
      R"({"sql":"a\"\\\u00e9\ud83d\ude00","token":"t","x":[1,-2.5e3,true,null,{"y":"z"}],"admin_token":"a"})",
      R"([1e308,-0.0,12345678901234567890,"\u00E9\b\f\n\r\t\/",{"sql":"\uD83D\uDE00"},false])",
  };
  const std::string alphabet = std::string(
      "{}[]\":,\\/ \t\r\nabfnrtu0123456789-+.eE\xC3\xA9\xED\xA0\x80\x01\xEF\xBB\xBF\0", 45);
  std::mt19937 rng(20261213);
  for (const std::string& seed : seeds) {
    for (int i = 0; i < 50000; ++i) {
      std::string body = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        const size_t at = rng() % (body.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
          case 0:
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          case 1:
            if (at < body.size()) body.erase(at, 1);
            break;
          default:
            if (at < body.size()) body[at] = c;
            break;
        }
      }
      expect_same_request(body);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(WireReplyWriter, WritesTheSerializersBytes) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7F \"\\/";
  const std::vector<std::string> texts = {
      "",
      "plain",
      controls,
      "é € 😀 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",  // up to U+10FFFF
      "quote\" backslash\\ slash/",
      "-9223372036854775808",
      "1.7976931348623157e+308",
      "2024-02-29 23:59:59.123",
      std::string("nul\0byte", 8),
      std::string(5000, 'x') + "\n" + std::string(70, '\\'),
  };
  const std::vector<std::string> invalid = {
      "bad \xC0\xAF overlong",
      "bad \xED\xA0\x80 surrogate",
      "cut \xE2\x82",
      "cut at end \xF0\x9F\x98",
      "lone \x80 continuation",
      "past \xF4\x90\x80\x80 max",
      "\xFF\xFE",
      "mixed é \xC3 then ok é",
  };
  std::vector<WireAnswer> answers;
  answers.push_back(WireResultSet{});
  answers.push_back(WireResultSet{{}, {}, 1});
  answers.push_back(WireResultSet{{}, {}, std::numeric_limits<uint64_t>::max()});
  answers.push_back(WireResultSet{{"id", "v"}, {}, 0});
  answers.push_back(WireResultSet{{"a"}, {{"1"}, {""}, {"x", "extra cell"}, {}}, 3});
  for (const auto& group : {texts, invalid}) {
    for (const std::string& t : group) {
      answers.push_back(WireResultSet{{t}, {{t, "ok"}, {"", t}}, 0});
      answers.push_back(err(WireError(t)));
    }
  }
  answers.push_back(WireResultSet{texts, {texts, invalid, texts}, 7});
  answers.push_back(err(WireError("parse error at 1:1: expected statement, got Ident(\"SELEC\")")));
  for (const WireAnswer& a : answers) {
    const std::string want = document_reply(a);
    EXPECT_EQ(wire_reply_text(a), want) << testing::PrintToString(want);
  }
}

TEST(WireReplyWriter, RandomTextsAgreeWithTheSerializer) {
  std::mt19937 rng(1213);
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "\\",
                                "\n",
                                "\x01",
                                "\x1F",
                                "\x7F",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xC3",
                                "\xE2\x82",
                                "\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xC0\x80",
                                "\xFF",
                                "0",
                                "-1.5e10"};
  for (int i = 0; i < 20000; ++i) {
    auto text = [&] {
      std::string t;
      const int n = static_cast<int>(rng() % 6);
      for (int k = 0; k < n; ++k) t += pieces[rng() % std::size(pieces)];
      return t;
    };
    WireResultSet r{{text(), text()}, {{text(), text()}, {text()}}, rng()};
    ASSERT_EQ(wire_reply_text(r), document_reply(r));
    const WireAnswer e = err(WireError(text()));
    ASSERT_EQ(wire_reply_text(e), document_reply(e));
  }
}

// A large reply is written into the room counted for it before it is built,
// whatever its escapes make of its length: a text that outgrew its room
// would leave each earlier copy freed in the allocator, held by the process
// and counted nowhere while the request lasts. Texts that escapes lengthen
// a little and six-fold, characters of several bytes, bytes that are not
// UTF-8 at all.
TEST(WireReplyWriter, ALargeReplyIsHeldInTheRoomCountedForIt) {
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  const std::string cells[] = {
      std::string(1000, 'x'),  repeat("abcdefghi\"", 100), repeat("\x01", 1000),
      repeat("\xC3\xA9", 500), repeat("\xFF", 1000),
  };
  for (const std::string& cell : cells) {
    RequestMemory request;
    WireResultSet r{{"v", "w\n"}, std::vector<std::vector<std::string>>(100, {cell, "\t"}), 7};
    const std::string want = document_reply(r);
    const std::string reply = wire_reply_text(r);
    ASSERT_EQ(reply, want);
    EXPECT_LE(reply.capacity(), reply.size() + 64)
        << "the text outgrew its room: " << reply.capacity() << " for " << reply.size();
    EXPECT_GE(request.charge().used(), reply.capacity()) << "what it holds is counted";
  }
  // What the requests freed and the thread keeps for the next one counts
  // against the limit: given back, for the tests after this one.
  give_back_kept_memory();
}

// A result and its reply count against the memory limit for the request
// that builds them: the text rows from an executor result as they are made,
// the reply from before it is built until the request ends. Past the limit
// the rows fail with its error and the reply is the error reply with its
// message.
TEST(WireReplyWriter, RowsAndRepliesPastTheMemoryLimitAreItsError) {
  set_memory_limit(8 << 20);
  auto rows_of = [](std::size_t rows, std::size_t chars) {
    executor::ResultSet r;
    r.columns = {"v"};
    r.rows.assign(rows, {catalog::Value::Text(std::string(chars, 'x'))});
    return r;
  };
  {
    auto text = wire_result_from(rows_of(10, 1 << 20));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind(), Error::Kind::kMemoryLimit);
    EXPECT_EQ(text.error().message(), memory_limit_message());
  }
  {
    // The rows are made inside the request, as a server's are: where they
    // are allocated is what counts.
    RequestMemory request;
    auto text = wire_result_from(rows_of(3, 1 << 20));
    ASSERT_TRUE(text.ok());
    EXPECT_GE(text->memory.used(), 3u << 20) << "the rows it holds are counted";
    const std::string reply = wire_reply_text(WireAnswer(std::move(*text)));
    EXPECT_GE(request.charge().used(), reply.size())
        << "the reply is counted while the request lasts";
    EXPECT_EQ(reply.substr(0, 17), "{\"columns\":[\"v\"],");
    // While it is held, another reply of the same size does not fit. Where
    // allocations are counted, a request nested on the same thread sees the
    // outer one's reply only through the shared count: the held replies of
    // sessions are checked end to end.
    if (!allocations_are_counted()) {
      RequestMemory next;
      auto more = wire_result_from(rows_of(3, 1 << 20));
      ASSERT_TRUE(more.ok());
      EXPECT_EQ(wire_reply_text(WireAnswer(std::move(*more))),
                wire_reply_text(WireAnswer(err(WireError(memory_limit_message())))));
    }
  }
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace marlix::server
