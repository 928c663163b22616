// The name validators every login, database and object operation applies
// before it sends anything: one rule, three message sets. Pure functions;
// the name is judged exactly as passed (nothing trimmed). Square brackets
// pass because the statements quote names in brackets with "]" doubled.
#pragma once

#include <optional>

#include <QString>

namespace marlix::app {

// Each returns no message when the name is acceptable, otherwise the first
// failing rule's message: empty -> "... is required"; "." or ".." or a "/"
// or "\" -> "Invalid ..."; ";", "'", '"' or a line feed -> "... contains
// unsupported characters".
std::optional<QString> validateLoginName(const QString& name);
std::optional<QString> validateDatabaseName(const QString& name);
std::optional<QString> validateObjectName(const QString& name);

}  // namespace marlix::app
