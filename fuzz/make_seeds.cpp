// Writes seed inputs for the binary and JSON targets with the real encoders
// (TDS client messages with the builders of tds_messages.h), so the seeds
// always match the formats: fuzz_make_seeds <corpus-dir>.
// Each target's seeds go to <corpus-dir>/<target>/<name>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema_json.h"
#include "server/security/roles_permissions.h"
#include "server/security/users_json.h"
#include "server/tds/codec/transaction_request.h"
#include "tds_messages.h"
#include "wal/log_record.h"

using namespace marlix;
namespace fs = std::filesystem;

namespace {

// The corpus root; main sets it before any writer calls put.
fs::path g_root;

// Creates the target's directory on demand. Binary mode keeps zero and non-ASCII bytes as they
// are, and opening for output replaces any earlier seed of the same name.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

// Copies each byte into one char, the form put takes.
std::string str(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Covers the empty row, each scalar kind, UTF-8 and empty text, and extreme values such as
// INT64_MIN and negative zero.
void rows() {
  using catalog::Value;
  std::vector<std::pair<std::string, catalog::Row>> cases = {
      {"empty", {}},
      {"scalars", {Value::Null(), Value::Int(-42), Value::Float(2.5), Value::Bool(true)}},
      {"text", {Value::Text("gr\xC3\xBC\xC3\x9F"), Value::Text("")}},
      {"bytes", {Value::Bytes({0, 1, 255}), Value::Int(INT64_MIN), Value::Float(-0.0)}},
  };
  // serialize_row writes each seed, so these seeds follow the row format whenever the codec
  // changes.
  for (auto& [name, row] : cases) put("row_decode", name, str(catalog::serialize_row(row)));
}

// Two seeds per body kind go to log_record, and all small ones go into one log_scan file.
void log_records() {
  using R = wal::LogRecord;
  std::vector<uint8_t> row =
      catalog::serialize_row({catalog::Value::Int(7), catalog::Value::Text("x")});
  std::vector<std::pair<std::string, R::Body>> bodies = {
      {"begin", R::Begin{}},
      {"commit", R::Commit{}},
      {"insert", R::Insert{3, 9, row}},
      {"update", R::Update{3, 9, row, row}},
      {"delete", R::Delete{4, 0, row}},
      {"checkpoint", R::Checkpoint{{1, 2}, {{5, 100}}}},
      {"clr_reinsert", R::Clr{3, 1, 40, wal::ClrAction::reinsert(row)}},
      {"clr_delete", R::Clr{3, 1, 0, wal::ClrAction::delete_slot()}},
      {"catalog", R::CatalogChange{{'[', ']'}, {'[', ']'}}},
      {"page_link", R::PageLink{wal::kNoPageLink, 6, {'t'}}},
      {"page_image", R::PageImage{6, 4096, 0xDEADBEEF}},
  };
  // One kind byte and one length byte per record, then the payload; the reader adds the record
  // header and checksum itself.
  std::string log;  // the scan target's framing: [kind][length][payload]...
  for (auto& [name, body] : bodies) {
    R rec;
    rec.body = body;
    wal::Bytes payload = wal::encode_payload(body);
    // kind() is read only after the body is set, since the kind follows from the body.
    std::string kind(1, static_cast<char>(rec.kind()));
    // The log_record target takes the first byte as the kind and the rest as the payload.
    put("log_record", name, kind + str(payload));
    // The whole serialised record, checksum included, for the input read as one framed record.
    put("log_record", name + "_framed", str(rec.serialize()));
    // The length is a single byte, so a payload of 256 bytes or more cannot be framed and is left
    // out of the log file.
    if (payload.size() < 256)
      log += kind + std::string(1, static_cast<char>(payload.size())) + str(payload);
  }
  put("log_scan", "all_kinds", log);
  // Dropping the last three bytes cuts the final record short, so the scan has to stop before it.
  put("log_scan", "torn_tail", log.substr(0, log.size() - 3));
}

void catalogs() {
  using sql::DataType;
  using K = DataType::Kind;
  catalog::TableSchema t;
  t.name = "items";
  catalog::ColumnInfo id{"id", DataType::of(K::Int), false, true, std::nullopt, true,
                         1,    std::nullopt};
  catalog::ColumnInfo price{"price",
                            DataType{K::Numeric, 0, 10, 2},
                            true,
                            true,
                            catalog::Value::Float(1.5),
                            false,
                            1,
                            "[price] >= 0"};
  catalog::ColumnInfo note{"note",
                           DataType::sized(K::NVarchar, 0),
                           true,
                           true,
                           catalog::Value::Text("none"),
                           false,
                           1,
                           std::nullopt};
  catalog::ColumnInfo blob{"blob",
                           DataType::sized(K::VarBinary, 16),
                           true,
                           true,
                           catalog::Value::Bytes({0, 255}),
                           false,
                           1,
                           std::nullopt};
  // Four columns with different types and option sets: a NVarchar sized 0, a VarBinary sized 16
  // with a bytes default, and a Numeric with a check expression.
  t.columns = {id, price, note, blob};
  t.primary_key = {"id"};
  t.first_page_id = 2;
  t.last_page_id = 5;
  t.indexes = {{"ix_note", "note", 7, false}};
  t.identity_next = 10;
  // One named check and one with no name, so both forms of the optional name are written.
  t.table_checks = {{"ck", "([price] < 1000)"}, {std::nullopt, "([id] > 0)"}};
  catalog::TableSchema child;
  // A non-ASCII table name tests UTF-8 in names.
  child.name = "Gr\xC3\xBCppe";
  child.columns = {
      {"owner", DataType::of(K::BigInt), true, false, std::nullopt, false, 1, std::nullopt}};
  // A foreign key from child to items with a Cascade action, so the document holds a reference
  // between tables.
  child.foreign_keys = {{"fk", {"owner"}, "items", {"id"}, sql::FkAction::Cascade, std::nullopt}};
  put("catalog_json", "pretty", catalog::serialize_schemas_pretty({t, child}));
  // Both layouts come from the same schemas, so the pretty and compact seeds differ only in
  // layout.
  put("catalog_json", "compact", catalog::serialize_schemas_compact({t, child}));
  put("catalog_json", "empty", "[]");
}

// One login with most optional fields set and one with role and disabled set, so present and
// absent fields both occur.
void security() {
  server::LoginRecord a;
  a.username = "Alice";
  a.password_hash = "v2$abc$def";
  a.password_history = {"v2$old$one"};
  a.created_at = "2026-01-02T03:04:05Z";
  a.password_expires_at = "2026-06-01T00:00:00+02:00";
  a.failed_login_count = 3;
  a.locked_until_epoch = 1767225600;
  server::LoginRecord b;
  b.username = "bob";
  b.password_hash = "plain";
  b.role = "admin";
  b.disabled = true;
  put("users_json", "two", server::encode_users_json({a, b}));
  put("users_json", "empty", "[]");
  // The two entries differ in the case of their names.
  put("security_files", "roles",
      server::encode_database_roles(
          {{"shop", "alice", "db_owner"}, {"Shop", "BOB", "db_datawriter"}}));
  // Plain and schema-qualified object names, with both GRANT and DENY.
  put("security_files", "permissions",
      server::encode_object_permissions({{"shop", "bob", "items", "SELECT", "GRANT"},
                                         {"shop", "bob", "dbo.items", "DELETE", "DENY"}}));
}

void tds_messages() {
  using fuzz::cat;
  using fuzz::u16;
  using fuzz::u32;
  using fuzz::u64;
  using tds::Bytes;
  // Encodes text as UTF-16LE, the form in which these messages carry strings.
  auto w = [](std::string_view s) { return tds::str_to_utf16le(s); };

  // PRELOGIN: VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, then their data.
  put("tds_prelogin", "client",
      str({0x00, 0, 26, 0, 6, 0x01, 0,  32, 0, 1, 0x02, 0, 33, 0, 1, 0x03, 0, 34, 0, 4,
           0x04, 0, 38, 0, 1, 0xFF, 16, 0,  0, 0, 0,    0, 0,  0, 0, 0,    0, 0,  0}));
  put("tds_prelogin", "required", str({0x01, 0, 6, 0, 1, 0xFF, 3}));
  put("tds_prelogin", "skipped_entries",
      str({0x01, 0, 200, 0, 1, 0x01, 0, 10, 0, 0, 0x01, 0, 16, 0, 1, 0xFF, 1}));

  // The login builder from tds_messages.h, given ASCII, multibyte and empty strings.
  put("tds_login7", "plain", str(fuzz::login7_message("alice", "secret", "sales")));
  put("tds_login7", "unicode",
      str(fuzz::login7_message("gr\xC3\xBC\xC3\x9F", "p\xF0\x9F\x94\x91", "\xE6\x97\xA5")));
  put("tds_login7", "defaults", str(fuzz::login7_message("", "", "")));

  // The same batch target gets one seed with the ALL_HEADERS prefix and one without it.
  put("tds_sql_batch", "headers",
      str(cat({fuzz::all_headers(), w("SELECT 1; SELECT N'\xC3\xA9'")})));
  put("tds_sql_batch", "bare", str(w("EXEC sp_who")));
  put("tds_sql_batch", "odd_utf8", str({'S', 'E', 'L', 'E', 'C', 'T', ' ', 0xC3}));

  // Each value as type code, TYPE_INFO and value bytes.
  const Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};
  // This table feeds both one tds_rpc_value seed per entry and one parameter per entry in the
  // every_type packet, so adding an entry seeds both targets.
  const std::vector<std::pair<std::string, Bytes>> values = {
      {"null", {0x1F}},
      {"tinyint", {0x30, 0xFF}},
      {"bit", {0x32, 1}},
      {"smallint", {0x34, 0xFE, 0xFF}},
      {"int", cat({{0x38}, u32(0x80000000)})},
      {"bigint", cat({{0x7F}, u64(1234567890123ull)})},
      {"real", cat({{0x3B}, u32(0x3DCCCCCD)})},
      {"float", cat({{0x3E}, u64(0x4415AF1D78B58C40ull)})},
      {"smallmoney", cat({{0x7A}, u32(12345)})},
      {"money", cat({{0x3C}, u32(0), u32(12345678)})},
      {"datetime", cat({{0x3D}, u32(45000), u32(300 * 3661 + 1)})},
      {"smalldatetime", cat({{0x3A}, u16(1), u16(61)})},
      {"intn", cat({{0x26, 4, 4}, u32(7)})},
      {"bitn", {0x68, 1, 1, 0}},
      {"fltn", cat({{0x6D, 8, 8}, u64(0xC004000000000000ull)})},
      {"moneyn", cat({{0x6E, 4, 4}, u32(10000)})},
      {"datetimn", cat({{0x6F, 8, 8}, u32(1), u32(300)})},
      {"decimaln", cat({{0x6A, 17, 18, 2, 5, 0}, u32(12345)})},
      {"numericn", cat({{0x6C, 17, 38, 0, 17, 1}, Bytes(16, 0xFF)})},
      {"guid",
       cat({{0x24, 16, 16},
            Bytes{0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 1, 2, 3, 4, 5, 6}})},
      {"date", {0x28, 3, 0x43, 0x24, 0x0B}},
      {"time", {0x29, 7, 5, 0x80, 0x96, 0x98, 0x00, 0x00}},
      {"datetime2", {0x2A, 0, 6, 0x0F, 0x00, 0x00, 0x43, 0x24, 0x0B}},
      {"datetimeoffset",
       cat({{0x2B, 0, 8, 0, 0, 0, 0x43, 0x24, 0x0B}, u16(static_cast<uint16_t>(-330))})},
      {"varbinary", {0x25, 10, 2, 0xAB, 0x01}},
      {"char", {0x2F, 10, 2, 'h', 'i'}},
      {"bigvarbinary", cat({{0xA5}, u16(100), u16(3), {1, 2, 0xFF}})},
      {"bigvarbinary_max", cat({{0xA5}, u16(0xFFFF), u64(3), u32(2), {1, 2}, u32(1), {3}, u32(0)})},
      {"bigvarchar", cat({{0xA7}, u16(10), collation, u16(2), {'o', 'k'}})},
      {"bigchar_max", cat({{0xA7}, u16(0xFFFF), collation, u64(2), u32(2), {'o', 'k'}, u32(0)})},
      {"nvarchar", cat({{0xE7}, u16(20), collation, u16(4), w("\xC3\xA9t")})},
      {"nvarchar_max",
       cat({{0xE7}, u16(0xFFFF), collation, u64(6), u32(4), w("ab"), u32(2), w("c"), u32(0)})},
      {"nchar_null", cat({{0xEF}, u16(20), collation, u16(0xFFFF)})},
      {"image", cat({{0x22}, u32(100), u32(1), {0x7F}})},
      {"text", cat({{0x23}, u32(100), collation, u32(2), {'o', 'k'}})},
      {"ntext", cat({{0x63}, u32(0x7FFFFFFE), collation, u32(4), w("hi")})},
      {"xml", cat({{0xF1, 0}, u64(4), u32(4), w("<a"), u32(0)})},
      {"xml_schema", cat({{0xF1, 1, 1}, w("d"), {1}, w("o"), u16(1), w("s"), u64(~uint64_t{0})})},
  };
  for (const auto& [name, bytes] : values) put("tds_rpc_value", name, str(bytes));

  // RPC calls: by id after ALL_HEADERS, by name without them, and one
  // parameter of every type.
  const Bytes stmt = fuzz::nvarchar_max(std::string("SELECT @a, @b"));
  // The first call uses the procedure id constant from the transaction request codec; the second
  // names its procedure in UTF-16 text.
  put("tds_rpc_packet", "executesql_by_id",
      str(cat({fuzz::all_headers(), u16(0xFFFF), u16(tds::kProcExecuteSql), u16(0),
               fuzz::rpc_param("@stmt", stmt),
               fuzz::rpc_param("@params", fuzz::nvarchar_max(std::string("@a int"))),
               fuzz::rpc_param("@a", cat({{0x26, 4, 4}, u32(5)}), 1)})));
  put("tds_rpc_packet", "prepexec_by_name",
      str(cat({u16(11), w("sp_prepexec"), u16(0), fuzz::rpc_param("@handle", {0x26, 4, 0}, 1),
               fuzz::rpc_param("", stmt)})));
  // The header and procedure name come first, then the loop below appends one parameter per entry
  // in values.
  Bytes every = cat({fuzz::all_headers(), u16(9), w("dbo.[Proc]"), u16(0)});
  for (const auto& [name, bytes] : values) tds::append(every, fuzz::rpc_param("@" + name, bytes));
  put("tds_rpc_packet", "every_type", str(every));

  // Transaction manager requests built with the codec's request constants. The third seed leaves
  // out ALL_HEADERS.
  put("tds_transaction", "begin", str(cat({fuzz::all_headers(), u16(tds::kTmBegin), {0, 0}})));
  put("tds_transaction", "commit_named",
      str(cat({fuzz::all_headers(), u16(tds::kTmCommit), {4}, w("tx"), {0}})));
  put("tds_transaction", "rollback_again", str(cat({u16(tds::kTmRollback), {0, 1}})));
}

}  // namespace

// Takes exactly one argument and returns 2 otherwise. The corpus root is set before the writers
// run, and each writer fills its own target directories.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  rows();
  log_records();
  catalogs();
  security();
  tds_messages();
  return 0;
}
