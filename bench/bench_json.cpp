// The server's JSON reading and writing against the libraries that could
// replace it, on the texts it handles: wire requests (a one-line query and a
// batch with a 100,000-row INSERT), wire replies (a 1,000-row result), the
// catalog document (60 tables) and users.json (200 logins). The "server"
// rows call the server's own functions; the "nlohmann" and "simdjson" rows do
// the same work with the library (for reading: a full parse that validates
// the whole text, then the members the server needs). Figures and the
// decision: bench/notes/json.md. The simdjson rows are built when
// libsimdjson-dev is installed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#if MARLIX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "catalog/schema_json.h"
#include "server/security/users_json.h"
#include "server/wire/wire_reply.h"
#include "server/wire/wire_request.h"

namespace marlix::bench {
namespace {

using nlohmann::json;

// --- texts -------------------------------------------------------------------

std::string small_request() {
  // One flat object of three string members with no escapes, so reading it costs little beyond
  // finding the three keys that both readers pull out.
  return R"({"sql":"SELECT id, name FROM items WHERE id = 42","username":"sa","password":"Secret#Pass1"})";
}

// A client's batch as it serializes one: a 100,000-row INSERT, one row a
// line (each line break escaped), a few quoted names with escapes.
std::string batch_request() {
  std::string sql = "INSERT INTO items (id, name, price, note) VALUES\n";
  // Row 0 comes out as (0, 'item 0', 0.25, 'say "hi"<tab>there'), and every tenth row carries that
  // quoted, tabbed note; rows ending before 99,999 close with "),\n", the last one with ");\n".
  for (int i = 0; i < 100'000; ++i) {
    sql += "(" + std::to_string(i) + ", 'item " + std::to_string(i) + "', " +
           std::to_string(i % 997) + ".25, " + (i % 10 == 0 ? "'say \"hi\"\tthere'" : "NULL") +
           (i + 1 < 100'000 ? "),\n" : ");\n");
  }
  // The library writes the body, so the server's reader is fed text it did not produce; nlohmann's
  // default object keeps keys sorted, so password comes before sql and username.
  return json{{"sql", sql}, {"username", "sa"}, {"password", "Secret#Pass1"}}.dump();
}

// Every seventh row (i % 7 == 0, that is 143 rows from 0 to 994) holds a line break and double
// quotes, and the name column carries non-ASCII bytes, so the writers must escape part of the
// text.
server::WireResultSet result_rows() {
  server::WireResultSet r;
  r.columns = {"id", "name", "price", "note", "stamp"};
  for (int i = 0; i < 1000; ++i)
    r.rows.push_back(
        {std::to_string(i), "item \xC3\xA9 " + std::to_string(i), std::to_string(i % 97) + ".25",
         i % 7 == 0 ? "line\nbreak \"quoted\"" : "plain note text", "2024-05-01 12:34:56.1234567"});
  r.rows_affected = 0;
  return r;
}

// Sixty tables of twelve columns; c % 3 cycles Int, Varchar(100) and numeric(12,2), giving four of
// each per table. column_0 is the only non-nullable column and the primary key, and only column_2
// has a default.
std::vector<catalog::TableSchema> catalog_tables() {
  using sql::DataType;
  using Kind = DataType::Kind;
  std::vector<catalog::TableSchema> tables;
  for (int t = 0; t < 60; ++t) {
    catalog::TableSchema s;
    s.name = "table_" + std::to_string(t);
    for (int c = 0; c < 12; ++c) {
      catalog::ColumnInfo col;
      col.name = "column_" + std::to_string(c);
      col.data_type = c % 3 == 0   ? DataType::of(Kind::Int)
                      : c % 3 == 1 ? DataType::sized(Kind::Varchar, 100)
                                   : DataType::numeric(12, 2);
      col.nullable = c != 0;
      if (c == 2) {
        col.has_default = true;
        col.default_value = catalog::Value::Text("none");
      }
      s.columns.push_back(col);
    }
    s.primary_key = {"column_0"};
    // Each table gets its own pair of pages: table 0 has 3 and 4, table 59 has 121 and 122, so no
    // two tables share a page.
    s.first_page_id = 3 + 2 * t;
    s.last_page_id = 4 + 2 * t;
    tables.push_back(std::move(s));
  }
  return tables;
}

std::vector<server::LoginRecord> logins() {
  std::vector<server::LoginRecord> out;
  for (int i = 0; i < 200; ++i) {
    server::LoginRecord r;
    r.username = "user" + std::to_string(i);
    // The hash text has a fixed shape whose repeated letter cycles with i % 26, so user0 and
    // user26 carry identical hashes; the history holds that same hash twice, and
    // failed_login_count cycles 0, 1, 2.
    r.password_hash =
        "v2$sha256$100000$" + std::string(22, 'a' + i % 26) + "$" + std::string(43, 'b');
    r.password_history = {r.password_hash, r.password_hash};
    r.created_at = "2024-01-01T00:00:00+00:00";
    r.updated_at = r.created_at;
    r.failed_login_count = static_cast<uint32_t>(i % 3);
    out.push_back(std::move(r));
  }
  return out;
}

// Yields an empty string when the document is not an object, when the key is absent or when the
// member is not a string, so a failed parse never throws here.
std::string member(const json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// --- wire requests -------------------------------------------------------------

void read_request_server(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto r = server::read_wire_request(body);
    benchmark::DoNotOptimize(r);
  }
  // Bytes per second over the same body makes the server, nlohmann and simdjson rows comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void read_request_nlohmann(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // No callback and exceptions off: a malformed body gives a discarded value instead of
    // throwing, and member() then returns empty strings.
    json doc = json::parse(body, nullptr, false);
    std::string sql = member(doc, "sql"), user = member(doc, "username"),
                pw = member(doc, "password");
    benchmark::DoNotOptimize(sql);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

#if MARLIX_HAVE_SIMDJSON
void read_request_simdjson(benchmark::State& state, const std::string& body) {
  // Kept outside the loop so its internal buffers are reused; only the padded copy and the parse
  // are repeated.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    // The body arrives in a frame buffer without the padding simdjson needs:
    // the copy is part of its cost.
    simdjson::padded_string padded(body);
    simdjson::dom::element doc;
    std::string sql, user, pw;
    // get() returns an error code that is zero on success, so the negation means the parse worked.
    if (!parser.parse(padded).get(doc)) {
      std::string_view v;
      // The string_view points into the parser's buffers, which the next parse reuses, so each
      // member is copied into a std::string.
      if (!doc["sql"].get(v)) sql = v;
      if (!doc["username"].get(v)) user = v;
      if (!doc["password"].get(v)) pw = v;
    }
    benchmark::DoNotOptimize(sql);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
#endif

// Built once, on the first call, so constructing the 100,000-row batch stays outside every timed
// loop and all readers share the same text.
const std::string& small_body() {
  static const std::string s = small_request();
  return s;
}
const std::string& batch_body() {
  static const std::string s = batch_request();
  return s;
}

void BM_RequestSmall_Server(benchmark::State& s) { read_request_server(s, small_body()); }
void BM_RequestSmall_Nlohmann(benchmark::State& s) { read_request_nlohmann(s, small_body()); }
void BM_RequestBatch_Server(benchmark::State& s) { read_request_server(s, batch_body()); }
void BM_RequestBatch_Nlohmann(benchmark::State& s) { read_request_nlohmann(s, batch_body()); }
BENCHMARK(BM_RequestSmall_Server);
BENCHMARK(BM_RequestSmall_Nlohmann);
BENCHMARK(BM_RequestBatch_Server)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestBatch_Nlohmann)->Unit(benchmark::kMicrosecond);
#if MARLIX_HAVE_SIMDJSON
void BM_RequestSmall_Simdjson(benchmark::State& s) { read_request_simdjson(s, small_body()); }
void BM_RequestBatch_Simdjson(benchmark::State& s) { read_request_simdjson(s, batch_body()); }
BENCHMARK(BM_RequestSmall_Simdjson);
BENCHMARK(BM_RequestBatch_Simdjson)->Unit(benchmark::kMicrosecond);
#endif

// --- wire replies -----------------------------------------------------------------

void BM_Reply1000Rows_Server(benchmark::State& state) {
  // Built once from the rows; only the text writing is timed.
  const server::WireAnswer answer(result_rows());
  for (auto _ : state) benchmark::DoNotOptimize(server::wire_reply_text(answer));
}
void BM_Reply1000Rows_Nlohmann(benchmark::State& state) {
  const server::WireResultSet r = result_rows();
  for (auto _ : state) {
    // The tree is rebuilt every iteration, so this row times copying the rows into the library's
    // values as well as the dump.
    json reply = json::object();
    reply["columns"] = r.columns;
    reply["rows"] = r.rows;
    reply["rows_affected"] = r.rows_affected;
    // Compact output with non-ASCII left unescaped; invalid UTF-8 would be replaced rather than
    // throw.
    benchmark::DoNotOptimize(reply.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}
BENCHMARK(BM_Reply1000Rows_Server)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reply1000Rows_Nlohmann)->Unit(benchmark::kMicrosecond);

// --- the catalog and users.json -----------------------------------------------------

void BM_CatalogWrite_Server(benchmark::State& state) {
  const auto tables = catalog_tables();
  for (auto _ : state) benchmark::DoNotOptimize(catalog::serialize_schemas_pretty(tables));
}
void BM_CatalogRead_Server(benchmark::State& state) {
  // The document is the server's own pretty output, so this row reads back what the write row
  // produces.
  const std::string doc = catalog::serialize_schemas_pretty(catalog_tables());
  for (auto _ : state) benchmark::DoNotOptimize(catalog::deserialize_schemas(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
// Only the parse into a document, before any record is built from it.
void BM_CatalogParse_Nlohmann(benchmark::State& state) {
  const std::string doc = catalog::serialize_schemas_pretty(catalog_tables());
  // Default arguments: a malformed text would throw, and no record is built from the parsed tree.
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
#if MARLIX_HAVE_SIMDJSON
void BM_CatalogParse_Simdjson(benchmark::State& state) {
  const std::string doc = catalog::serialize_schemas_pretty(catalog_tables());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    // As for requests, the copy into padded storage is part of each timed iteration.
    simdjson::padded_string padded(doc);
    simdjson::dom::element e;
    benchmark::DoNotOptimize(parser.parse(padded).get(e));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_CatalogParse_Simdjson)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_CatalogWrite_Server)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogRead_Server)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogParse_Nlohmann)->Unit(benchmark::kMicrosecond);

void BM_UsersWrite_Server(benchmark::State& state) {
  const auto records = logins();
  for (auto _ : state) benchmark::DoNotOptimize(server::encode_users_json(records));
}
// No byte count is set for the users rows, so they report only time per iteration.
void BM_UsersRead_Server(benchmark::State& state) {
  const std::string doc = server::encode_users_json(logins());
  for (auto _ : state) benchmark::DoNotOptimize(server::decode_users_json(doc));
}
BENCHMARK(BM_UsersWrite_Server)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsersRead_Server)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marlix::bench

// Supplies main, which runs every benchmark registered above; the simdjson rows exist only when
// MARLIX_HAVE_SIMDJSON is nonzero.
BENCHMARK_MAIN();
