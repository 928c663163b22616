/*
 * Parses property lists in binary and XML form into QVariant trees: dictionaries become
 * QVariantMap, arrays and sets QVariantList, strings QString, integers qint64, reals double, dates
 * UTC QDateTime, data QByteArray and booleans bool. read() picks the binary reader when the bytes
 * begin with "bplist", else the XML one. Each reader is built for a single call; run() checks the
 * outer framing, then walks the tree recursively from the top value with nesting capped at
 * kMaxDepth. On any failure a message prefixed with the form's name goes through the optional
 * error pointer and the result is none.
 */
#include "app/services/property_list.h"

#include <QDateTime>

#include <QXmlStreamReader>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace marlix::app {

namespace {

// Both readers refuse nesting deeper than this, which bounds the recursion of object() and
// element().
constexpr int kMaxDepth = 256;
// Property list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate() {
  static const QDateTime d(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return d;
}

QDateTime fromReferenceSeconds(double seconds) {
  // Truncates to whole milliseconds: 1.2345 seconds gives the reference date plus 1234 ms. The
  // binary reader keeps seconds under 1e14, so the product fits in qint64.
  return referenceDate().addMSecs(static_cast<qint64>(seconds * 1000.0));
}

// Returns false so callers can fail and return in one step; a null pointer means no message is
// wanted.
bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// ---- binary form ------------------------------------------------------------

class BinaryReader {
 public:
  // Holds a reference to bytes, so they must outlive the reader; the free functions below
  // construct and run it in one expression.
  BinaryReader(const QByteArray& bytes, QString* error) : b_(bytes), error_(error) {}

  std::optional<QVariant> run() {
    const qint64 size = b_.size();
    // Eight header bytes plus the 32-byte trailer are the least any file can hold.
    if (size < 8 + 32 || std::memcmp(b_.constData(), "bplist00", 8) != 0)
      return failed(QStringLiteral("not a binary property list"));
    // Trailer layout: six unused bytes, the offset width, the reference width, then three
    // big-endian 64-bit fields: object count, index of the top object and position of the offset
    // table.
    const qint64 trailer = size - 32;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    const uint64_t objects = be(trailer + 8, 8);
    const uint64_t top = be(trailer + 16, 8);
    const uint64_t tableOffset = be(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
      return failed(QStringLiteral("bad trailer"));
    // Every object takes at least one byte, and the table must fit between
    // the header and the trailer.
    if (objects == 0 || objects > static_cast<uint64_t>(size) || top >= objects)
      return failed(QStringLiteral("bad object count"));
    // Compared by subtraction so that no sum can overflow; objects is at most the file size and
    // offsetSize_ at most 8, so the product fits.
    if (tableOffset < 8 || tableOffset > static_cast<uint64_t>(trailer) ||
        objects * offsetSize_ > static_cast<uint64_t>(trailer) - tableOffset)
      return failed(QStringLiteral("bad offset table"));
    tableOffset_ = static_cast<qint64>(tableOffset);
    objectCount_ = objects;
    // Objects lie between the header and the offset table; within() and readObject use this end so
    // no object read reaches into the table or trailer.
    objectsEnd_ = tableOffset_;
    // One slot per object: inProgress_ catches a container reached again through its own children,
    // and done_ caches each finished value.
    inProgress_.assign(objects, false);
    done_.assign(objects, std::nullopt);
    QVariant value;
    if (!object(top, 0, &value)) return std::nullopt;
    return value;
  }

 private:
  std::optional<QVariant> failed(const QString& text) {
    fail(error_, QStringLiteral("binary property list: ") + text);
    return std::nullopt;
  }
  bool bad(const QString& text) {
    failed(text);
    return false;
  }

  // No bounds check; callers first prove the range with within() or the trailer checks.
  uint8_t byte(qint64 at) const { return static_cast<uint8_t>(b_[at]); }
  // Big-endian unsigned read of 1 to 8 bytes: bytes 01 02 at width 2 give 258.
  uint64_t be(qint64 at, int width) const {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | byte(at + i);
    return v;
  }
  // Whether [at, at + length) lies within the object area.
  bool within(qint64 at, uint64_t length) const {
    // Written as a subtraction against objectsEnd_ so that a huge length cannot overflow at +
    // length.
    return at >= 8 && at <= objectsEnd_ && length <= static_cast<uint64_t>(objectsEnd_ - at);
  }

  // The count in a marker's low nibble, or in the integer object after it.
  bool count(qint64* at, uint8_t nibble, uint64_t* n) {
    // A nibble of 0x0F means the count follows as an integer object of 1, 2, 4 or 8 bytes: a
    // 20-character ASCII string has marker 0x5F, then 0x10 0x14. *at is moved past that integer.
    if (nibble != 0x0F) {
      *n = nibble;
      return true;
    }
    if (!within(*at, 1)) return bad(QStringLiteral("truncated count"));
    const uint8_t marker = byte(*at);
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return bad(QStringLiteral("bad count"));
    const int width = 1 << (marker & 0x0F);
    if (!within(*at + 1, width)) return bad(QStringLiteral("truncated count"));
    *n = be(*at + 1, width);
    // No real content can be longer than the file, and this bound keeps the later n * 2 and n *
    // refSize_ products from overflowing.
    if (*n > static_cast<uint64_t>(b_.size())) return bad(QStringLiteral("count too large"));
    *at += 1 + width;
    return true;
  }

  // The reference is refSize_ big-endian bytes, an index into the offset table.
  bool reference(qint64 at, uint64_t* index) {
    *index = be(at, refSize_);
    if (*index >= objectCount_) return bad(QStringLiteral("reference out of range"));
    return true;
  }

  // An object shared by several containers is read once: shared references
  // must not multiply the work.
  bool object(uint64_t index, int depth, QVariant* out) {
    // A cached value also means a shared object's children are not walked again.
    if (done_[index]) {
      *out = *done_[index];
      return true;
    }
    if (!readObject(index, depth, out)) return false;
    done_[index] = *out;
    return true;
  }

  bool readObject(uint64_t index, int depth, QVariant* out) {
    // depth counts container levels, with the top object at 0.
    if (depth > kMaxDepth) return bad(QStringLiteral("nested too deeply"));
    // Set only while an array, set or dictionary reads its children, so a child referring back to
    // an ancestor fails here instead of recursing without end.
    if (inProgress_[index]) return bad(QStringLiteral("object contains itself"));
    // This object's offset table entry; run() proved the whole table lies inside the file.
    const uint64_t offset =
        be(tableOffset_ + static_cast<qint64>(index) * offsetSize_, offsetSize_);
    // The offset must point at a marker inside the object area.
    if (offset < 8 || offset >= static_cast<uint64_t>(objectsEnd_))
      return bad(QStringLiteral("object offset out of range"));
    qint64 at = static_cast<qint64>(offset);
    const uint8_t marker = byte(at);
    const uint8_t nibble = marker & 0x0F;
    ++at;
    // The high nibble selects the type, and the low nibble holds a size or count.
    switch (marker >> 4) {
      case 0x0:
        // 0x08 is false and 0x09 is true; null and fill markers are refused.
        if (marker == 0x08 || marker == 0x09) {
          *out = QVariant(marker == 0x09);
          return true;
        }
        return bad(QStringLiteral("unsupported marker"));
      case 0x1: {
        // The width is 2^nibble bytes: 1, 2, 4, 8 or 16.
        if (nibble > 4) return bad(QStringLiteral("bad integer"));
        const int width = 1 << nibble;
        if (!within(at, width)) return bad(QStringLiteral("truncated integer"));
        if (width == 16) {
          // Only values that fit in 64 bits: the high half extends the sign.
          const uint64_t high = be(at, 8), low = be(at + 8, 8);
          // -1 is stored as sixteen 0xFF bytes: the high half is all ones and the low half casts
          // to -1.
          const bool negative = (low >> 63) != 0;
          if (high != (negative ? std::numeric_limits<uint64_t>::max() : 0))
            return bad(QStringLiteral("integer out of range"));
          *out = QVariant(static_cast<qint64>(low));
        } else if (width == 8) {
          *out = QVariant(static_cast<qint64>(be(at, 8)));  // signed
        } else {
          *out = QVariant(static_cast<qint64>(be(at, width)));  // unsigned
        }
        return true;
      }
      case 0x2: {
        // Only 4-byte and 8-byte IEEE values; the big-endian bits are copied into the host float
        // or double.
        if (nibble != 2 && nibble != 3) return bad(QStringLiteral("bad real"));
        const int width = 1 << nibble;
        if (!within(at, width)) return bad(QStringLiteral("truncated real"));
        if (width == 4) {
          const uint32_t raw = static_cast<uint32_t>(be(at, 4));
          float f;
          std::memcpy(&f, &raw, 4);
          *out = QVariant(static_cast<double>(f));
        } else {
          const uint64_t raw = be(at, 8);
          double d;
          std::memcpy(&d, &raw, 8);
          *out = QVariant(d);
        }
        return true;
      }
      case 0x3: {
        if (marker != 0x33 || !within(at, 8)) return bad(QStringLiteral("bad date"));
        const uint64_t raw = be(at, 8);
        double seconds;
        std::memcpy(&seconds, &raw, 8);
        // The negated range test also rejects NaN, whose comparisons are all false, and keeps the
        // millisecond conversion within qint64.
        if (!(seconds > -1e14 && seconds < 1e14)) return bad(QStringLiteral("bad date"));
        *out = QVariant(fromReferenceSeconds(seconds));
        return true;
      }
      case 0x4: {
        uint64_t n;
        if (!count(&at, nibble, &n)) return false;
        // Copies the n bytes that follow the count.
        if (!within(at, n)) return bad(QStringLiteral("truncated data"));
        *out = QVariant(b_.mid(at, static_cast<qsizetype>(n)));
        return true;
      }
      case 0x5: {
        uint64_t n;
        if (!count(&at, nibble, &n)) return false;
        if (!within(at, n)) return bad(QStringLiteral("truncated string"));
        // Only bytes up to 0x7F are accepted, so reading them as Latin-1 gives the same
        // characters.
        for (uint64_t i = 0; i < n; ++i)
          if (byte(at + static_cast<qint64>(i)) > 0x7F)
            return bad(QStringLiteral("bad ASCII string"));
        *out = QVariant(QString::fromLatin1(b_.constData() + at, static_cast<qsizetype>(n)));
        return true;
      }
      case 0x6: {
        uint64_t n;
        if (!count(&at, nibble, &n)) return false;
        // The length is in UTF-16 code units of two big-endian bytes each; the first test bounds n
        // before n * 2 is formed.
        if (n > static_cast<uint64_t>(b_.size()) / 2 || !within(at, n * 2))
          return bad(QStringLiteral("truncated string"));
        // Each unit is stored as read, so surrogate pairs pass through as pairs.
        QString text(static_cast<qsizetype>(n), Qt::Uninitialized);
        for (uint64_t i = 0; i < n; ++i)
          text[static_cast<qsizetype>(i)] =
              QChar(static_cast<char16_t>(be(at + 2 * static_cast<qint64>(i), 2)));
        *out = QVariant(text);
        return true;
      }
      case 0xA:
      // Sets are read as lists, and their elements keep file order.
      case 0xC: {  // array, set
        uint64_t n;
        if (!count(&at, nibble, &n)) return false;
        // The reference list of n entries of refSize_ bytes must fit in the object area.
        if (n > static_cast<uint64_t>(b_.size()) / refSize_ || !within(at, n * refSize_))
          return bad(QStringLiteral("truncated array"));
        // Marked before the children are read, so a reference back to this container fails.
        inProgress_[index] = true;
        QVariantList list;
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t ref;
          QVariant element;
          if (!reference(at + static_cast<qint64>(i) * refSize_, &ref) ||
              !object(ref, depth + 1, &element))
            return false;
          list.append(element);
        }
        inProgress_[index] = false;
        *out = QVariant(list);
        return true;
      }
      case 0xD: {
        uint64_t n;
        if (!count(&at, nibble, &n)) return false;
        // A dictionary stores n key references followed by n value references, so its reference
        // area holds 2n entries.
        if (n > static_cast<uint64_t>(b_.size()) / (2 * refSize_) || !within(at, n * 2 * refSize_))
          return bad(QStringLiteral("truncated dictionary"));
        inProgress_[index] = true;
        QVariantMap map;
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t keyRef, valueRef;
          QVariant key, value;
          // Key i's reference is at position i, and its value's at n + i.
          if (!reference(at + static_cast<qint64>(i) * refSize_, &keyRef) ||
              !reference(at + static_cast<qint64>(n + i) * refSize_, &valueRef) ||
              !object(keyRef, depth + 1, &key))
            return false;
          // Only string keys are accepted; each key is read before its value, so a bad key stops
          // reading before the value's subtree.
          if (key.typeId() != QMetaType::QString)
            return bad(QStringLiteral("dictionary key is not a string"));
          if (!object(valueRef, depth + 1, &value)) return false;
          // A repeated key keeps the later value, since QVariantMap::insert replaces.
          map.insert(key.toString(), value);
        }
        inProgress_[index] = false;
        *out = QVariant(map);
        return true;
      }
      default:
        return bad(QStringLiteral("unsupported marker"));
    }
  }

  const QByteArray& b_;
  QString* error_;
  // Both are between 1 and 8 once run() has checked the trailer.
  int offsetSize_ = 0;
  int refSize_ = 0;
  qint64 tableOffset_ = 0;
  // Equals tableOffset_: objects end where the offset table begins.
  qint64 objectsEnd_ = 0;
  uint64_t objectCount_ = 0;
  std::vector<bool> inProgress_;
  std::vector<std::optional<QVariant>> done_;
};

// ---- XML form ---------------------------------------------------------------

class XmlReader {
 public:
  // Every method below advances the same QXmlStreamReader cursor, so calls must follow document
  // order.
  XmlReader(const QByteArray& bytes, QString* error) : x_(bytes), error_(error) {}

  std::optional<QVariant> run() {
    // The first start element must be plist; its attributes are not looked at.
    if (!nextElement() || x_.name() != QLatin1String("plist"))
      return failed(QStringLiteral("no plist element"));
    // plist's single child is the top value; an empty plist element fails here.
    if (!nextElement()) return failed(QStringLiteral("empty plist"));
    QVariant value;
    if (!element(0, &value)) return std::nullopt;
    // Nothing but the closing </plist> may follow.
    while (!x_.atEnd()) {
      x_.readNext();
      if (x_.isStartElement()) return failed(QStringLiteral("more than one top-level value"));
      if (x_.isCharacters() && !x_.isWhitespace()) return failed(QStringLiteral("stray text"));
    }
    // A parse error after the value, such as malformed closing markup, is reported too.
    if (x_.hasError()) return failed(x_.errorString());
    return value;
  }

 private:
  std::optional<QVariant> failed(const QString& text) {
    fail(error_, QStringLiteral("XML property list: ") + text);
    return std::nullopt;
  }
  bool bad(const QString& text) {
    failed(text);
    return false;
  }

  // Advances to the next start element; false at an end element or the end.
  bool nextElement() {
    // Stray non-blank text also stops the walk, and a container's end check then reports it as
    // unterminated.
    while (!x_.atEnd()) {
      x_.readNext();
      if (x_.isStartElement()) return true;
      if (x_.isEndElement()) return false;
      if (x_.isCharacters() && !x_.isWhitespace()) return false;
    }
    return false;
  }

  bool text(QString* out) {
    *out = x_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (x_.hasError()) return bad(x_.errorString());
    return true;
  }

  // Reads the value whose start element is current, through its end element.
  bool element(int depth, QVariant* out) {
    // depth 0 is plist's child, and each dict or array adds one.
    if (depth > kMaxDepth) return bad(QStringLiteral("nested too deeply"));
    const QString name = x_.name().toString();
    if (name == QLatin1String("dict")) {
      QVariantMap map;
      // Entries alternate key element, then value element; the loop ends at the dictionary's end
      // tag.
      while (nextElement()) {
        if (x_.name() != QLatin1String("key"))
          return bad(QStringLiteral("dictionary entry without key"));
        QString key;
        if (!text(&key)) return false;
        if (!nextElement()) return bad(QStringLiteral("key without value"));
        QVariant value;
        if (!element(depth + 1, &value)) return false;
        // A repeated key keeps the later value.
        map.insert(key, value);
      }
      // nextElement also returns false on stray text or a parse error, so this check tells a real
      // end tag apart from those.
      if (x_.hasError() || !x_.isEndElement())
        return bad(QStringLiteral("unterminated dictionary"));
      *out = QVariant(map);
      return true;
    }
    if (name == QLatin1String("array")) {
      QVariantList list;
      while (nextElement()) {
        QVariant value;
        if (!element(depth + 1, &value)) return false;
        list.append(value);
      }
      if (x_.hasError() || !x_.isEndElement()) return bad(QStringLiteral("unterminated array"));
      *out = QVariant(list);
      return true;
    }
    QString body;
    // Booleans are empty elements; text() still moves through the end tag and refuses children.
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
      if (!text(&body)) return false;
      *out = QVariant(name == QLatin1String("true"));
      return true;
    }
    if (!text(&body)) return false;
    if (name == QLatin1String("string")) {
      *out = QVariant(body);
      return true;
    }
    if (name == QLatin1String("integer")) {
      bool ok = false;
      // Base 10 only, after trimming white space: " 42 " reads as 42, while "0x2A" fails.
      const QString t = body.trimmed();
      const qint64 v = t.toLongLong(&ok, 10);
      if (!ok) return bad(QStringLiteral("bad integer"));
      *out = QVariant(v);
      return true;
    }
    if (name == QLatin1String("real")) {
      bool ok = false;
      // Trimmed like integers; text that does not parse as a number fails.
      const double v = body.trimmed().toDouble(&ok);
      if (!ok) return bad(QStringLiteral("bad real"));
      *out = QVariant(v);
      return true;
    }
    if (name == QLatin1String("date")) {
      // The text must parse as ISO 8601 and end in Z, so only UTC times are accepted; the value is
      // stored in UTC.
      QDateTime d = QDateTime::fromString(body.trimmed(), Qt::ISODate);
      if (!d.isValid() || !body.trimmed().endsWith(QLatin1Char('Z')))
        return bad(QStringLiteral("bad date"));
      *out = QVariant(d.toUTC());
      return true;
    }
    if (name == QLatin1String("data")) {
      // The white space used to wrap the text is stripped before strict base64 decoding, so any
      // other stray character fails.
      QByteArray compact = body.toLatin1();
      compact.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
      auto decoded =
          QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return bad(QStringLiteral("bad data"));
      *out = QVariant(*decoded);
      return true;
    }
    // Element names are case-sensitive; any name not handled above fails here.
    return bad(QStringLiteral("unknown element ") + name);
  }

  QXmlStreamReader x_;
  QString* error_;
};

}  // namespace

namespace PropertyList {

// Each call builds a fresh reader, so no state passes between calls.
std::optional<QVariant> readBinary(const QByteArray& bytes, QString* error) {
  return BinaryReader(bytes, error).run();
}

std::optional<QVariant> readXml(const QByteArray& bytes, QString* error) {
  return XmlReader(bytes, error).run();
}

std::optional<QVariant> read(const QByteArray& bytes, QString* error) {
  // Only the six-character prefix is checked here; the binary reader then requires the full
  // eight-byte header, so bytes that start with "bplist" but carry another version fail instead of
  // falling back to XML.
  if (bytes.startsWith("bplist")) return readBinary(bytes, error);
  return readXml(bytes, error);
}

}  // namespace PropertyList

}  // namespace marlix::app
