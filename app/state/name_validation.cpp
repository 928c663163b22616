/*
 * Applies one ordered rule set to a login, database or object name and returns the message of the
 * first rule it breaks, taken from the message set its wrapper passes in. The rules run in order:
 * empty, then dot names and slashes, then forbidden characters. So "a/b;" reports the invalid
 * message, not the unsupported one.
 */
#include "app/state/name_validation.h"

namespace marlix::app {
namespace {

// Plain Latin-1 literals, converted to QString only when a rule fails.
struct NameMessages {
  const char* required;
  const char* invalid;
  const char* unsupported;
};

std::optional<QString> validateName(const QString& name, const NameMessages& messages) {
  if (name.isEmpty()) return QString::fromLatin1(messages.required);
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return QString::fromLatin1(messages.invalid);
  if (name.contains(u'/') || name.contains(u'\\')) return QString::fromLatin1(messages.invalid);
  for (const QChar c : name) {
    // Checked one character at a time; the first forbidden character found returns at once.
    if (c == u';' || c == u'\'' || c == u'"' || c == u'\n')
      return QString::fromLatin1(messages.unsupported);
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> validateLoginName(const QString& name) {
  return validateName(name, {"Login name is required", "Invalid login name",
                             "Login name contains unsupported characters"});
}

std::optional<QString> validateDatabaseName(const QString& name) {
  return validateName(name, {"Database name is required", "Invalid database name",
                             "Database name contains unsupported characters"});
}

std::optional<QString> validateObjectName(const QString& name) {
  return validateName(name, {"Object name is required", "Invalid object name",
                             "Object name contains unsupported characters"});
}

}  // namespace marlix::app
