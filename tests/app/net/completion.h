// Completion<T>: the context object and callback a test hands to one
// asynchronous operation of the client, and a bounded wait for its result.
// Counts calls, so a test sees a callback that runs twice or never.
#pragma once

#include <QObject>
#include <optional>

#include "app/net/network_layer.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app::testing {

template <class T>
class Completion {
 public:
  QObject* context() { return &context_; }

  NetworkLayer::Callback<T> callback() {
    return [this](Result<T, NetError> r) {
      ++calls_;
      result_.emplace(std::move(r));
    };
  }

  bool done() const { return result_.has_value(); }
  int calls() const { return calls_; }

  // The result, or a stand-in error naming the missing completion.
  Result<T, NetError> wait() {
    if (!runUntil([this] { return done(); }))
      return err(NetError(
          TransportError{QAbstractSocket::UnknownSocketError, QStringLiteral("no completion")}));
    return *result_;
  }

 private:
  QObject context_;
  std::optional<Result<T, NetError>> result_;
  int calls_ = 0;
};

}  // namespace marlix::app::testing
