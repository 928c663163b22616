/*
 * Each request is appended to a list the test reads, and its callback is queued. answer() takes
 * the oldest callback and runs it, so replies come in request order and only when the test asks
 * for them.
 */
#include "tests/app/harness/fake_platform.h"

namespace marlix::app::testing {

void FakeDialogs::confirm(const Confirmation& confirmation, std::function<void(bool)> done) {
  confirmations_.append(confirmation);
  pending_.append(std::move(done));
}

void FakeDialogs::alert(const QString& title, const QString& message) {
  alerts_.append({title, message});
}

bool FakeDialogs::answer(bool confirmed) {
  if (pending_.isEmpty()) return false;
  // The callback leaves the queue before it runs, so a callback that opens a new dialog queues
  // that request behind the rest.
  auto done = pending_.takeFirst();
  done(confirmed);
  return true;
}

void FakeFileDialogs::chooseSaveFile(const FileRequest& request, Done done) {
  requests_.append({true, request});
  pending_.append(std::move(done));
}

void FakeFileDialogs::chooseOpenFile(const FileRequest& request, Done done) {
  requests_.append({false, request});
  pending_.append(std::move(done));
}

// std::nullopt is passed through as the Cancel answer.
bool FakeFileDialogs::answer(std::optional<QString> path) {
  if (pending_.isEmpty()) return false;
  auto done = pending_.takeFirst();
  done(std::move(path));
  return true;
}

// Both calls record their argument and return accept, so a test can make the platform refuse.
bool FakeUrlOpener::openUrl(const QUrl& url) {
  opened.append(url);
  return accept;
}

bool FakeUrlOpener::revealFile(const QString& path) {
  revealed.append(path);
  return accept;
}

}  // namespace marlix::app::testing
