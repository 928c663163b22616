/*
 * Turns a list of table schemas into a JSON array of table objects and reads such text back.
 * Writing walks each record with JsonWriter in a fixed key order. Reading is table-driven: each
 * record lists FieldSpecs whose readers store straight into a local target. read_record accepts
 * that record as an object or as a positional array. read_union accepts tagged unions (data types,
 * values, foreign-key actions) as a bare string or as a one-member object, and returns the
 * variant's position, which callers cast to the enum.
 */
#include "catalog/schema_json.h"

#include <functional>
#include <span>

namespace marlix::catalog {

using sql::DataType;
using sql::FkAction;
using Kind = sql::DataType::Kind;

namespace {

// ---------------------------------------------------------------------------
// Writing.

void write_opt_string(JsonWriter& w, const std::optional<std::string>& s) {
  // "None" is written as JSON null, which opt_str reads back by resetting.
  if (s)
    w.string(*s);
  else
    w.null();
}

void write_strings(JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_opt_u32(JsonWriter& w, const std::optional<uint32_t>& v) {
  if (v)
    w.uint64(*v);
  else
    w.null();
}

// Indexed by the FkAction value, so this order must match the enumerators and read_fk_action's
// variant list, which maps positions back to actions.
const char* const kFkActionNames[] = {"Cascade", "SetNull", "SetDefault", "Restrict", "NoAction"};

// The same predicates choose the payload reader in read_data_type, so written and accepted forms
// stay in step.
bool has_length(Kind k) {
  return k == Kind::Char || k == Kind::Varchar || k == Kind::NChar || k == Kind::NVarchar ||
         k == Kind::Binary || k == Kind::VarBinary;
}
bool has_precision_only(Kind k) { return k == Kind::DateTime2 || k == Kind::DateTimeOffset; }

}  // namespace

void write_fk_action(JsonWriter& w, FkAction a) { w.string(kFkActionNames[static_cast<int>(a)]); }

// Length kinds are written as {"<name>": length}. Numeric is written as {"<name>": {"precision":
// p, "scale": s}}. Precision-only kinds carry just precision. Every other kind is the bare name
// string.
void write_data_type(JsonWriter& w, const DataType& t) {
  const char* name = sql::data_type_kind_name(t.kind);
  if (has_length(t.kind)) {
    w.begin_object();
    w.key(name);
    w.uint64(t.length);
    w.end_object();
  } else if (t.kind == Kind::Numeric) {
    w.begin_object();
    w.key(name);
    w.begin_object();
    w.key("precision");
    w.uint64(t.precision);
    w.key("scale");
    w.uint64(t.scale);
    w.end_object();
    w.end_object();
  } else if (has_precision_only(t.kind)) {
    w.begin_object();
    w.key(name);
    w.begin_object();
    w.key("precision");
    w.uint64(t.precision);
    w.end_object();
    w.end_object();
  } else {
    w.string(name);
  }
}

// SQL NULL is written as the string "Null"; every other value is a one-member object keyed by its
// kind. A non-finite Float would come out as a null payload, which read_f64 does not take, so
// check_storable_defaults keeps such defaults out.
void write_value(JsonWriter& w, const Value& v) {
  if (v.is_null()) {
    w.string("Null");
    return;
  }
  w.begin_object();
  switch (v.kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::Int:
      w.key("Int");
      w.int64(v.as_int());
      break;
    case ValueKind::Float:
      w.key("Float");
      w.float64(v.as_float());
      break;
    case ValueKind::Text:
      w.key("Text");
      w.string(v.as_text());
      break;
    case ValueKind::Bool:
      w.key("Bool");
      w.boolean(v.as_bool());
      break;
    case ValueKind::Bytes:
      w.key("Bytes");
      w.begin_array();
      // Each byte is written as a number from 0 to 255, read back through read_u8.
      for (uint8_t b : v.as_bytes()) w.uint64(b);
      w.end_array();
      break;
  }
  w.end_object();
}

// Only the stored fields are written; the in-memory flags such as float_free are left out.
void write_index(JsonWriter& w, const IndexInfo& i) {
  w.begin_object();
  w.key("name");
  w.string(i.name);
  w.key("column");
  w.string(i.column);
  w.key("root_page_id");
  w.uint64(i.root_page_id);
  w.key("is_unique");
  w.boolean(i.is_unique);
  w.end_object();
}

void write_foreign_key(JsonWriter& w, const ForeignKeyInfo& fk) {
  w.begin_object();
  w.key("name");
  write_opt_string(w, fk.name);
  w.key("columns");
  write_strings(w, fk.columns);
  w.key("ref_table");
  w.string(fk.ref_table);
  w.key("ref_columns");
  write_strings(w, fk.ref_columns);
  w.key("on_delete");
  if (fk.on_delete)
    write_fk_action(w, *fk.on_delete);
  else
    w.null();
  w.key("on_update");
  if (fk.on_update)
    write_fk_action(w, *fk.on_update);
  else
    w.null();
  w.end_object();
}

// The key order must match read_column's field order, because the array form matches elements to
// fields by position.
void write_column(JsonWriter& w, const ColumnInfo& c) {
  w.begin_object();
  w.key("name");
  w.string(c.name);
  w.key("data_type");
  write_data_type(w, c.data_type);
  w.key("nullable");
  w.boolean(c.nullable);
  w.key("has_default");
  w.boolean(c.has_default);
  w.key("default_value");
  if (c.default_value)
    write_value(w, *c.default_value);
  else
    w.null();
  w.key("is_identity");
  w.boolean(c.is_identity);
  w.key("identity_increment");
  w.int64(c.identity_increment);
  w.key("check_sql");
  write_opt_string(w, c.check_sql);
  w.end_object();
}

void write_table(JsonWriter& w, const TableSchema& t) {
  w.begin_object();
  w.key("name");
  w.string(t.name);
  w.key("columns");
  w.begin_array();
  for (const auto& c : t.columns) write_column(w, c);
  w.end_array();
  w.key("primary_key");
  write_strings(w, t.primary_key);
  w.key("first_page_id");
  write_opt_u32(w, t.first_page_id);
  w.key("last_page_id");
  write_opt_u32(w, t.last_page_id);
  w.key("indexes");
  w.begin_array();
  for (const auto& i : t.indexes) write_index(w, i);
  w.end_array();
  w.key("identity_next");
  if (t.identity_next)
    w.int64(*t.identity_next);
  else
    w.null();
  w.key("table_checks");
  w.begin_array();
  // Each check is written as the pair [name or null, sql], the form read_table_check requires.
  for (const auto& c : t.table_checks) {
    w.begin_array();
    write_opt_string(w, c.name);
    w.string(c.sql);
    w.end_array();
  }
  w.end_array();
  w.key("foreign_keys");
  w.begin_array();
  for (const auto& fk : t.foreign_keys) write_foreign_key(w, fk);
  w.end_array();
  w.end_object();
}

namespace {
// Pretty and compact output differ only in whitespace.
std::string serialize_schemas(const std::vector<TableSchema>& tables, JsonLayout layout) {
  JsonWriter w(layout);
  w.begin_array();
  for (const auto& t : tables) write_table(w, t);
  w.end_array();
  return w.take();
}
}  // namespace

std::string serialize_schemas_pretty(const std::vector<TableSchema>& tables) {
  return serialize_schemas(tables, JsonLayout::kPretty);
}

std::string serialize_schemas_compact(const std::vector<TableSchema>& tables) {
  return serialize_schemas(tables, JsonLayout::kCompact);
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

using FieldReader = std::function<Status(JsonReader&)>;

// One key of a record. Absent from an object: the target keeps its default
// when may_be_absent, else the record is refused. Missing from the end of the
// array form: likewise with may_be_left_off.
struct FieldSpec {
  std::string_view key;
  FieldReader read;
  bool may_be_absent = false;
  bool may_be_left_off = false;
};

// Object form: each key is found by a linear search over the specs. Unknown keys are skipped
// whole, a repeated key is refused, and a spec may be missing only when may_be_absent. Array form:
// element n fills spec n, extra elements are refused, and trailing specs may be missing only when
// may_be_left_off. So a column given as ["id", <type>, true, false] leaves its last four fields at
// their defaults.
Status read_record(JsonReader& r, std::string_view what, std::span<const FieldSpec> fields) {
  char c = r.peek();
  if (c == '{') {
    MARLIX_TRY(r.begin_object());
    std::vector<bool> seen(fields.size(), false);
    while (true) {
      MARLIX_ASSIGN_OR_RETURN(key, r.next_key());
      if (!key) break;
      size_t i = 0;
      while (i < fields.size() && fields[i].key != *key) ++i;
      if (i == fields.size()) {
        MARLIX_TRY(r.skip_value());
        continue;
      }
      // A repeated key is refused rather than letting the later value win.
      if (seen[i]) return r.error("duplicate field `" + *key + "` in " + std::string(what));
      seen[i] = true;
      MARLIX_TRY(fields[i].read(r));
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && !fields[i].may_be_absent)
        return r.error("missing field `" + std::string(fields[i].key) + "` in " +
                       std::string(what));
    return {};
  }
  if (c == '[') {
    MARLIX_TRY(r.begin_array());
    size_t n = 0;
    while (true) {
      MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
      if (!more) break;
      if (n == fields.size()) return r.error("too many elements in " + std::string(what));
      MARLIX_TRY(fields[n].read(r));
      ++n;
    }
    for (size_t i = n; i < fields.size(); ++i)
      if (!fields[i].may_be_left_off)
        return r.error("missing element `" + std::string(fields[i].key) + "` in " +
                       std::string(what));
    return {};
  }
  // A null gets its own message, since optional fields handle null in their own readers and never
  // reach here.
  return r.error(c == 'n' ? "null is not allowed here" : "expected " + std::string(what));
}

// One variant of a tagged union; read_payload is empty for a variant
// without payload.
struct VariantSpec {
  std::string_view name;
  FieldReader read_payload;
};

// Reads a union in string form (payload-less variants only) or as an object
// with exactly one member named after the variant; returns the variant's position.
Result<size_t> read_union(JsonReader& r, std::string_view what,
                          std::span<const VariantSpec> variants) {
  auto find = [&](const std::string& name) -> std::optional<size_t> {
    for (size_t i = 0; i < variants.size(); ++i)
      if (variants[i].name == name) return i;
    return std::nullopt;
  };
  char c = r.peek();
  if (c == '"') {
    MARLIX_ASSIGN_OR_RETURN(name, r.read_string());
    auto i = find(name);
    if (!i) return r.error("unknown " + std::string(what) + " `" + name + "`");
    if (variants[*i].read_payload)
      return r.error(std::string(what) + " `" + name + "` needs a value");
    return *i;
  }
  if (c == '{') {
    MARLIX_TRY(r.begin_object());
    MARLIX_ASSIGN_OR_RETURN(key, r.next_key());
    if (!key) return r.error("empty object for " + std::string(what));
    auto i = find(*key);
    if (!i) return r.error("unknown " + std::string(what) + " `" + *key + "`");
    if (variants[*i].read_payload) {
      MARLIX_TRY(variants[*i].read_payload(r));
    } else {
      MARLIX_TRY(r.read_null());
    }
    // After the payload the object must close, so a second member is refused.
    MARLIX_ASSIGN_OR_RETURN(extra, r.next_key());
    if (extra) return r.error("more than one member in " + std::string(what));
    return *i;
  }
  return r.error(c == 'n' ? "null is not allowed here" : "expected " + std::string(what));
}

// Field readers that store into a target.
FieldReader str(std::string& out) {
  return [&out](JsonReader& r) -> Status {
    MARLIX_ASSIGN_OR_RETURN(s, r.read_string());
    out = std::move(s);
    return {};
  };
}
FieldReader opt_str(std::optional<std::string>& out) {
  return [&out](JsonReader& r) -> Status {
    // An explicit null resets the optional, while an absent key leaves it as it was.
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    MARLIX_ASSIGN_OR_RETURN(s, r.read_string());
    out = std::move(s);
    return {};
  };
}
FieldReader boolean(bool& out) {
  return [&out](JsonReader& r) -> Status {
    MARLIX_ASSIGN_OR_RETURN(b, r.read_bool());
    out = b;
    return {};
  };
}
FieldReader u32(uint32_t& out) {
  return [&out](JsonReader& r) -> Status {
    MARLIX_ASSIGN_OR_RETURN(v, r.read_u32());
    out = v;
    return {};
  };
}
FieldReader u8(uint8_t& out) {
  return [&out](JsonReader& r) -> Status {
    MARLIX_ASSIGN_OR_RETURN(v, r.read_u8());
    out = v;
    return {};
  };
}
FieldReader i64(int64_t& out) {
  return [&out](JsonReader& r) -> Status {
    MARLIX_ASSIGN_OR_RETURN(v, r.read_i64());
    out = v;
    return {};
  };
}
FieldReader opt_u32(std::optional<uint32_t>& out) {
  return [&out](JsonReader& r) -> Status {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    MARLIX_ASSIGN_OR_RETURN(v, r.read_u32());
    out = v;
    return {};
  };
}
FieldReader opt_i64(std::optional<int64_t>& out) {
  return [&out](JsonReader& r) -> Status {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    MARLIX_ASSIGN_OR_RETURN(v, r.read_i64());
    out = v;
    return {};
  };
}
// An array whose elements each go through read_one.
template <class T, class F>
FieldReader list(std::vector<T>& out, F read_one) {
  return [&out, read_one](JsonReader& r) -> Status {
    if (r.peek() == 'n') return r.error("null is not allowed here");
    MARLIX_TRY(r.begin_array());
    out.clear();
    while (true) {
      MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
      if (!more) return {};
      MARLIX_ASSIGN_OR_RETURN(item, read_one(r));
      out.push_back(std::move(item));
    }
  };
}
FieldReader strings(std::vector<std::string>& out) {
  return list(out, [](JsonReader& r) { return r.read_string(); });
}
FieldReader opt_fk_action(std::optional<FkAction>& out) {
  return [&out](JsonReader& r) -> Status {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    MARLIX_ASSIGN_OR_RETURN(a, read_fk_action(r));
    out = a;
    return {};
  };
}

// For example, [null, "x > 0"] gives an unnamed check, and a third element is refused.
Result<TableCheck> read_table_check(JsonReader& r) {
  // A pair: exactly [name or null, sql text].
  if (r.peek() != '[') return r.error("expected a [name, check] pair");
  TableCheck check;
  MARLIX_TRY(r.begin_array());
  MARLIX_ASSIGN_OR_RETURN(has_name, r.next_element());
  if (!has_name) return r.error("missing check name in table check pair");
  MARLIX_TRY(opt_str(check.name)(r));
  MARLIX_ASSIGN_OR_RETURN(has_sql, r.next_element());
  if (!has_sql) return r.error("missing check text in table check pair");
  MARLIX_TRY(str(check.sql)(r));
  MARLIX_ASSIGN_OR_RETURN(extra, r.next_element());
  if (extra) return r.error("too many elements in table check pair");
  return check;
}

}  // namespace

// The variant's position becomes the enum value, so this list's order must match FkAction and
// kFkActionNames.
Result<FkAction> read_fk_action(JsonReader& r) {
  static const VariantSpec kVariants[] = {
      {"Cascade", {}}, {"SetNull", {}}, {"SetDefault", {}}, {"Restrict", {}}, {"NoAction", {}}};
  MARLIX_ASSIGN_OR_RETURN(i, read_union(r, "foreign key action", kVariants));
  return static_cast<FkAction>(i);
}

// One variant is built per kind, in kind order from 0, so the position read_union returns is the
// kind's value. The payload readers write into t through references, and numeric_fields and
// precision_fields are locals that outlive read_union's call. Kinds with no payload get an empty
// reader, so they are taken as a bare string or with a null value.
Result<DataType> read_data_type(JsonReader& r) {
  DataType t;
  std::vector<FieldSpec> numeric_fields = {{"precision", u8(t.precision)}, {"scale", u8(t.scale)}};
  std::vector<FieldSpec> precision_fields = {{"precision", u8(t.precision)}};
  std::vector<VariantSpec> variants;
  variants.reserve(DataType::kKindCount);
  for (int k = 0; k < DataType::kKindCount; ++k) {
    auto kind = static_cast<Kind>(k);
    FieldReader payload;
    if (has_length(kind)) {
      payload = u32(t.length);
    } else if (kind == Kind::Numeric) {
      payload = [&](JsonReader& rr) { return read_record(rr, "Numeric fields", numeric_fields); };
    } else if (has_precision_only(kind)) {
      payload = [&](JsonReader& rr) {
        return read_record(rr, "precision field", precision_fields);
      };
    }
    variants.push_back({sql::data_type_kind_name(kind), std::move(payload)});
  }
  MARLIX_ASSIGN_OR_RETURN(i, read_union(r, "data type", variants));
  t.kind = static_cast<Kind>(i);
  return t;
}

// Each payload lambda fills v; the returned position is not needed. "Null" has no payload, so it
// leaves v as a default-constructed Value.
Result<Value> read_value(JsonReader& r) {
  Value v;
  const VariantSpec variants[] = {
      {"Null", {}},
      {"Int",
       [&](JsonReader& rr) -> Status {
         MARLIX_ASSIGN_OR_RETURN(x, rr.read_i64());
         v = Value::Int(x);
         return {};
       }},
      {"Float",
       [&](JsonReader& rr) -> Status {
         MARLIX_ASSIGN_OR_RETURN(x, rr.read_f64());
         v = Value::Float(x);
         return {};
       }},
      {"Text",
       [&](JsonReader& rr) -> Status {
         MARLIX_ASSIGN_OR_RETURN(x, rr.read_string());
         v = Value::Text(std::move(x));
         return {};
       }},
      {"Bool",
       [&](JsonReader& rr) -> Status {
         MARLIX_ASSIGN_OR_RETURN(x, rr.read_bool());
         v = Value::Bool(x);
         return {};
       }},
      {"Bytes",
       [&](JsonReader& rr) -> Status {
         std::vector<uint8_t> bytes;
         // Each element must fit in 0..255 through read_u8. A null in place of the array is
         // refused by list.
         MARLIX_TRY(list(bytes, [](JsonReader& r3) { return r3.read_u8(); })(rr));
         v = Value::Bytes(std::move(bytes));
         return {};
       }},
  };
  MARLIX_TRY(read_union(r, "value", variants));
  return v;
}

// All four fields are required in both forms. The in-memory flags stay false, meaning unknown.
Result<IndexInfo> read_index(JsonReader& r) {
  IndexInfo i;
  const FieldSpec fields[] = {
      {"name", str(i.name)},
      {"column", str(i.column)},
      {"root_page_id", u32(i.root_page_id)},
      {"is_unique", boolean(i.is_unique)},
  };
  MARLIX_TRY(read_record(r, "index", fields));
  return i;
}

// The name and both actions may be missing from the object form, but not from the array form,
// which needs all six elements.
Result<ForeignKeyInfo> read_foreign_key(JsonReader& r) {
  ForeignKeyInfo fk;
  const FieldSpec fields[] = {
      {"name", opt_str(fk.name), true},
      {"columns", strings(fk.columns)},
      {"ref_table", str(fk.ref_table)},
      {"ref_columns", strings(fk.ref_columns)},
      {"on_delete", opt_fk_action(fk.on_delete), true},
      {"on_update", opt_fk_action(fk.on_update), true},
  };
  MARLIX_TRY(read_record(r, "foreign key", fields));
  return fk;
}

// Two kinds of null are kept apart here. A JSON null or an absent default_value means the column
// has no DEFAULT. A stored SQL NULL default is the value "Null".
Result<ColumnInfo> read_column(JsonReader& r) {
  ColumnInfo c;
  // Without these four fields, is_identity stays false and identity_increment stays 1.
  FieldReader default_value = [&c](JsonReader& rr) -> Status {
    if (rr.peek() == 'n') {
      c.default_value.reset();
      return rr.read_null();
    }
    MARLIX_ASSIGN_OR_RETURN(v, read_value(rr));
    c.default_value = std::move(v);
    return {};
  };
  FieldReader data_type = [&c](JsonReader& rr) -> Status {
    MARLIX_ASSIGN_OR_RETURN(t, read_data_type(rr));
    c.data_type = t;
    return {};
  };
  const FieldSpec fields[] = {
      {"name", str(c.name)},
      {"data_type", data_type},
      {"nullable", boolean(c.nullable)},
      {"has_default", boolean(c.has_default)},
      {"default_value", default_value, true, true},
      {"is_identity", boolean(c.is_identity), true, true},
      {"identity_increment", i64(c.identity_increment), true, true},
      {"check_sql", opt_str(c.check_sql), true, true},
  };
  MARLIX_TRY(read_record(r, "column", fields));
  return c;
}

// The page ids may be absent only in object form, and then stay none. The last three fields may
// also be left off the end of the array form.
Result<TableSchema> read_table(JsonReader& r) {
  TableSchema t;
  const FieldSpec fields[] = {
      {"name", str(t.name)},
      {"columns", list(t.columns, read_column)},
      {"primary_key", strings(t.primary_key)},
      {"first_page_id", opt_u32(t.first_page_id), true},
      {"last_page_id", opt_u32(t.last_page_id), true},
      {"indexes", list(t.indexes, read_index)},
      {"identity_next", opt_i64(t.identity_next), true, true},
      {"table_checks", list(t.table_checks, read_table_check), true, true},
      {"foreign_keys", list(t.foreign_keys, read_foreign_key), true, true},
  };
  MARLIX_TRY(read_record(r, "table", fields));
  return t;
}

// begin_document refuses input that is not UTF-8 or is blank, and end_document refuses anything
// after the array. "[]" gives no tables.
Result<std::vector<TableSchema>> deserialize_schemas(std::string_view doc) {
  JsonReader r(doc);
  MARLIX_TRY(r.begin_document());
  if (r.peek() != '[') return r.error("expected an array of tables");
  std::vector<TableSchema> tables;
  MARLIX_TRY(list(tables, read_table)(r));
  MARLIX_TRY(r.end_document());
  return tables;
}

}  // namespace marlix::catalog
