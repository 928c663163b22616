// Result<T, E>: the server's result type (common/result.h), with a message
// text as the default error: every fallible operation of the application
// returns one in place of exceptions (and hands one to the callbacks of
// asynchronous ones). Invariant: exactly one of value or error is held.
#pragma once

#include <QString>

#include "common/result.h"

namespace marlix::app {

using marlix::Err;
using marlix::err;

template <class T, class E = QString>
using Result = marlix::Result<T, E>;

}  // namespace marlix::app
