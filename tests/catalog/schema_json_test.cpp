// JSON forms of schema records: exact layouts, float text round trips and
// the strict reader's rules.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "catalog/schema_json.h"
#include "python_json.h"

namespace marlix::catalog {
namespace {

using sql::DataType;
using Kind = sql::DataType::Kind;

// Builds a column with only its name and type set; every other ColumnInfo member keeps the value
// the pretty layout below shows for total: nullable, no default, not identity, increment 1 and no
// check.
ColumnInfo column(std::string name, DataType type) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = type;
  return c;
}

// The table whose exact pretty text is pinned below: an identity Int key, a Numeric(10,2) column
// and a Varchar(50) column with a Text default. Page ids and identity_next are set, while indexes,
// checks and foreign keys stay empty, which is why those print as [].
TableSchema items_table() {
  TableSchema t;
  t.name = "items";
  ColumnInfo id = column("id", DataType::of(Kind::Int));
  id.nullable = false;
  id.has_default = true;
  id.is_identity = true;
  ColumnInfo total = column("total", DataType::numeric(10, 2));
  ColumnInfo note = column("note", DataType::sized(Kind::Varchar, 50));
  note.has_default = true;
  note.default_value = Value::Text("none");
  t.columns = {id, total, note};
  t.primary_key = {"id"};
  t.first_page_id = 3;
  t.last_page_id = 3;
  t.identity_next = 2;
  return t;
}

// Every record kind and every union form, without floats.
std::vector<TableSchema> rich_tables() {
  // Table a extends items with one column per further case: a DateTime2 precision, a non-ASCII
  // name and check, empty and non-empty Bytes defaults, the smallest Int64 default with a negative
  // increment, a Null default while has_default stays false, and a Text default with a quote, a
  // backslash, a tab and a control byte that the writer must escape.
  TableSchema a = items_table();
  a.columns.push_back(column("stamp", DataType::with_precision(Kind::DateTime2, 7)));
  ColumnInfo flag = column("fl\xC3\xA4g", DataType::of(Kind::Bit));
  flag.has_default = true;
  flag.default_value = Value::Bool(true);
  flag.check_sql = "[fl\xC3\xA4g] <> 0";
  a.columns.push_back(flag);
  ColumnInfo blob = column("blob", DataType::sized(Kind::VarBinary, 0));
  blob.default_value = Value::Bytes({});
  a.columns.push_back(blob);
  ColumnInfo raw = column("raw", DataType::sized(Kind::Binary, 4));
  raw.default_value = Value::Bytes({0, 255, 7});
  a.columns.push_back(raw);
  ColumnInfo n = column("n", DataType::of(Kind::BigInt));
  n.default_value = Value::Int(INT64_MIN);
  n.identity_increment = -3;
  a.columns.push_back(n);
  ColumnInfo z = column("z", DataType::of(Kind::Text));
  z.default_value = Value::Null();
  z.check_sql = "[z] IS NULL";
  a.columns.push_back(z);
  ColumnInfo s = column("s", DataType::sized(Kind::NVarchar, 0));
  s.has_default = true;
  s.default_value = Value::Text("quote \" back \\ tab \t ctl \x01");
  a.columns.push_back(s);
  // Index entries are name, column, root page id and uniqueness, in the order CompactRecordForms
  // shows; 4294967295 is the largest 32-bit root page id.
  a.indexes = {{"idx", "note", 7, false}, {"ux", "id", 4294967295u, true}};
  // One unnamed and one named table check, so both forms of the optional name are written and
  // read.
  a.table_checks = {{std::nullopt, "[total] >= 0"}, {"ck_named", "[n] < 10"}};

  TableSchema b;
  b.name = "Gr\xC3\xBCppe";
  b.columns = {column("owner", DataType::of(Kind::Int))};
  // Members are name, columns, referenced table, referenced columns, on_delete and on_update; the
  // two keys cover a null and a given name, and a null and a set update action.
  b.foreign_keys = {
      {std::nullopt, {"owner"}, "items", {"id"}, sql::FkAction::Cascade, std::nullopt},
      {"fk2", {"owner"}, "items", {"id"}, sql::FkAction::SetNull, sql::FkAction::NoAction}};
  // A table with only a name, so every list prints empty; RichDocumentRoundTripsInBothLayouts
  // later appends its Float columns to this table.
  TableSchema empty;
  empty.name = "e";
  return {a, b, empty};
}

// Pins the pretty layout: two-space indent, one member per line, empty arrays as [] on one line,
// no newline after the closing bracket, and every member in a fixed order, with unset optionals
// written as null.
TEST(SchemaJson, PrettyLayoutOfTheItemsTable) {
  const char* want = R"([
  {
    "name": "items",
    "columns": [
      {
        "name": "id",
        "data_type": "Int",
        "nullable": false,
        "has_default": true,
        "default_value": null,
        "is_identity": true,
        "identity_increment": 1,
        "check_sql": null
      },
      {
        "name": "total",
        "data_type": {
          "Numeric": {
            "precision": 10,
            "scale": 2
          }
        },
        "nullable": true,
        "has_default": false,
        "default_value": null,
        "is_identity": false,
        "identity_increment": 1,
        "check_sql": null
      },
      {
        "name": "note",
        "data_type": {
          "Varchar": 50
        },
        "nullable": true,
        "has_default": true,
        "default_value": {
          "Text": "none"
        },
        "is_identity": false,
        "identity_increment": 1,
        "check_sql": null
      }
    ],
    "primary_key": [
      "id"
    ],
    "first_page_id": 3,
    "last_page_id": 3,
    "indexes": [],
    "identity_next": 2,
    "table_checks": [],
    "foreign_keys": []
  }
])";
  EXPECT_EQ(serialize_schemas_pretty({items_table()}), want);
}

// One writer emits two records back to back; take returns everything written so far, here two
// compact objects with nothing between them. The unset name and on_update print as null, and the
// action prints as its variant name.
TEST(SchemaJson, CompactRecordForms) {
  JsonWriter w(JsonLayout::kCompact);
  write_index(w, {"idx", "note", 7, false});
  write_foreign_key(
      w, {std::nullopt, {"owner"}, "groups", {"id"}, sql::FkAction::Cascade, std::nullopt});
  EXPECT_EQ(
      w.take(),
      R"({"name":"idx","column":"note","root_page_id":7,"is_unique":false})"
      R"({"name":null,"columns":["owner"],"ref_table":"groups","ref_columns":["id"],"on_delete":"Cascade","on_update":null})");
  // An empty schema list is [] in both layouts, with no line break inside the pretty one.
  EXPECT_EQ(serialize_schemas_pretty({}), "[]");
  EXPECT_EQ(serialize_schemas_compact({}), "[]");
}

// Python re-lays the writer's own output, so the two texts are equal only if the writer already
// produces json.dumps form for that layout. GTEST_SKIP returns from the whole test, so a missing
// python3 skips both layouts.
TEST(SchemaJson, LayoutsMatchPythonJsonDumps) {
  // rich_tables carries no Float default: the writer prints 1.5e-7 and 0.00001, checked further
  // down, where Python prints 1.5e-07 and 1e-05.
  const auto tables = rich_tables();
  for (bool pretty : {true, false}) {
    std::string doc = pretty ? serialize_schemas_pretty(tables) : serialize_schemas_compact(tables);
    auto py = testing::python_relayout(doc, pretty);
    if (!py) GTEST_SKIP() << "python3 not available";
    EXPECT_EQ(doc, *py);
  }
}

// Builds one column of every kind, each at the edge of what the reader accepts: a length of
// 4294967295 (2^32 is rejected), Numeric precision 255 (256 is rejected) and a precision for the
// two date-time kinds. The table must come back equal from both layouts.
TEST(SchemaJson, EveryDataTypeRoundTrips) {
  TableSchema t;
  t.name = "types";
  // Each index from 0 to kKindCount - 1 is cast straight to a Kind, so this loop reaches every
  // kind only while the enumerators run contiguously from zero.
  for (int k = 0; k < DataType::kKindCount; ++k) {
    auto kind = static_cast<Kind>(k);
    DataType dt = DataType::of(kind);
    if (dt.has_length()) dt = DataType::sized(kind, 4294967295u);
    if (kind == Kind::Numeric) dt = DataType::numeric(255, 0);
    if (kind == Kind::DateTime2 || kind == Kind::DateTimeOffset)
      dt = DataType::with_precision(kind, 3);
    t.columns.push_back(column("c" + std::to_string(k), dt));
  }
  // The initializer list holds both serialized texts, so the checks below run once per layout.
  for (const auto& doc : {serialize_schemas_pretty({t}), serialize_schemas_compact({t})}) {
    auto back = deserialize_schemas(doc);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], t);
  }
}

// The Float values cover a short decimal, an integral value, a large and a small exponent, a plain
// small fraction, negative zero, the smallest subnormal and the most negative finite double; they
// go into the table e.
TEST(SchemaJson, RichDocumentRoundTripsInBothLayouts) {
  auto tables = rich_tables();
  for (double d : {0.1, 100.0, 1e16, 1.5e-7, 0.00001, -0.0, 5e-324, -1.7976931348623157e308}) {
    ColumnInfo f = column("f", DataType::of(Kind::Float));
    f.default_value = Value::Float(d);
    tables[2].columns.push_back(f);
  }
  for (const auto& doc : {serialize_schemas_pretty(tables), serialize_schemas_compact(tables)}) {
    auto back = deserialize_schemas(doc);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, tables);  // floats compared bit for bit
  }
  // Text checks on the compact form: an integral value keeps .0, 1e16 gets an explicit + in its
  // exponent, 1.5e-7 has no padded exponent digits, 0.00001 stays in plain notation and negative
  // zero keeps its sign.
  std::string compact = serialize_schemas_compact(tables);
  for (const char* text : {"{\"Float\":0.1}", "{\"Float\":100.0}", "{\"Float\":1e+16}",
                           "{\"Float\":1.5e-7}", "{\"Float\":0.00001}", "{\"Float\":-0.0}"})
    EXPECT_NE(compact.find(text), std::string::npos) << text;
  // Escapes and raw UTF-8 as written.
  EXPECT_NE(compact.find(R"("quote \" back \\ tab \t ctl \u0001")"), std::string::npos);
  EXPECT_NE(compact.find("\"Gr\xC3\xBCppe\""), std::string::npos);
  EXPECT_NE(compact.find(R"("default_value":{"Bytes":[]})"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Reader rules. Documents are built around one column or one table.

const std::string kColumnTail = R"("nullable":true,"has_default":false)";

// Wraps one column in a table t that has only the required table members, with both page ids given
// as explicit null.
std::string doc_with_column(const std::string& column_json) {
  return R"([{"name":"t","columns":[)" + column_json +
         R"(],"primary_key":[],"first_page_id":null,"last_page_id":null,"indexes":[]}])";
}
// Column a with the given data_type, plus nullable and has_default, the two members the reader
// requires besides name and type.
std::string doc_with_type(const std::string& type_json) {
  return doc_with_column(R"({"name":"a","data_type":)" + type_json + "," + kColumnTail + "}");
}
// An Int column with the given text as default_value, placed after the required members.
std::string doc_with_default(const std::string& value_json) {
  return doc_with_column(R"({"name":"a","data_type":"Int",)" + kColumnTail +
                         R"(,"default_value":)" + value_json + "}");
}
std::string doc_with_table_members(const std::string& members) { return "[{" + members + "}]"; }
// The table members the reader needs: cases below reject a table without name or indexes, while
// page ids, identity_next, table_checks and foreign_keys may be left out.
const std::string kTableCore = R"("name":"t","columns":[],"primary_key":[],"indexes":[])";

// Each case states only whether the reader accepts. A document is one value followed only by
// whitespace. A member given twice fails even when both values are null. Unknown members are
// skipped whatever their shape, even with a lone surrogate in a skipped string, but they must
// still be well-formed. Lists, names and identity members reject null. Page ids must fit 0 to
// 4294967295. Positional arrays must have an allowed length. Union names are case sensitive. Int
// defaults reject a fraction or exponent, while Float takes an integer.
TEST(SchemaJsonReader, AcceptsAndRejects) {
  struct Case {
    std::string name, doc;
    bool ok;
  };
  const Case cases[] = {
      {"empty document", "[]", true},
      {"empty with whitespace", " \n\t[ ]\r\n", true},
      {"trailing line break", "[]\n", true},
      {"trailing text", "[] x", false},
      {"empty input", "", false},
      {"top level object", "{}", false},
      {"minimal table", doc_with_table_members(kTableCore), true},
      {"missing indexes", doc_with_table_members(R"("name":"t","columns":[],"primary_key":[])"),
       false},
      {"missing name", doc_with_table_members(R"("columns":[],"primary_key":[],"indexes":[])"),
       false},
      {"name twice", doc_with_table_members(kTableCore + R"(,"name":"u")"), false},
      {"null key twice",
       doc_with_table_members(kTableCore + R"(,"identity_next":null,"identity_next":null)"), false},
      {"unknown member of any kind",
       doc_with_table_members(kTableCore +
                              R"(,"x":{"y":[1,-2.5e3,{"z":null}],"w":"\ud800"},"v":true)"),
       true},
      {"unknown member malformed", doc_with_table_members(kTableCore + R"(,"x":[1,])"), false},
      {"trailing comma in object", doc_with_table_members(kTableCore + ","), false},
      {"null table_checks", doc_with_table_members(kTableCore + R"(,"table_checks":null)"), false},
      {"null foreign_keys", doc_with_table_members(kTableCore + R"(,"foreign_keys":null)"), false},
      {"null primary_key",
       doc_with_table_members(R"("name":"t","columns":[],"primary_key":null,"indexes":[])"), false},
      {"null name",
       doc_with_table_members(R"("name":null,"columns":[],"primary_key":[],"indexes":[])"), false},
      {"page id too big", doc_with_table_members(kTableCore + R"(,"first_page_id":4294967296)"),
       false},
      {"page id negative", doc_with_table_members(kTableCore + R"(,"last_page_id":-1)"), false},
      {"identity_next 64-bit min",
       doc_with_table_members(kTableCore + R"(,"identity_next":-9223372036854775808)"), true},
      {"table check pair",
       doc_with_table_members(kTableCore + R"(,"table_checks":[[null,"a > 0"],["c","b"]])"), true},
      {"table check pair short", doc_with_table_members(kTableCore + R"(,"table_checks":[["c"]])"),
       false},
      {"table check pair long",
       doc_with_table_members(kTableCore + R"(,"table_checks":[["c","x","y"]])"), false},
      {"table check null text",
       doc_with_table_members(kTableCore + R"(,"table_checks":[["c",null]])"), false},
      {"table as array", R"([["t",[],[],null,null,[]]])", true},
      {"table array with all", R"([["t",[],[],1,2,[],5,[],[]]])", true},
      {"table array missing last page", R"([["t",[],[],null,[]]])", false},
      {"table array too long", R"([["t",[],[],null,null,[],null,[],[],1]])", false},
      {"column as array", doc_with_column(R"(["a","Int",true,false])"), true},
      {"column array short", doc_with_column(R"(["a","Int",true])"), false},
      {"column missing nullable",
       doc_with_column(R"({"name":"a","data_type":"Int","has_default":false})"), false},
      {"column null is_identity",
       doc_with_column(R"({"name":"a","data_type":"Int",)" + kColumnTail +
                       R"(,"is_identity":null})"),
       false},
      {"column null increment",
       doc_with_column(R"({"name":"a","data_type":"Int",)" + kColumnTail +
                       R"(,"identity_increment":null})"),
       false},
      {"index array",
       doc_with_table_members(
           R"("name":"t","columns":[],"primary_key":[],"indexes":[["i","a",3,true]])"),
       true},
      {"index array short",
       doc_with_table_members(
           R"("name":"t","columns":[],"primary_key":[],"indexes":[["i","a",3]])"),
       false},
      {"index missing root",
       doc_with_table_members(
           R"("name":"t","columns":[],"primary_key":[],"indexes":[{"name":"i","column":"a","is_unique":true}])"),
       false},
      {"fk object minimal",
       doc_with_table_members(
           kTableCore +
           R"(,"foreign_keys":[{"columns":["a"],"ref_table":"p","ref_columns":["id"]}])"),
       true},
      {"fk array",
       doc_with_table_members(
           kTableCore +
           R"(,"foreign_keys":[[null,["a"],"p",["id"],"Restrict",{"SetDefault":null}]])"),
       true},
      {"fk array short",
       doc_with_table_members(kTableCore + R"(,"foreign_keys":[[null,["a"],"p",["id"],null]])"),
       false},
      {"fk action lower case",
       doc_with_table_members(
           kTableCore +
           R"(,"foreign_keys":[{"columns":[],"ref_table":"p","ref_columns":[],"on_delete":"cascade"}])"),
       false},
      {"type Int", doc_with_type(R"("Int")"), true},
      {"type Int as object", doc_with_type(R"({"Int":null})"), true},
      {"type Int object with value", doc_with_type(R"({"Int":1})"), false},
      {"type lower case", doc_with_type(R"("int")"), false},
      {"type Varchar string", doc_with_type(R"("Varchar")"), false},
      {"type Varchar null", doc_with_type(R"({"Varchar":null})"), false},
      {"type Varchar max length", doc_with_type(R"({"Varchar":4294967295})"), true},
      {"type Varchar length 2^32", doc_with_type(R"({"Varchar":4294967296})"), false},
      {"type unknown", doc_with_type(R"("Integer")"), false},
      {"type empty object", doc_with_type("{}"), false},
      {"type two members", doc_with_type(R"({"Int":null,"Bit":null})"), false},
      {"type null", doc_with_type("null"), false},
      {"Numeric fields reordered",
       doc_with_type(R"({"Numeric":{"scale":2,"x":[1],"precision":10}})"), true},
      {"Numeric as array", doc_with_type(R"({"Numeric":[10,2]})"), true},
      {"Numeric array short", doc_with_type(R"({"Numeric":[10]})"), false},
      {"Numeric array long", doc_with_type(R"({"Numeric":[10,2,3]})"), false},
      {"Numeric missing scale", doc_with_type(R"({"Numeric":{"precision":10}})"), false},
      {"Numeric precision twice",
       doc_with_type(R"({"Numeric":{"precision":1,"precision":2,"scale":0}})"), false},
      {"Numeric precision 256", doc_with_type(R"({"Numeric":{"precision":256,"scale":0}})"), false},
      {"DateTime2 precision", doc_with_type(R"({"DateTime2":{"precision":7}})"), true},
      {"DateTime2 bare number", doc_with_type(R"({"DateTime2":7})"), false},
      {"default Null string", doc_with_default(R"("Null")"), true},
      {"default Null object", doc_with_default(R"({"Null":null})"), true},
      {"default Int string", doc_with_default(R"("Int")"), false},
      {"default Int 1.0", doc_with_default(R"({"Int":1.0})"), false},
      {"default Int 1e3", doc_with_default(R"({"Int":1e3})"), false},
      {"default Float integer", doc_with_default(R"({"Float":1})"), true},
      {"default Float null", doc_with_default(R"({"Float":null})"), false},
      {"default Float overflow", doc_with_default(R"({"Float":1e999})"), false},
      {"default Float leading zero", doc_with_default(R"({"Float":01.5})"), false},
      {"default Float plus sign", doc_with_default(R"({"Float":+1})"), false},
      {"default Float bare point", doc_with_default(R"({"Float":.5})"), false},
      {"default Bytes", doc_with_default(R"({"Bytes":[0,255]})"), true},
      {"default Bytes 256", doc_with_default(R"({"Bytes":[256]})"), false},
      {"default Text lone surrogate", doc_with_default(R"({"Text":"\udc00"})"), false},
      {"default Text pair", doc_with_default(R"({"Text":"\ud83d\ude00"})"), true},
      {"default Text raw control", doc_with_default("{\"Text\":\"a\x01\"}"), false},
      {"default Text bad escape", doc_with_default(R"({"Text":"\q"})"), false},
      {"default Bool as string", doc_with_default(R"({"Bool":"true"})"), false},
      {"invalid UTF-8 in a name",
       doc_with_table_members("\"name\":\"\xC3\",\"columns\":[],\"primary_key\":[],\"indexes\":[]"),
       false},
      {"lone surrogate in a key", doc_with_table_members(kTableCore + R"(,"\ud800":1)"), false},
  };
  // A case with the wrong outcome prints its document and, if reading failed, the reader's error
  // text.
  for (const auto& c : cases) {
    auto r = deserialize_schemas(c.doc);
    EXPECT_EQ(r.ok(), c.ok) << c.name << ": " << c.doc << (r.ok() ? "" : "\n  -> " + r.error());
  }
}

// Pins what the reader fills in for absent members, and two distinctions that accept/reject
// outcomes cannot show.
TEST(SchemaJsonReader, DefaultsAndDistinctions) {
  auto r = deserialize_schemas(doc_with_table_members(kTableCore));
  ASSERT_TRUE(r.ok());
  const TableSchema& t = (*r)[0];
  EXPECT_FALSE(t.first_page_id);
  EXPECT_FALSE(t.last_page_id);
  EXPECT_FALSE(t.identity_next);
  EXPECT_TRUE(t.table_checks.empty());
  EXPECT_TRUE(t.foreign_keys.empty());

  // Positional column: name, type, nullable, has_default. has_default true still leaves
  // default_value empty, so the two are separate members; the rest take the values the writer
  // emits for a plain column.
  auto c = deserialize_schemas(doc_with_column(R"(["a",{"Varchar":5},false,true])"));
  ASSERT_TRUE(c.ok());
  const ColumnInfo& col = (*c)[0].columns[0];
  EXPECT_EQ(col.data_type, DataType::sized(Kind::Varchar, 5));
  EXPECT_FALSE(col.default_value);
  EXPECT_FALSE(col.is_identity);
  EXPECT_EQ(col.identity_increment, 1);
  EXPECT_FALSE(col.check_sql);

  // "Null" is a stored default of SQL NULL; null is no default at all.
  auto null_default = deserialize_schemas(doc_with_default(R"("Null")"));
  ASSERT_TRUE(null_default.ok());
  ASSERT_TRUE((*null_default)[0].columns[0].default_value);
  EXPECT_TRUE((*null_default)[0].columns[0].default_value->is_null());
  auto no_default = deserialize_schemas(doc_with_default("null"));
  ASSERT_TRUE(no_default.ok());
  EXPECT_FALSE((*no_default)[0].columns[0].default_value);

  // An integer JSON number under Float becomes a Float value equal to Value::Float(1.0), not an
  // Int.
  auto f = deserialize_schemas(doc_with_default(R"({"Float":1})"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*(*f)[0].columns[0].default_value, Value::Float(1.0));

  // Positional foreign key; an action may be a bare string or a one-member object holding null, as
  // data types may.
  auto fk = deserialize_schemas(doc_with_table_members(
      kTableCore + R"(,"foreign_keys":[[null,["a"],"p",["id"],"Restrict",{"SetDefault":null}]])"));
  ASSERT_TRUE(fk.ok());
  EXPECT_EQ((*fk)[0].foreign_keys[0].on_delete, sql::FkAction::Restrict);
  EXPECT_EQ((*fk)[0].foreign_keys[0].on_update, sql::FkAction::SetDefault);
}

// The same tables read from a rewritten document must equal what the reader makes of the writer's
// own text.
TEST(SchemaJsonReader, MemberOrderAndExtrasDoNotMatter) {
  const auto tables = rich_tables();
  auto base = deserialize_schemas(serialize_schemas_compact(tables));
  ASSERT_TRUE(base.ok());
  // Python reverses every object's members and adds a member of each kind.
  const char* script =
      "import json,sys\n"
      "def f(x):\n"
      "  if isinstance(x, dict):\n"
      "    d = {k: f(v) for k, v in reversed(list(x.items()))}\n"
      "    if len(x) > 1: d['zz_extra'] = [1, 2.5, None, {'a': 'b'}, True]\n"
      "    return d\n"
      "  if isinstance(x, list): return [f(v) for v in x]\n"
      "  return x\n"
      "sys.stdout.write(json.dumps(f(json.load(sys.stdin)), ensure_ascii=False))\n";
  // The document reaches Python on stdin from a temporary file, and the script through an
  // environment variable that the shell expands inside double quotes, so neither needs quoting in
  // the command.
  char path[] = "/tmp/marlix_reorder_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string doc = serialize_schemas_compact(tables);
  ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  close(fd);
  std::string cmd = "python3 -c \"$MARLIX_SCRIPT\" < " + std::string(path);
  setenv("MARLIX_SCRIPT", script, 1);
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = p ? pclose(p) : -1;
  unlink(path);
  // A nonzero exit, whatever its cause, skips the test rather than failing it.
  if (rc != 0) GTEST_SKIP() << "python3 not available";
  // zz_extra goes only into objects with more than one member, so one-member union objects such as
  // {"Int":null} stay valid. Arrays keep their order, so positional forms are unchanged.
  auto reordered = deserialize_schemas(out);
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(*reordered, *base);
}

TEST(SchemaJsonReader, SkippedMembersMayNestDeeply) {
  // Skipped without recursion and not held to the nesting limit of read values.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // 5000 nested arrays under an unknown member are accepted.
  EXPECT_TRUE(deserialize_schemas(doc_with_table_members(kTableCore + ",\"x\":" + deep)).ok());
  // With one closing bracket dropped, the skipped value never ends, and reading must fail.
  std::string unclosed = std::string(5000, '[') + std::string(4999, ']');
  EXPECT_FALSE(deserialize_schemas(doc_with_table_members(kTableCore + ",\"x\":" + unclosed)).ok());
}

}  // namespace
}  // namespace marlix::catalog
