// EngineClient: the stand-in for an in-process engine this application does
// not contain. It has one setting and no operations; every path that would
// need it fails with EngineError::notLinked, the only kind ever raised.
#pragma once

#include <QString>

namespace marlix::app {

class EngineClient {
 public:
  class EngineError {
   public:
    enum class Kind {
      connectionFailed,
      executionFailed,
      malformedResult,
      serverFailed,
      notConnected,
      notLinked
    };

    static EngineError connectionFailed(QString host, quint16 port) {
      return EngineError(Kind::connectionFailed, std::move(host), port);
    }
    static EngineError executionFailed(QString message) {
      return EngineError(Kind::executionFailed, std::move(message));
    }
    static EngineError malformedResult(QString message) {
      return EngineError(Kind::malformedResult, std::move(message));
    }
    static EngineError serverFailed(QString message) {
      return EngineError(Kind::serverFailed, std::move(message));
    }
    static EngineError notConnected() { return EngineError(Kind::notConnected); }
    static EngineError notLinked() { return EngineError(Kind::notLinked); }

    Kind kind() const { return kind_; }
    // The fixed user-facing text of the kind.
    QString text() const;

    bool operator==(const EngineError&) const = default;

   private:
    explicit EngineError(Kind kind, QString payload = {}, quint16 port = 0)
        : kind_(kind), payload_(std::move(payload)), port_(port) {}

    Kind kind_;
    QString payload_;  // host or message
    quint16 port_;
  };

  int cellBufSize = 4096;
};

}  // namespace marlix::app
