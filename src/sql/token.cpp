// Token kind names, keyword lookup and the debug text used in parser messages.
#include "sql/token.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/quoted.h"

namespace marlix::sql {

namespace {

// Keyword kinds take values 0 up to IntLit, so this is both the number of keyword kinds and the
// first kind that is not one.
constexpr int kFirstValued = static_cast<int>(TokenKind::IntLit);

// Indexed by kind value, so the names must follow the order of TokenKind exactly.
const char* const kKindNames[kTokenKindCount] = {
    "Select",
    "From",
    "Where",
    "Insert",
    "Into",
    "Values",
    "Update",
    "Set",
    "Delete",
    "Merge",
    "Create",
    "Table",
    "Drop",
    "Alter",
    "Add",
    "Column",
    "Index",
    "Unique",
    "Primary",
    "Key",
    "References",
    "Default",
    "Constraint",
    "Foreign",
    "Check",
    "Truncate",
    "Identity",
    "AutoIncrement",
    "Procedure",
    "Proc",
    "Exec",
    "Execute",
    "Return",
    "Go",
    "Output",
    "Declare",
    "Print",
    "And",
    "Or",
    "Not",
    "In",
    "Like",
    "Between",
    "Is",
    "Exists",
    "All",
    "Any",
    "Null",
    "True",
    "False",
    "As",
    "Distinct",
    "Order",
    "By",
    "Asc",
    "Desc",
    "Group",
    "Having",
    "Limit",
    "Offset",
    "Top",
    "Fetch",
    "Next",
    "First",
    "Rows",
    "Row",
    "Only",
    "Join",
    "Inner",
    "Left",
    "Right",
    "Full",
    "Outer",
    "Cross",
    "On",
    "Union",
    "Intersect",
    "Except",
    "Begin",
    "Commit",
    "Rollback",
    "Transaction",
    "Save",
    "Savepoint",
    "Case",
    "When",
    "Then",
    "Else",
    "End",
    "Cast",
    "Count",
    "Sum",
    "Avg",
    "Min",
    "Max",
    "Coalesce",
    "Convert",
    "With",
    "Over",
    "Partition",
    "Cascade",
    "Restrict",
    "Using",
    "Matched",
    "If",
    "While",
    "Break",
    "Continue",
    "Goto",
    "Throw",
    "Raiserror",
    "Try",
    "Catch",
    "Int",
    "Integer",
    "Bigint",
    "Smallint",
    "Float",
    "Double",
    "Real",
    "Numeric",
    "Decimal",
    "Varchar",
    "Char",
    "Text",
    "Boolean",
    "Bool",
    "Date",
    "Time",
    "Timestamp",
    "Datetime",
    "TinyInt",
    "Bit",
    "NVarchar",
    "NChar",
    "NText",
    "UniqueIdentifier",
    "Money",
    "SmallMoney",
    "DateTime2",
    "DateTimeOffset",
    "SmallDateTime",
    "VarBinary",
    "Binary",
    "Xml",
    "Image",
    "IntLit",
    "FloatLit",
    "StrLit",
    "Ident",
    "AtIdent",
    "Eq",
    "Ne",
    "Lt",
    "Le",
    "Gt",
    "Ge",
    "Plus",
    "Minus",
    "Star",
    "Slash",
    "Percent",
    "Concat",
    "Ampersand",
    "Pipe",
    "Caret",
    "Tilde",
    "LParen",
    "RParen",
    "Comma",
    "Semicolon",
    "Dot",
    "Colon",
    "DoubleColon",
    "Eof",
};

// Only ASCII a to z change; every other byte, UTF-8 included, is copied as it is.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Upper-case word of every keyword kind, indexed by kind.
const std::array<std::string, kFirstValued>& keyword_words() {
  // Built on the first call only; each keyword's word is its kind name upper-cased, so "Select"
  // gives "SELECT".
  static const std::array<std::string, kFirstValued> words = [] {
    std::array<std::string, kFirstValued> w;
    for (int i = 0; i < kFirstValued; ++i) w[i] = upper_ascii(kKindNames[i]);
    // The one keyword whose word is not its upper-cased kind name, which has no underscore.
    w[static_cast<int>(TokenKind::AutoIncrement)] = "AUTO_INCREMENT";
    return w;
  }();
  return words;
}

// Every statement looks up each of its words here, so the table is flat:
// open addressing over a power-of-two array of inline words, probed from a
// hash taken while the word is upper-cased, one cache line or two per look-up.
class KeywordTable {
 public:
  // Slots store words inline without a terminator, so no keyword may be longer than this.
  static constexpr size_t kMaxWord = 16;  // UNIQUEIDENTIFIER

  KeywordTable() {
    const auto& words = keyword_words();
    // Every keyword is added under its own word, then SOME as a second word for Any, so
    // keyword_word(Any) still gives "ANY".
    for (int i = 0; i < kFirstValued; ++i) add(words[i], static_cast<TokenKind>(i));
    add("SOME", TokenKind::Any);
  }

  // `upper` holds `n` upper-cased bytes (n <= kMaxWord) hashing to `h`.
  std::optional<TokenKind> find(const char* upper, size_t n, uint32_t h) const {
    // Linear probing from the low 9 bits of the hash; with fewer words than slots an empty slot is
    // always met, and it means not found.
    for (size_t i = h & kMask;; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.length == 0) return std::nullopt;
      // Lengths are compared first, so memcmp only covers bytes both words have.
      if (s.length == n && std::memcmp(s.word, upper, n) == 0) return s.kind;
    }
  }

  // One FNV-1a step over 32 bits: xor in the byte, then multiply by the FNV prime; kSeed is the
  // FNV offset basis.
  static uint32_t step(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }
  static constexpr uint32_t kSeed = 2166136261u;

 private:
  static constexpr size_t kSlots = 512;  // under 40 % full
  // A mask instead of a modulo, which works only while kSlots is a power of two.
  static constexpr size_t kMask = kSlots - 1;
  struct Slot {
    char word[kMaxWord] = {};
    uint8_t length = 0;
    TokenKind kind = TokenKind::Eof;
  };

  void add(std::string_view word, TokenKind kind) {
    uint32_t h = kSeed;
    for (char c : word) h = step(h, static_cast<unsigned char>(c));
    size_t i = h & kMask;
    while (slots_[i].length != 0) i = (i + 1) & kMask;
    std::memcpy(slots_[i].word, word.data(), word.size());
    slots_[i].length = static_cast<uint8_t>(word.size());
    slots_[i].kind = kind;
  }

  std::array<Slot, kSlots> slots_{};
};

const KeywordTable& keyword_table() {
  static const KeywordTable table;
  return table;
}

}  // namespace

const char* token_kind_name(TokenKind kind) {
  auto i = static_cast<size_t>(kind);
  // Values outside the enumerators give "?" instead of reading past the array.
  return i < kTokenKindCount ? kKindNames[i] : "?";
}

std::optional<TokenKind> keyword_kind(std::string_view word) {
  // Empty words and words over 16 bytes are turned away before buf is filled, which keeps the
  // writes below inside buf.
  if (word.empty() || word.size() > KeywordTable::kMaxWord) return std::nullopt;
  char buf[KeywordTable::kMaxWord];
  uint32_t h = KeywordTable::kSeed;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Hashing the upper-cased byte matches add(), which hashes words already in upper case, so
    // "select" and "SELECT" land on the same slot.
    buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    h = KeywordTable::step(h, static_cast<unsigned char>(buf[i]));
  }
  return keyword_table().find(buf, word.size(), h);
}

std::string_view keyword_word(TokenKind kind) {
  auto i = static_cast<int>(kind);
  // The view points into the static array built once, so it stays valid after the call.
  if (i >= kFirstValued) return {};
  return keyword_words()[i];
}

bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case TokenKind::IntLit:
      return int_value == other.int_value;
    case TokenKind::FloatLit:
      // Plain ==, so NaN never equals itself and 0.0 equals -0.0.
      return float_value == other.float_value;
    case TokenKind::StrLit:
    case TokenKind::Ident:
    case TokenKind::AtIdent:
      return text == other.text;
    default:
      // Keywords, punctuation and Eof carry no value: equal kinds are equal tokens whatever the
      // other fields hold.
      return true;
  }
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // Taken as unsigned so bytes from 0x80 up are copied as they are instead of testing as below
  // 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Token::debug() const {
  std::string name = token_kind_name(kind);
  switch (kind) {
    case TokenKind::IntLit:
      return name + "(" + std::to_string(int_value) + ")";
    case TokenKind::FloatLit: {
      char buf[64];
      // Without a format, to_chars writes the shortest text that reads back as the same double; 64
      // bytes is more than any double needs.
      auto r = std::to_chars(buf, buf + sizeof buf, float_value);
      return name + "(" + std::string(buf, r.ptr) + ")";
    }
    case TokenKind::StrLit:
    case TokenKind::Ident:
    case TokenKind::AtIdent: {
      // A literal or name of any length appears in parse errors: only its
      // first bytes are quoted, as in every other message.
      std::string quoted = debug_quote(quoted_part(text));
      // The mark goes just before the closing quote, giving "abc..." when quoted_part keeps fewer
      // bytes than the text has.
      if (quoted_part(text).size() < text.size()) quoted.insert(quoted.size() - 1, "...");
      return name + "(" + quoted + ")";
    }
    default:
      return name;
  }
}

}  // namespace marlix::sql
