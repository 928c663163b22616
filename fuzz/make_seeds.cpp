// Writes seed inputs for the binary and JSON targets with the real encoders,
// so the seeds always match the formats: fuzz_make_seeds <corpus-dir>.
// Each target's seeds go to <corpus-dir>/<target>/<name>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/row_codec.h"
#include "catalog/schema_json.h"
#include "server/roles_permissions.h"
#include "server/users_json.h"
#include "wal/log_record.h"

using namespace marlix;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

std::string str(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

void rows() {
  using catalog::Value;
  std::vector<std::pair<std::string, catalog::Row>> cases = {
      {"empty", {}},
      {"scalars", {Value::Null(), Value::Int(-42), Value::Float(2.5), Value::Bool(true)}},
      {"text", {Value::Text("gr\xC3\xBC\xC3\x9F"), Value::Text("")}},
      {"bytes", {Value::Bytes({0, 1, 255}), Value::Int(INT64_MIN), Value::Float(-0.0)}},
  };
  for (auto& [name, row] : cases) put("row_decode", name, str(catalog::serialize_row(row)));
}

void log_records() {
  using R = wal::LogRecord;
  std::vector<uint8_t> row = catalog::serialize_row({catalog::Value::Int(7), catalog::Value::Text("x")});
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
  };
  std::string log;  // the scan target's framing: [kind][length][payload]...
  for (auto& [name, body] : bodies) {
    R rec;
    rec.body = body;
    wal::Bytes payload = wal::encode_payload(body);
    std::string kind(1, static_cast<char>(rec.kind()));
    put("log_record", name, kind + str(payload));
    put("log_record", name + "_framed", str(rec.serialize()));
    if (payload.size() < 256) log += kind + std::string(1, static_cast<char>(payload.size())) + str(payload);
  }
  put("log_scan", "all_kinds", log);
  put("log_scan", "torn_tail", log.substr(0, log.size() - 3));
}

void catalogs() {
  using sql::DataType;
  using K = DataType::Kind;
  catalog::TableSchema t;
  t.name = "items";
  catalog::ColumnInfo id{"id", DataType::of(K::Int), false, true, std::nullopt, true, 1, std::nullopt};
  catalog::ColumnInfo price{"price", DataType{K::Numeric, 0, 10, 2}, true, true,
                            catalog::Value::Float(1.5), false, 1, "[price] >= 0"};
  catalog::ColumnInfo note{"note", DataType::sized(K::NVarchar, 0), true, true,
                           catalog::Value::Text("none"), false, 1, std::nullopt};
  catalog::ColumnInfo blob{"blob", DataType::sized(K::VarBinary, 16), true, true,
                           catalog::Value::Bytes({0, 255}), false, 1, std::nullopt};
  t.columns = {id, price, note, blob};
  t.primary_key = {"id"};
  t.first_page_id = 2;
  t.last_page_id = 5;
  t.indexes = {{"ix_note", "note", 7, false}};
  t.identity_next = 10;
  t.table_checks = {{"ck", "([price] < 1000)"}, {std::nullopt, "([id] > 0)"}};
  catalog::TableSchema child;
  child.name = "Gr\xC3\xBCppe";
  child.columns = {{"owner", DataType::of(K::BigInt), true, false, std::nullopt, false, 1, std::nullopt}};
  child.foreign_keys = {{"fk", {"owner"}, "items", {"id"}, sql::FkAction::Cascade, std::nullopt}};
  put("catalog_json", "pretty", catalog::serialize_schemas_pretty({t, child}));
  put("catalog_json", "compact", catalog::serialize_schemas_compact({t, child}));
  put("catalog_json", "empty", "[]");
}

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
  put("security_files", "roles",
      server::encode_database_roles({{"shop", "alice", "db_owner"}, {"Shop", "BOB", "db_datawriter"}}));
  put("security_files", "permissions",
      server::encode_object_permissions({{"shop", "bob", "items", "SELECT", "GRANT"},
                                         {"shop", "bob", "dbo.items", "DELETE", "DENY"}}));
}

}  // namespace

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
  return 0;
}
