// BuildInfo: what the program knows about itself: its version and build
// number, its folder and the server program it carries. AppBuildInfo reads
// them from the build and the running program; tests give their own.
#pragma once

#include <QString>
#include <optional>

namespace marlix::app {

class BuildInfo {
 public:
  virtual ~BuildInfo() = default;
  virtual QString version() const = 0;
  virtual QString build() const = 0;
  // The folder holding the running program.
  virtual QString programFolder() const = 0;
  // The MarlixSQL_Server program beside this one, when it is there and executable.
  virtual std::optional<QString> bundledServerPath() const = 0;
};

// The running program's values (needs a QCoreApplication for its folder).
class AppBuildInfo final : public BuildInfo {
 public:
  // `programFolder`: where to look instead of the running program's folder.
  explicit AppBuildInfo(QString programFolder = QString()) : folder_(std::move(programFolder)) {}
  QString version() const override;
  QString build() const override;
  QString programFolder() const override;
  std::optional<QString> bundledServerPath() const override;

 private:
  QString folder_;
};

// Values set by hand, for tests.
class FixedBuildInfo final : public BuildInfo {
 public:
  QString versionText = QStringLiteral("1.0.0");
  QString buildText = QStringLiteral("1");
  QString folder;
  std::optional<QString> serverPath;

  QString version() const override { return versionText; }
  QString build() const override { return buildText; }
  QString programFolder() const override { return folder; }
  std::optional<QString> bundledServerPath() const override { return serverPath; }
};

}  // namespace marlix::app
