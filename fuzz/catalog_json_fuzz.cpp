// The catalog JSON reader (catalog.json and the log's catalog records) on
// arbitrary text. Every document it accepts must write out, in both layouts,
// as a document that reads back to the same tables, and load into a catalog.
#include "catalog/catalog.h"
#include "catalog/schema_json.h"
#include "fuzz_check.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tables = catalog::deserialize_schemas(fuzz::as_text(data, size));
  if (!tables.ok()) return 0;

  for (const std::string& doc : {catalog::serialize_schemas_compact(tables.value()),
                                 catalog::serialize_schemas_pretty(tables.value())}) {
    auto again = catalog::deserialize_schemas(doc);
    FUZZ_CHECK(again.ok(), "written catalog does not read back: " + again.error() + "\n" + doc);
    FUZZ_CHECK(again.value() == tables.value(), "tables changed in a round trip:\n" + doc);
  }

  catalog::Catalog cat;
  cat.restore(tables.value());
  for (const std::string& name : cat.table_names()) {
    auto t = cat.get_table(name);
    FUZZ_CHECK(t.has_value(), "listed table missing: " + name);
    (void)cat.get_indexes(name);
  }
  return 0;
}
