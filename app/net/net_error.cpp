/*
 * Returns the held error's text: the WireError's own, otherwise the transport's.
 */
#include "app/net/net_error.h"

namespace marlix::app {

QString NetError::text() const {
  if (const WireError* e = wireError()) return e->text();
  return transportError()->text;
}

}  // namespace marlix::app
