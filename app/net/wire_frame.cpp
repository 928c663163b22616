/*
 * Encodes request frames and decodes reply headers of the length-prefixed protocol, with the
 * length as four big-endian bytes either way.
 */
#include "app/net/wire_frame.h"

namespace marlix::app::wire_frame {

QByteArray frame(const QByteArray& body) {
  Q_ASSERT(body.size() <= kMaxRequestBody);
  const auto n = static_cast<quint32>(body.size());
  QByteArray out;
  out.reserve(4 + body.size());
  // Most significant byte first: a 300-byte body gets the header bytes 00 00 01 2C.
  out.append(static_cast<char>(n >> 24));
  out.append(static_cast<char>(n >> 16));
  out.append(static_cast<char>(n >> 8));
  out.append(static_cast<char>(n));
  out.append(body);
  return out;
}

std::optional<quint32> replyLength(const QByteArray& header) {
  // A header shorter than four bytes cannot hold a length, so it gets no value.
  if (header.size() < 4) return std::nullopt;
  quint32 n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(header[i]);
  if (n == 0 || n > kMaxReplyBody) return std::nullopt;
  return n;
}

}  // namespace marlix::app::wire_frame
