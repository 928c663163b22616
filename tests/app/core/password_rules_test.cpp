// The password rules: grapheme clusters and the Unicode classes, checked
// against Python's unicodedata and str methods as an outside oracle.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"

#include "app/core/password_rules.h"

namespace marlix::app {
namespace {

struct Classes {
  bool lower = false;
  bool upper = false;
  bool numeric = false;
  bool symbol = false;
  bool operator==(const Classes&) const = default;
};

Classes classesOf(QStringView c) {
  return {isLowercaseCharacter(c), isUppercaseCharacter(c), isNumericCharacter(c),
          isSymbolCharacter(c)};
}

std::string describe(const Classes& c) {
  return std::string(c.lower ? "L" : "-") + (c.upper ? "U" : "-") + (c.numeric ? "N" : "-") +
         (c.symbol ? "S" : "-");
}

// Python's view of one character: lowercase when str.islower() holds for a
// single scalar or lower() keeps it and upper() changes it (and the mirror),
// numeric when unicodedata.numeric() knows a value for the first scalar,
// symbol when the first scalar's category starts with P or S.
const char* const kPythonClasses = R"PY(
import sys, unicodedata
def classes(s):
    one = len(s) == 1
    low = (one and s.islower()) or (s.lower() == s and s.upper() != s)
    up = (one and s.isupper()) or (s.upper() == s and s.lower() != s)
    num = unicodedata.numeric(s[0], None) is not None
    sym = unicodedata.category(s[0])[0] in 'PS'
    return ''.join(f if b else '-' for f, b in zip('LUNS', (low, up, num, sym)))
)PY";

TEST(PasswordRules, CharacterTableAgreesWithIcuAndPython) {
  struct Case {
    const char* text;  // UTF-8
    Classes classes;
    bool oneCluster;
  };
  const Case cases[] = {
      {"a", {true, false, false, false}, true},
      {"Z", {false, true, false, false}, true},
      {"\u00DF", {true, false, false, false}, true},   // ß: upper-cases to "SS"
      {"\u00AA", {true, false, false, false}, true},   // ª: Lo with the Lowercase property
      {"\u01C5", {false, false, false, false}, true},  // ǅ: titlecase is neither
      {"\u03C2", {true, false, false, false}, true},   // ς
      {"\u03A3", {false, true, false, false}, true},   // Σ
      {"\u00BD", {false, false, true, false}, true},   // ½
      {"\u2163", {false, true, true, false}, true},    // Ⅳ: an uppercase numeral
      {"\u4E09", {false, false, true, false}, true},   // 三
      {"\u4E94", {false, false, true, false}, true},   // 五
      {"\u0663", {false, false, true, false}, true},   // Arabic-Indic three
      {"7", {false, false, true, false}, true},
      {"\u00BF", {false, false, false, true}, true},  // ¿
      {"\u00AB", {false, false, false, true}, true},  // «
      {"\u2014", {false, false, false, true}, true},  // —
      {"_", {false, false, false, true}, true},
      {"-", {false, false, false, true}, true},
      {"!", {false, false, false, true}, true},
      {"+", {false, false, false, true}, true},  // math symbols count (Sm)
      {"$", {false, false, false, true}, true},  // currency (Sc)
      {"=", {false, false, false, true}, true},
      {"^", {false, false, false, true}, true},  // modifier symbol (Sk)
      {" ", {false, false, false, false}, true},
      {"e\u0301", {true, false, false, false}, true},  // one cluster, lowercase by its mappings
      {"E\u0301", {false, true, false, false}, true},
      {"\U0001F469\u200D\U0001F4BB", {false, false, false, true}, true},  // ZWJ sequence, So first
  };
  QStringList texts;
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    texts.append(text);
    EXPECT_EQ(graphemeClusterCount(text) == 1, c.oneCluster) << c.text;
    EXPECT_EQ(describe(classesOf(text)), describe(c.classes)) << c.text;
  }
  const auto run = testing::runPython(QString::fromUtf8(kPythonClasses) + QStringLiteral(R"PY(
for line in sys.stdin.read().split('\n'):
    if line: print(classes(line))
)PY"),
                                      {}, texts.join(u'\n').toUtf8());
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  const QStringList python = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(python.size(), texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(python[i].toStdString(), describe(cases[i].classes)) << cases[i].text;
  }
}

// Every scalar assigned in both Python's Unicode version and ICU's: the
// general category and the four classes. Python's data is older; characters
// whose properties changed between the two versions are listed below.
TEST(PasswordRules, EveryAssignedScalarAgreesWithPython) {
  const auto run = testing::runPython(QString::fromUtf8(kPythonClasses) + QStringLiteral(R"PY(
out = [unicodedata.unidata_version]
for cp in range(0x110000):
    ch = chr(cp)
    cat = unicodedata.category(ch)
    if cat in ('Cn', 'Cs'):
        continue
    out.append('%x %s %s' % (cp, cat, classes(ch)))
sys.stdout.write('\n'.join(out))
)PY"));
  ASSERT_TRUE(run.ok()) << run.err.toStdString();
  const QList<QByteArray> lines = run.out.split('\n');
  ASSERT_GT(lines.size(), 100000);

  // Scalar -> what differs, with the reason it may.
  const std::map<char32_t, const char*> known = {
      {0x10FC, "Unicode 15 gave MODIFIER LETTER GEORGIAN NAR Other_Lowercase"},
      {0xA7F2, "Unicode 15 gave MODIFIER LETTER CAPITAL C Other_Lowercase"},
      {0xA7F3, "Unicode 15 gave MODIFIER LETTER CAPITAL F Other_Lowercase"},
      {0xA7F4, "Unicode 15 gave MODIFIER LETTER CAPITAL Q Other_Lowercase"},
      {0xAB69, "Unicode 15 gave MODIFIER LETTER SMALL TURNED W Other_Lowercase"},
  };
  std::set<char32_t> seen;
  int compared = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split(' ');
    ASSERT_EQ(f.size(), 3) << lines[i].toStdString();
    bool ok = false;
    const char32_t cp = f[0].toUInt(&ok, 16);
    ASSERT_TRUE(ok);
    const UChar32 c = static_cast<UChar32>(cp);
    if (u_charType(c) == U_UNASSIGNED) continue;  // newer in Python than in ICU
    ++compared;
    const QString text = QString::fromUcs4(&cp, 1);
    const char* icuCategory =
        u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, u_charType(c), U_SHORT_PROPERTY_NAME);
    const std::string icu = std::string(icuCategory) + " " + describe(classesOf(text));
    const std::string python = (f[1] + " " + f[2]).toStdString();
    if (icu == python) continue;
    if (known.count(cp)) {
      seen.insert(cp);
      continue;
    }
    ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(cp) << ": ICU " << icu << ", Python "
                  << python;
  }
  EXPECT_GT(compared, 140000);
  // The list was made for these two versions; with others it may shrink.
  if (lines[0] != "14.0.0" || std::string(U_UNICODE_VERSION) != "15.0") return;
  for (const auto& [cp, reason] : known) {
    EXPECT_TRUE(seen.count(cp)) << std::hex << "U+" << static_cast<uint32_t>(cp)
                                << " now agrees: " << reason;
  }
}

TEST(PasswordRules, WholePasswordsInRuleOrder) {
  const QString eAcute = QString::fromUtf8("e\u0301");
  struct Case {
    QString password;
    const char* failure;  // null: accepted
  };
  const Case cases[] = {
      {QString(), "Password is required"},
      {QStringLiteral("aB3-aB3-aB3"), "Password must be at least 12 characters"},
      {QStringLiteral("aB3-aB3-aB3x"), nullptr},
      // Eleven clusters written with twelve or more code points.
      {QStringLiteral("B3-") + eAcute.repeated(8), "Password must be at least 12 characters"},
      {QStringLiteral("B3-") + eAcute.repeated(9), nullptr},
      {QStringLiteral("AB3-AB3-AB3-"), "Password must contain a lowercase letter"},
      {QStringLiteral("ab3-ab3-ab3-"), "Password must contain an uppercase letter"},
      {QStringLiteral("abC-abC-abC-"), "Password must contain a digit"},
      {QStringLiteral("abC3abC3abC3"), "Password must contain a symbol"},
      {QStringLiteral("abC3abC3abC+"), nullptr},  // "+" is a symbol
      {QStringLiteral("abC3abC3abC-"), nullptr},
      {QStringLiteral("abC3abC3abC$"), nullptr},
      {QString::fromUtf8("abC-abC-abC\u00BD"), nullptr},  // ½ is numeric
      {QString::fromUtf8("abc-abc-abc\u2163"), nullptr},  // Ⅳ is numeric and uppercase
      {QString::fromUtf8("abC-abC-abC\u4E94"), nullptr},  // 五
      {QString::fromUtf8("\u01C5bc3-bc3-bc3"),
       "Password must contain an uppercase letter"},      // ǅ is no capital
      {QString::fromUtf8("\u00DFBC3-BC3-BC3"), nullptr},  // ß is lowercase
      {QString::fromUtf8("\U0001F469\u200D\U0001F4BB").repeated(9) + QStringLiteral("aB3"),
       nullptr},
      {QString::fromUtf8("\U0001F469\u200D\U0001F4BB").repeated(8) + QStringLiteral("aB3"),
       "Password must be at least 12 characters"},
  };
  for (const Case& c : cases) {
    const auto failure = passwordRuleFailure(c.password);
    if (c.failure) {
      EXPECT_EQ(failure, QString::fromLatin1(c.failure)) << c.password.toStdString();
    } else {
      EXPECT_EQ(failure, std::nullopt) << c.password.toStdString();
    }
  }
}

TEST(PasswordRules, GraphemeClustersSplitUserPerceivedCharacters) {
  EXPECT_EQ(graphemeClusters(QString::fromUtf8("ae\u0301\r\n\U0001F1E9\U0001F1EA!")),
            (QStringList{QStringLiteral("a"), QString::fromUtf8("e\u0301"), QStringLiteral("\r\n"),
                         QString::fromUtf8("\U0001F1E9\U0001F1EA"), QStringLiteral("!")}));
  EXPECT_EQ(graphemeClusterCount(QString()), 0);
  EXPECT_EQ(graphemeClusterCount(QString::fromUtf8("\u1100\u1161\u11A8")),
            1);  // one Hangul syllable
}

}  // namespace
}  // namespace marlix::app
