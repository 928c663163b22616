// The texts of a history row in the sidebar: the first meaningful line of
// the SQL, how long ago the query ran and how long it took. Pure; the time
// comes from a Clock so that it can be set.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include "app/core/clock.h"
#include "app/state/history_entry.h"

namespace marlix::app {

// The first line of `sql` with more than spaces and tabs, as it stands
// (indentation kept), cut to 60 user-perceived characters and "…" when
// longer; "" when there is none. Lines end at LF, VT, FF, CR, NEL, U+2028
// and U+2029.
QString historySqlSnippet(QStringView sql);
// The snippet of an entry's text past the database line the application put
// in front, so that rows of one database read apart.
QString historySqlSnippet(const HistoryEntry& entry);

// The row's tooltip: the user's own SQL (its first 2000 characters) and,
// when the tab's database had a say, a last line "Database: shop" (or
// "Database: Default"), where a recalled entry runs.
QString historyToolTip(const HistoryEntry& entry);

// "just now" below 5 seconds (and for a time in the future), then "42s ago",
// "5m ago", "3h ago", "2d ago": whole units, rounded down, from the
// seconds between `timestamp` and the clock's now, truncated toward zero.
QString historyRelativeTime(const QDateTime& timestamp, const Clock& clock);

// The execution time in whole milliseconds: "12ms".
QString historyExecutionTime(double seconds);

}  // namespace marlix::app
