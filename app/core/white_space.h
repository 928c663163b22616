// The one "trim white space and line breaks" of the application: removes
// from both ends every character with the Unicode White_Space property (tab,
// line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Zero
// width characters such as U+200B are not white space and stay.
#pragma once

#include <QString>
#include <QStringView>

namespace marlix::app {

bool isUnicodeWhiteSpace(char32_t c);

QString trimWhiteSpace(QStringView text);

}  // namespace marlix::app
