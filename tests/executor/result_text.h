// Results as text for exact comparisons in tests: Int 3, Float 3.0, Text
// 'a', Bool true, NULL, bytes <n bytes>; a row as (1, 'a'); headers as a|b.
#pragma once

#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"

namespace marlix::executor::testing {

inline std::string render(const catalog::Value& v) {
  switch (v.kind()) {
    case catalog::ValueKind::Text:
      return "'" + v.as_text() + "'";
    case catalog::ValueKind::Float: {
      std::string s = v.to_string();
      if (s.find_first_of(".naNi") == std::string::npos) s += ".0";
      return s;
    }
    default:
      return v.to_string();
  }
}

inline std::string render(const catalog::Row& r) {
  std::string s = "(";
  for (size_t i = 0; i < r.size(); ++i) s += (i ? ", " : "") + render(r[i]);
  return s + ")";
}

inline std::vector<std::string> render(const std::vector<catalog::Row>& rows) {
  std::vector<std::string> out;
  for (const catalog::Row& r : rows) out.push_back(render(r));
  return out;
}

inline std::string join_headers(const std::vector<std::string>& h) {
  std::string s;
  for (size_t i = 0; i < h.size(); ++i) s += (i ? "|" : "") + h[i];
  return s;
}

}  // namespace marlix::executor::testing
