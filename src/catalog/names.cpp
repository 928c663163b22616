/*
 * Turns a table name into its catalog key by lower-casing it. A pure ASCII name goes through
 * ascii_lower; any other name goes through ICU root-locale lower-casing, whose output may differ
 * in byte length from the input.
 */
#include "catalog/names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace marlix::catalog {

std::string table_key(std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(name);  // same result, no ICU round trip
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace marlix::catalog
