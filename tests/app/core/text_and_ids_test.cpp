// The white-space trim and UUID text.
#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include "app/core/uuid_text.h"
#include "app/core/white_space.h"

namespace marlix::app {
namespace {

// The cases keep inner spaces, trim ASCII control white space and non-ASCII space and line
// separators at both ends, and leave zero-width and byte-order marks alone. They end an
// all-white-space string and a null string as an empty string.
TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    QString text;
    QString trimmed;
  };
  // The emoji case checks that a character stored as two UTF-16 units, with a space on each side,
  // survives whole.
  const Case cases[] = {
      {QStringLiteral("  a b  "), QStringLiteral("a b")},
      {QStringLiteral("\t\n\v\f\r x \r\n"), QStringLiteral("x")},
      {QString::fromUtf8("\u00A0\u2003x\u3000\u2028\u2029\u0085"), QStringLiteral("x")},
      {QString::fromUtf8("\u1680\u202F\u205Fx y\u200A"), QStringLiteral("x y")},
      {QString::fromUtf8("\u200Bx\u200B"),
       QString::fromUtf8("\u200Bx\u200B")},  // zero width space is no white space
      {QString::fromUtf8("\uFEFFx"), QString::fromUtf8("\uFEFFx")},
      {QString::fromUtf8(" \U0001F600 "), QString::fromUtf8("\U0001F600")},
      {QStringLiteral(" \n "), QString()},
      {QString(), QString()},
  };
  // Streaming the input on failure makes a failing row name itself.
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text.toStdString();
}

// uuidText writes upper-case hex in 8-4-4-4-12 groups with no braces, and parseUuidText reads
// either case back to the same id.
TEST(UuidText, UpperCaseWithoutBracesAndReadsEitherCase) {
  const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a9e-0b7d-4c35-9a1e-2d3f4b5c6d7e}"));
  EXPECT_EQ(uuidText(id), QStringLiteral("6F1C2A9E-0B7D-4C35-9A1E-2D3F4B5C6D7E"));
  EXPECT_EQ(parseUuidText(uuidText(id)), id);
  EXPECT_EQ(parseUuidText(QStringLiteral("6f1c2a9e-0b7d-4c35-9a1e-2d3f4b5c6d7e")), id);
  EXPECT_EQ(parseUuidText(QStringLiteral("00000000-0000-0000-0000-000000000000")), QUuid());
  // Each bad text returns no value: braces, no hyphens, 31 digits, a non-hex digit, a leading
  // space, a wrong separator, and empty text.
  for (const char* bad :
       {"{6F1C2A9E-0B7D-4C35-9A1E-2D3F4B5C6D7E}", "6F1C2A9E0B7D4C359A1E2D3F4B5C6D7E",
        "6F1C2A9E-0B7D-4C35-9A1E-2D3F4B5C6D7", "6F1C2A9E-0B7D-4C35-9A1E-2D3F4B5C6D7G",
        " 6F1C2A9E-0B7D-4C35-9A1E-2D3F4B5C6D7E", "6F1C2A9E_0B7D-4C35-9A1E-2D3F4B5C6D7E", ""}) {
    EXPECT_FALSE(parseUuidText(QString::fromLatin1(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace marlix::app
