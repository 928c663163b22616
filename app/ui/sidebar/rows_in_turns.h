// fillInTurns: fills a column of a long sidebar list a slice per turn of the
// event loop. Within one turn Qt keeps every new widget's events queued, and
// each event posted to a widget that already has one scans the whole queue;
// and a row shown on its own in a shown column lays the whole column out
// again. Either makes building thousands of rows in one go quadratic, and
// the window freezes. Here each slice gets a container of its own, filled
// while hidden and then shown whole, and the next slice waits for the next
// turn: the list shows progressively, the window keeps answering, and the
// whole build is linear.
#pragma once

#include <QtGlobal>

#include <functional>

class QWidget;

namespace marlix::app {

class SliceColumn;

// Rows per slice.
inline constexpr qsizetype kRowsPerTurn = 500;

// Appends make(i) for every i from 0 to count - 1 to `column` (whose layout
// must be set on a widget), in slices of kRowsPerTurn: the first at once,
// each further one from the event loop. A later slice runs only while the
// column's widget lives and current() is true (no newer fill replaced this
// one). make(i) returns a row without a parent, or one of the column's
// earlier rows taken out of its slice; each is shown with its slice. The
// slice containers are named "RowSlice".
void fillInTurns(SliceColumn* column, qsizetype count, std::function<bool()> current,
                 std::function<QWidget*(qsizetype)> make);

// The rows of a column filled so, in order.
QList<QWidget*> rowsOfSlices(const SliceColumn* column);

}  // namespace marlix::app
