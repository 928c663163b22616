// UrlOpener: hands a web address or a file to the desktop. Both return
// whether the desktop accepted the request.
#pragma once

#include <QString>
#include <QUrl>

namespace marlix::app {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool openUrl(const QUrl& url) = 0;
  // Shows the folder that holds `path` in the file manager.
  virtual bool revealFile(const QString& path) = 0;
};

}  // namespace marlix::app
