// The desktop's implementations of the platform interfaces: window-modal
// message boxes and file panels over the given window (opened with open(),
// never exec(), so the event loop keeps running), and QDesktopServices.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/platform/dialogs.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/url_opener.h"

namespace marlix::app {

class WidgetDialogs final : public Dialogs {
 public:
  explicit WidgetDialogs(QWidget* window) : window_(window) {}
  void confirm(const Confirmation& confirmation, std::function<void(bool)> done) override;
  void alert(const QString& title, const QString& message) override;

 private:
  QPointer<QWidget> window_;
};

class WidgetFileDialogs final : public FileDialogs {
 public:
  explicit WidgetFileDialogs(QWidget* window) : window_(window) {}
  void chooseSaveFile(const FileRequest& request, Done done) override;
  void chooseOpenFile(const FileRequest& request, Done done) override;

 private:
  QPointer<QWidget> window_;
};

class DesktopUrlOpener final : public UrlOpener {
 public:
  bool openUrl(const QUrl& url) override;
  bool revealFile(const QString& path) override;
};

}  // namespace marlix::app
