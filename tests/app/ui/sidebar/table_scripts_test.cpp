// The table menu's SELECT and INSERT templates.
#include <gtest/gtest.h>

#include "app/ui/sidebar/table_scripts.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(TableScripts, SelectAndInsertTemplates) {
  EXPECT_EQ(scriptSelect("sales", "orders"), "USE [sales];\nSELECT * FROM [orders] WHERE 1=0");
  EXPECT_EQ(scriptSelect("a]b", "t]]"), "USE [a]]b];\nSELECT * FROM [t]]]]] WHERE 1=0");
  struct Case {
    QString database, table;
    QStringList columns;
    QString script;
  };
  const Case cases[] = {
      {"sales",
       "orders",
       {"id", "total"},
       "USE [sales];\nINSERT INTO [orders] (id, total)\nVALUES (NULL, NULL)"},
      {"sales", "t", {"id"}, "USE [sales];\nINSERT INTO [t] (id)\nVALUES (NULL)"},
      {"sales", "t", {}, "USE [sales];\nINSERT INTO [t] ()\nVALUES ()"},
      // Only the bracketed names are quoted; a column name goes as it is.
      {"x]", "[y]", {"a b", "c]"}, "USE [x]]];\nINSERT INTO [[y]]] (a b, c])\nVALUES (NULL, NULL)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptInsert(c.database, c.table, c.columns), c.script);
}

}  // namespace
}  // namespace marlix::app
