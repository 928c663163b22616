// Fakes of the platform interfaces for tests: they record every request and
// leave the answer to the test, which gives it when it likes (answer...),
// so no test ever waits on a modal window.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/platform/dialogs.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/url_opener.h"

namespace marlix::app::testing {

class FakeDialogs final : public Dialogs {
 public:
  struct Alert {
    QString title;
    QString message;
  };

  void confirm(const Confirmation& confirmation, std::function<void(bool)> done) override;
  void alert(const QString& title, const QString& message) override;

  // The confirmations asked so far, oldest first, answered or not.
  const QList<Confirmation>& confirmations() const { return confirmations_; }
  const QList<Alert>& alerts() const { return alerts_; }
  // How many confirmations still wait for an answer.
  int pending() const { return static_cast<int>(pending_.size()); }
  // Answers the oldest unanswered confirmation: true for the action's button.
  // Returns false when none waits.
  bool answer(bool confirmed);

 private:
  QList<Confirmation> confirmations_;
  QList<Alert> alerts_;
  QList<std::function<void(bool)>> pending_;
};

class FakeFileDialogs final : public FileDialogs {
 public:
  struct Request {
    bool save;
    FileRequest request;
  };

  void chooseSaveFile(const FileRequest& request, Done done) override;
  void chooseOpenFile(const FileRequest& request, Done done) override;

  const QList<Request>& requests() const { return requests_; }
  int pending() const { return static_cast<int>(pending_.size()); }
  // Answers the oldest waiting panel with a path, or none for Cancel.
  bool answer(std::optional<QString> path);

 private:
  QList<Request> requests_;
  QList<Done> pending_;
};

class FakeUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override;
  bool revealFile(const QString& path) override;

  QList<QUrl> opened;
  QStringList revealed;
  bool accept = true;  // what both calls return
};

}  // namespace marlix::app::testing
