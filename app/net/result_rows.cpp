/*
 * Reads and builds the flat row store. A row's cells run from its rowEnds_ entry to the next row's
 * entry, or to the last cell for the last row. A cell's text runs from the previous cell's end to
 * its own. Out-of-range rows and columns give empty results instead of failing.
 */
#include "app/net/result_rows.h"

namespace marlix::app {

ResultRows::ResultRows(const QList<QStringList>& rows) {
  for (const QStringList& row : rows) append(row);
}

ResultRows::ResultRows(std::initializer_list<QStringList> rows) {
  for (const QStringList& row : rows) append(row);
}

qsizetype ResultRows::cellCount(qsizetype row) const {
  // A missing row counts as zero cells, so the column checks in cell() and cellHead() also reject
  // bad rows.
  if (row < 0 || row >= size()) return 0;
  return cellEnd(row) - cellBegin(row);
}

QString ResultRows::cell(qsizetype row, qsizetype column) const {
  if (column < 0 || column >= cellCount(row)) return QString();
  const qsizetype c = cellBegin(row) + column;
  const qsizetype from = textBegin(c);
  return QString::fromUtf8(text_.constData() + from, qsizetype(cellEnds_[c]) - from);
}

QString ResultRows::cellHead(qsizetype row, qsizetype column, qsizetype maxBytes) const {
  if (column < 0 || column >= cellCount(row)) return QString();
  const qsizetype c = cellBegin(row) + column;
  const qsizetype from = textBegin(c);
  const qsizetype size = qsizetype(cellEnds_[c]) - from;
  if (size <= maxBytes) return QString::fromUtf8(text_.constData() + from, size);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls at the start of a
  // character: for a cell "aé" (61 C3 A9) with maxBytes 2, byte 2 is A9, so cut drops to 1 and
  // "a…" is returned.
  qsizetype cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text_[from + cut]) & 0xC0) == 0x80) --cut;
  return QString::fromUtf8(text_.constData() + from, cut) + QChar(0x2026);
}

QStringList ResultRows::at(qsizetype row) const {
  QStringList out;
  const qsizetype n = cellCount(row);
  out.reserve(n);
  for (qsizetype c = 0; c < n; ++c) out.append(cell(row, c));
  return out;
}

qsizetype ResultRows::bytesHeld() const {
  // Counts reserved capacity, not only the used size, because capacity is what the memory actually
  // holds.
  return text_.capacity() + (cellEnds_.capacity() + rowEnds_.capacity()) * qsizetype(sizeof(quint32));
}

void ResultRows::appendCell(const char* utf8, qsizetype size) {
  text_.append(utf8, size);
  cellEnds_.append(quint32(text_.size()));
}

void ResultRows::appendCell(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  appendCell(utf8.constData(), utf8.size());
}

void ResultRows::append(const QStringList& row) {
  beginRow();
  for (const QString& cell : row) appendCell(cell);
}

void ResultRows::squeeze() {
  text_.squeeze();
  cellEnds_.squeeze();
  rowEnds_.squeeze();
}

}  // namespace marlix::app
