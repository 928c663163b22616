// Frames of the server's JSON protocol: a 4-byte big-endian length, then that
// many bytes of one JSON value. Stateless.
#pragma once

#include <optional>

#include <QByteArray>
#include <QtGlobal>

namespace marlix::app::wire_frame {

// The largest reply body the client accepts: a length with any of the top
// four bits set is no reply of this protocol.
inline constexpr quint32 kMaxReplyBody = (1u << 28) - 1;

// The largest request body the server reads; a larger one would only make it
// close the connection, so the client refuses it before sending.
inline constexpr qint64 kMaxRequestBody = qint64(1) << 28;

// The length field and the body. `body` must be at most kMaxRequestBody bytes.
QByteArray frame(const QByteArray& body);

// The body length a 4-byte reply header announces, or none when the header is
// short or the length is 0 or above kMaxReplyBody.
std::optional<quint32> replyLength(const QByteArray& header);

}  // namespace marlix::app::wire_frame
