// The conversion table by source kind and target group. Float to integer
// saturates at the Int limits (NaN gives 0), so no conversion is undefined.
#include "executor/cast.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "executor/numeric.h"
#include "executor/text_limit.h"

namespace marlix::executor {

using catalog::Value;
using catalog::ValueKind;
using Kind = sql::DataType::Kind;

namespace {

// Target kinds that convert alike. Other takes every kind with no rule here, so a value cast to
// such a kind comes back unchanged.
enum class Group { Integer, Floating, Money, Character, Binary, Bit, Boolean, Other };

Group group_of(Kind k) {
  switch (k) {
    case Kind::TinyInt:
    case Kind::SmallInt:
    case Kind::Int:
    case Kind::BigInt:
      return Group::Integer;
    case Kind::Float:
    case Kind::Double:
    case Kind::Real:
      return Group::Floating;
    case Kind::Money:
    case Kind::SmallMoney:
      return Group::Money;
    case Kind::Char:
    case Kind::Varchar:
    case Kind::Text:
    case Kind::NChar:
    case Kind::NVarchar:
    case Kind::NText:
      return Group::Character;
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::Image:
      return Group::Binary;
    case Kind::Bit:
      return Group::Bit;
    case Kind::Boolean:
      return Group::Boolean;
    default:
      return Group::Other;
  }
}

// Any nonzero Int is true for Bit or Boolean (-5 gives true). Integer, Money and Other targets
// keep the Int as it is.
Result<Value> from_int(Value v, Group g) {
  const std::int64_t i = v.as_int();
  switch (g) {
    case Group::Bit:
    case Group::Boolean:
      return Value::Bool(i != 0);
    case Group::Floating:
      return Value::Float(static_cast<double>(i));
    case Group::Character:
      // In place, not a new Value: GCC 12 at -O2 takes the temporary's
      // destruction for a free of a non-heap object (-Wfree-nonheap-object).
      v.set_text(std::to_string(i));
      return v;
    default:
      return v;
  }
}

// Bit, Boolean and Other targets keep the Float unchanged.
Result<Value> from_float(Value v, Group g) {
  const double d = v.as_float();
  switch (g) {
    case Group::Integer:
      return Value::Int(saturating_float_to_int(d));
    case Group::Money:
      // Money stays a Float rounded to four places: 1.23456 becomes 12345.6, rounds to 12346, then
      // 1.2346.
      return Value::Float(std::round(d * 10000.0) / 10000.0);
    case Group::Character:
      return Value::Text(catalog::float_to_display(d));
    default:
      return v;
  }
}

// Character, Money, Bit, Boolean and Other targets keep the text unchanged.
Result<Value> from_text(Value v, Group g) {
  const std::string& s = v.as_text();
  switch (g) {
    case Group::Integer: {
      // Surrounding Unicode white space is trimmed before the strict parse, but the error quotes
      // the untrimmed text.
      auto n = parse_int_strict(catalog::trim_unicode_white_space(s));
      if (!n) return err("cannot cast " + single_quoted(s) + " to integer");
      return Value::Int(*n);
    }
    case Group::Floating: {
      auto d = parse_float_strict(catalog::trim_unicode_white_space(s));
      if (!d) return err("cannot cast " + single_quoted(s) + " to float");
      return Value::Float(*d);
    }
    case Group::Binary:
      // The text's bytes are copied as they are, with no encoding step.
      return Value::Bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
    default:
      return v;
  }
}

Result<Value> from_bool(Value v, Group g, Kind k) {
  const bool b = v.as_bool();
  // Integer and Bit targets both give an Int, so a Bool cast to Bit becomes Int 1 or 0.
  if (g == Group::Integer || g == Group::Bit) return Value::Int(b ? 1 : 0);
  // Only these four kinds get "1" or "0"; Char and NChar keep the Bool.
  if (k == Kind::Varchar || k == Kind::Text || k == Kind::NVarchar || k == Kind::NText)
    return Value::Text(b ? "1" : "0");
  return v;
}

Result<Value> from_bytes(Value v, Kind k) {
  // Only Varchar, Text and NVarchar decode the bytes (lossily) as UTF-8; NText and every other
  // kind keep the bytes.
  if (k == Kind::Varchar || k == Kind::Text || k == Kind::NVarchar) {
    const auto& b = v.as_bytes();
    return Value::Text(
        utf8_from_bytes_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
  return v;
}

}  // namespace

// The Bool and Bytes branches get the exact kind as well as the group, because they tell apart
// kinds within Character.
Result<Value> cast_value(Value v, const sql::DataType& type) {
  const Group g = group_of(type.kind);
  switch (v.kind()) {
    case ValueKind::Null:
      return v;
    case ValueKind::Int:
      return from_int(std::move(v), g);
    case ValueKind::Float:
      return from_float(std::move(v), g);
    case ValueKind::Text:
      return from_text(std::move(v), g);
    case ValueKind::Bool:
      return from_bool(std::move(v), g, type.kind);
    case ValueKind::Bytes:
      return from_bytes(std::move(v), type.kind);
  }
  // Reached only for a value kind not named above, which is returned unchanged.
  return v;
}

}  // namespace marlix::executor
