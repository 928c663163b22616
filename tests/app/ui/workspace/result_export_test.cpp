// CSV and JSON export: the builders' texts, the texts read back by Python's
// csv and json modules, and the writing through the save panel.
#include "app/ui/workspace/result_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

using testing::FakeFileDialogs;
using testing::runPython;

// Each case gives the exact text buildCSV must return. A field with a comma, a quote, an LF or a
// CR is wrapped in quotes, with its inner quotes doubled. A tab is left bare. Records are joined
// by LF with no final LF. Each row keeps its own cell count and is neither padded nor cut to the
// header's length.
TEST(ResultExport, CsvTexts) {
  struct Case {
    const char* name;
    QStringList columns;
    QList<QStringList> rows;
    QString csv;
  };
  // The "one empty field" case writes a lone empty cell as "" so its record is not a blank line;
  // the round-trip test below reads it back as one empty cell.
  const Case cases[] = {
      {"comma", {"id", "name"}, {{"1", "Smith, John"}}, "id,name\n1,\"Smith, John\""},
      {"quote", {"a"}, {{"\"x"}}, "a\n\"\"\"x\""},
      {"line feed", {"a", "b"}, {{"1\n2", "3"}}, "a,b\n\"1\n2\",3"},
      {"carriage return", {"a", "b"}, {{"1\r2", "x"}}, "a,b\n\"1\r2\",x"},
      {"tab", {"a", "b"}, {{"1\t2", "x"}}, "a,b\n1\t2,x"},
      {"empty cell", {"a", "b", "c"}, {{"1", "", "3"}}, "a,b,c\n1,,3"},
      {"short and long rows", {"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}}, "a,b,c\n1\n1,2,3,4"},
      {"one empty field", {"a"}, {{""}, {"x"}}, "a\n\"\"\nx"},
      {"no columns, no rows", {}, {}, ""},
      {"no rows", {"a", "b"}, {}, "a,b"},
      {"quoted header", {"x,y", "z"}, {}, "\"x,y\",z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE puts the case name into any failure message from the check below it.
    EXPECT_EQ(buildCSV(c.columns, c.rows), c.csv);
  }
}

// Each case is parsed back and compared through Qt's compact rendering, so whitespace does not
// matter here. Padding with empty strings, dropping cells past the columns and writing every value
// as a string are all checked this way.
TEST(ResultExport, JsonTexts) {
  struct Case {
    const char* name;
    QStringList columns;
    QList<QStringList> rows;
    // QJsonObject keeps its keys sorted, so this comparison alone cannot show the key order of
    // buildJSON's own text; the checks after the loop do that.
    QByteArray compact;  // the same JSON written compactly
  };
  const Case cases[] = {
      {"duplicate column: the later wins", {"x", "x"}, {{"1", "2"}}, R"([{"x":"2"}])"},
      {"short row padded", {"a", "b", "c"}, {{"1"}}, R"([{"a":"1","b":"","c":""}])"},
      {"cells beyond the columns left out", {"a"}, {{"1", "2"}}, R"([{"a":"1"}])"},
      {"sorted keys",
       {"b", "a"},
       {{"1", "2"}, {"3", "4"}},
       R"([{"a":"2","b":"1"},{"a":"4","b":"3"}])"},
      {"strings only", {"n", "t"}, {{"12", "true"}}, R"([{"n":"12","t":"true"}])"},
      {"no rows", {"a"}, {}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = buildJSON(c.columns, c.rows);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // ASSERT ends the whole test, not just this case, and prints the unparsable text.
    ASSERT_TRUE(doc.isArray()) << text.toStdString();
    EXPECT_EQ(doc.toJson(QJsonDocument::Compact), c.compact);
    // Written indented, with the keys in order in the text itself.
    if (!c.rows.isEmpty()) {
      // Indented output means some line starts with four spaces. An empty result is written as a
      // bare "[]" with no line break, so only cases with rows are checked.
      EXPECT_TRUE(text.contains(QStringLiteral("\n    ")));
    }
  }
  // Columns are given as b, a, yet "a" must come first in the text, so the keys are sorted in the
  // written text and not only after parsing.
  const QString sorted = buildJSON({"b", "a"}, {{"1", "2"}});
  EXPECT_LT(sorted.indexOf(QStringLiteral("\"a\"")), sorted.indexOf(QStringLiteral("\"b\"")));
  EXPECT_EQ(buildJSON({"a"}, {}), QStringLiteral("[]"));
}

// Python's own readers as the oracle: every cell comes back as it went out.
TEST(ResultExport, AHostileResultReadsBackCellForCell) {
  // The duplicate "id" and the non-ASCII name test the key rules. The rows cover commas, quotes,
  // LF, a lone CR, CRLF, a tab, an astral emoji, a row of one empty cell, a short row, a long row
  // and cells that are only a delimiter.
  const QStringList columns = {"id", "text", "id", "ünï"};
  const QList<QStringList> rows = {
      {"1", "a,b", "\"q\"", "x"},
      {"2", "line\nfeed", "cr\ronly", "crlf\r\nend"},
      {"3", "tab\there", "", "日本語 \U0001F600"},
      {""},
      {"5", "short"},
      {"6", "long", "row", "of", "five"},
      {"7", "  spaced  ", ",", "\""},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString csvPath = dir.filePath(QStringLiteral("r.csv"));
  const QString jsonPath = dir.filePath(QStringLiteral("r.json"));
  // Both files go through writeExportFile, the same writer the save panel path uses, so the bytes
  // checked are the bytes a user would get.
  ASSERT_TRUE(writeExportFile(csvPath, buildCSV(columns, rows)).ok());
  ASSERT_TRUE(writeExportFile(jsonPath, buildJSON(columns, rows)).ok());

  // Both files back as one JSON array of arrays: the CSV records as read,
  // and the JSON objects as [key, value] lists in file order.
  const auto run = runPython(QStringLiteral(R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    records = list(csv.reader(f))
with open(sys.argv[2], encoding='utf-8') as f:
    objects = json.load(f)
json.dump({"csv": records, "json": [[[k, v] for k, v in o.items()] for o in objects]}, sys.stdout)
)"),
                             {csvPath, jsonPath});
  // The script opens the CSV with newline='' so the csv module itself handles CR and LF inside
  // quoted fields.
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  // Objects arrive as [key, value] lists because reading them into a QJsonObject would re-sort the
  // keys and hide the file's own order.
  const QJsonObject back = QJsonDocument::fromJson(run.out).object();

  // The CSV must read back as the header followed by every row exactly as given. Short and long
  // rows keep their lengths, and the {""} row comes back as one empty cell.
  QList<QStringList> expectedCsv = {columns};
  expectedCsv += rows;
  const QJsonArray records = back.value(QStringLiteral("csv")).toArray();
  // A count mismatch here means a CR or LF inside a cell split or merged records, so the cell
  // checks would be meaningless.
  ASSERT_EQ(records.size(), expectedCsv.size());
  for (qsizetype i = 0; i < records.size(); ++i) {
    QStringList cells;
    for (const auto& v : records[i].toArray()) cells.append(v.toString());
    EXPECT_EQ(cells, expectedCsv[i]) << "record " << i;
  }

  const QJsonArray objects = back.value(QStringLiteral("json")).toArray();
  ASSERT_EQ(objects.size(), rows.size());
  for (qsizetype i = 0; i < objects.size(); ++i) {
    const QStringList& row = rows[i];
    // Cells past a row's end count as empty strings, matching the padding buildJSON applies.
    auto cell = [&](int c) { return c < row.size() ? row[c] : QString(); };
    // Keys in sorted order; "id" holds the later id column's cell.
    QStringList pairs;
    for (const auto& kv : objects[i].toArray())
      pairs.append(kv.toArray()[0].toString() + u'=' + kv.toArray()[1].toString());
    // Python orders the keys as id, text, ünï, since ü sorts after the ASCII letters. "id" takes
    // column 2, the later duplicate, and column 4's cells are gone. For example, row
    // {"6","long","row","of","five"} gives id=row, text=long, ünï=of.
    EXPECT_EQ(pairs,
              (QStringList{"id=" + cell(2), "text=" + cell(1), QStringLiteral("ünï=") + cell(3)}))
        << "row " << i;
  }
}

TEST(ResultExport, ThePanelOffersTheFormatsNameAndWritesOnlyOnOk) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // FakeFileDialogs records each request and holds it until answer() is called. Here the first
  // answer goes to the CSV request and the cancel goes to the JSON one, as the single file written
  // shows.
  FakeFileDialogs dialogs;
  QStringList failures;
  // Failure texts are collected instead of shown, so the test can count them.
  auto failed = [&](const QString& text) { failures.append(text); };

  // Neither call writes anything yet; both requests stay open until answered.
  exportResult({"a"}, {{"1"}}, ExportFormat::CSV, dialogs, failed);
  exportResult({"a"}, {{"1"}}, ExportFormat::JSON, dialogs, failed);
  ASSERT_EQ(dialogs.requests().size(), 2);
  // save marks a save panel rather than an open panel.
  EXPECT_TRUE(dialogs.requests()[0].save);
  EXPECT_EQ(dialogs.requests()[0].request.suggestedName, QStringLiteral("results.csv"));
  EXPECT_EQ(dialogs.requests()[0].request.suffixes, QStringList{"csv"});
  EXPECT_EQ(dialogs.requests()[1].request.suggestedName, QStringLiteral("results.json"));
  EXPECT_EQ(dialogs.requests()[1].request.suffixes, QStringList{"json"});

  const QString csvPath = dir.filePath(QStringLiteral("out.csv"));
  ASSERT_TRUE(dialogs.answer(csvPath));
  ASSERT_TRUE(dialogs.answer(std::nullopt));  // cancelled: nothing, silently
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // The file holds the CSV text byte for byte, with no trailing LF.
  EXPECT_EQ(csv.readAll(), QByteArray("a\n1"));
  // The cancelled JSON export left no file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.csv"});
  EXPECT_TRUE(failures.isEmpty());

  // A folder that vanished before the write.
  exportResult({"a"}, {{"1"}}, ExportFormat::JSON, dialogs, failed);
  // The folder "gone" was never created inside the temporary directory, so the write fails after
  // the panel returned a path.
  ASSERT_TRUE(dialogs.answer(dir.filePath(QStringLiteral("gone/out.json"))));
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Export failed: ")))
      << failures[0].toStdString();
  // The message must carry some detail after its prefix, not just the prefix alone.
  EXPECT_GT(failures[0].size(), QStringLiteral("Export failed: ").size());
}

}  // namespace
}  // namespace marlix::app
