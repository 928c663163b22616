// WireResponse: one reply of the server's framed JSON protocol, as a plain
// value. A reply may carry `error` together with columns and rows; parsing
// keeps all of them and leaves interpreting `error` to the caller.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/result.h"
#include "app/net/result_rows.h"
#include "app/net/wire_error.h"

namespace marlix::app {

struct WireResponse {
  QStringList columns;
  ResultRows rows;
  qint64 rowsAffected = 0;
  std::optional<QString> error;
  // The server refused the request before any of its statements ran
  // ("nothing_ran": true beside the error); false promises nothing.
  bool nothingRan = false;
  // The request failed part-way because its session's database was dropped
  // meanwhile; its connection was replaced. Statements before the failure
  // may have run. Set by the client, not read from the reply.
  bool stoppedByDroppedDatabase = false;

  // Reads one reply body in one pass, without a document of the whole body:
  // the reply then costs about its own size (see ResultRows). Fails with malformedResponse
  // "expected JSON object" when the body is not JSON or not an object, and with "rows is not a list
  // of rows" when `rows` is present but not an array of arrays (cells as text, numbers in decimal,
  // integers exact). Other members of the wrong shape read as absent: `columns` only when every
  // element is a string, `rows_affected` only when integral, `error` only when a string,
  // `nothing_ran` only when true.
  static Result<WireResponse, WireError> parse(const QByteArray& body);

  bool operator==(const WireResponse&) const = default;
};

}  // namespace marlix::app
