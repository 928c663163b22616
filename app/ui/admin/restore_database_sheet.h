// RestoreDatabaseSheet: picks a SQL backup file, names the target database
// and chooses whether its tables are dropped first, then hands these to the
// state's restore (which validates the name and reports in a tab and the
// status line). Closes on Cancel and after every submit with a file. When
// the drop option would drop tables the target holds, the user is asked
// first (naming the database and the count); their Cancel sends nothing and
// keeps the sheet open.
//
// One submit path: Return in the target field submits whenever a file is
// chosen (a blank name is the operation's to refuse); Return elsewhere and
// "Restore" only while a file is chosen and the trimmed name is non-empty.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <optional>

#include "app/net/connection.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace marlix::app {

class AppState;
class Dialogs;
class ElidedLabel;
class FileDialogs;

class RestoreDatabaseSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;

  // `state`, `fileDialogs` and `dialogs` are not owned. The target starts
  // as `defaultDatabaseName`, with no file and the drop option on.
  RestoreDatabaseSheet(AppState* state, FileDialogs* fileDialogs, Dialogs* dialogs,
                       QSharedPointer<Connection> connection, const QString& defaultDatabaseName,
                       QWidget* parent = nullptr);

  // How many tables the restore into `target` would drop first: those the
  // profile lists for it when `dropExisting`, else none.
  static qsizetype tablesDropped(const Connection& connection, const QString& target,
                                 bool dropExisting);

  const std::optional<QString>& selectedFile() const { return selectedFile_; }
  QLineEdit* nameField() const { return name_; }
  QCheckBox* replaceBox() const { return replace_; }
  QPushButton* restoreButton() const { return restore_; }
  ElidedLabel* fileLabel() const { return file_; }

  // The open panel; a cancelled one keeps the earlier choice.
  void chooseBackupFile();
  void submit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void restore();

  QPointer<AppState> state_;
  FileDialogs* fileDialogs_;
  Dialogs* dialogs_;
  QSharedPointer<Connection> connection_;
  std::optional<QString> selectedFile_;
  ElidedLabel* file_;
  QLineEdit* name_;
  QCheckBox* replace_;
  QPushButton* restore_;
};

}  // namespace marlix::app
