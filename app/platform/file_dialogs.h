// FileDialogs: the save and open panels. Every call returns at once; the
// chosen path, or none when the user cancelled, arrives through the callback.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace marlix::app {

struct FileRequest {
  QString title;
  QString suggestedName;  // save panels: the proposed file name
  QStringList suffixes;   // the file types offered, without dots: "sql", "csv"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  using Done = std::function<void(std::optional<QString> path)>;
  virtual void chooseSaveFile(const FileRequest& request, Done done) = 0;
  virtual void chooseOpenFile(const FileRequest& request, Done done) = 0;
};

}  // namespace marlix::app
