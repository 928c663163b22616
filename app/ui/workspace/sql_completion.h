// Word completion of the SQL editor as pure functions: which word before the
// caret is being completed, the suggestions for it, and the schema names the
// connected servers offer.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "app/net/database_object.h"

namespace marlix::app {

// The 90 fixed upper-case SQL words, in their fixed order.
const QStringList& completionWords();

// Where the word that ends at `caret` starts: the word is the run of letters
// (with their combining marks), decimal digits and "_" right before the caret;
// `caret` itself when there is none.
qsizetype completionWordStart(QStringView text, qsizetype caret);

// The suggestions for `partialWord`: nothing for an empty word; otherwise
// every one of the fixed words and then of `identifiers` whose lower-cased
// form starts with the lower-cased word, exact duplicates removed (letter
// case counts), sorted by Unicode scalar values (so U+10000 and above sort
// after U+E000 to U+FFFF, unlike a comparison of UTF-16 units).
QStringList sqlCompletions(QStringView partialWord, const QStringList& identifiers);

// What one profile contributes to completion.
struct ProfileSchema {
  bool isConnected = false;
  QList<DatabaseObject> databases;
};

// For every connected profile in order, every database in order: each table
// name followed by its column names. No database names; duplicates stay.
QStringList schemaIdentifiers(const QList<ProfileSchema>& profiles);

}  // namespace marlix::app
