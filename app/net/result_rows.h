// ResultRows: the rows of one result, every cell as text, held flat: the
// cells' UTF-8 one after another and two offset lists (where each cell ends,
// where each row's cells start). A cell costs its UTF-8 and 4 bytes, a row 4
// bytes more, so a result held costs at most about twice its reply; reading
// one peaks at about 3 times the reply (the body, the rows, their growth),
// and with the grid showing it 5 times at worst (bench/bench_app: 2,000,000
// one-cell rows, a 12 MB reply, peak 32 MB, as lists of QStringList 707 MB;
// 44,000,000 one-value rows, a 176 MB reply, peak 902 MB).
// Implicitly shared: copies are cheap. Rows are read as QStringList or one
// cell at a time.
// Invariant: rowEnds_ is non-decreasing and each entry at most
// cellEnds_.size(); cellEnds_ is non-decreasing and ends at text_.size(),
// which stays below 4 GiB (a reply is at most 256 MiB).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <iterator>

namespace marlix::app {

class ResultRows {
 public:
  ResultRows() = default;
  ResultRows(const QList<QStringList>& rows);  // NOLINT: rows as lists convert
  ResultRows(std::initializer_list<QStringList> rows);

  qsizetype size() const { return rowEnds_.size(); }
  bool isEmpty() const { return rowEnds_.isEmpty(); }
  qsizetype cellCount(qsizetype row) const;
  // The cell's text; empty when the row has no such cell.
  QString cell(qsizetype row, qsizetype column) const;
  // The cell's first `maxBytes` of UTF-8 (cut at a character) and "…" when
  // it is longer: what a grid shows without reading a huge cell whole.
  QString cellHead(qsizetype row, qsizetype column, qsizetype maxBytes) const;
  QStringList at(qsizetype row) const;
  QStringList operator[](qsizetype row) const { return at(row); }
  QStringList first() const { return at(0); }
  // Bytes held, for the figures of the benchmarks.
  qsizetype bytesHeld() const;

  // Building: one row after another, each cell appended to the open row.
  void reserveText(qsizetype bytes) { text_.reserve(bytes); }
  void beginRow() { rowEnds_.append(quint32(cellEnds_.size())); }
  void appendCell(const char* utf8, qsizetype size);
  void appendCell(const QString& text);
  void append(const QStringList& row);
  // Gives back what building reserved beyond the need.
  void squeeze();

  friend bool operator==(const ResultRows& a, const ResultRows& b) {
    return a.rowEnds_ == b.rowEnds_ && a.cellEnds_ == b.cellEnds_ && a.text_ == b.text_;
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = QStringList;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = QStringList;
    const_iterator(const ResultRows* rows, qsizetype i) : rows_(rows), i_(i) {}
    QStringList operator*() const { return rows_->at(i_); }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const ResultRows* rows_;
    qsizetype i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  qsizetype cellBegin(qsizetype row) const { return rowEnds_[row]; }
  qsizetype cellEnd(qsizetype row) const {
    return row + 1 < rowEnds_.size() ? qsizetype(rowEnds_[row + 1]) : cellEnds_.size();
  }
  qsizetype textBegin(qsizetype cell) const { return cell == 0 ? 0 : qsizetype(cellEnds_[cell - 1]); }

  QByteArray text_;
  QList<quint32> cellEnds_;  // per cell: where its text ends in text_
  QList<quint32> rowEnds_;   // per row: the index of its first cell
};

}  // namespace marlix::app
