// UpdateSheet: the installed and the offered versions of the application and
// the server, the state of the last check, and every update action. It holds
// no update logic: it shows the UpdateManager's observable fields and calls
// its operations, and redraws on each of its change signals.
//
// Invariants: while the manager is busy (checking or downloading) the
// spinner replaces the state icon and every footer button but "Close" is
// disabled; "Release Notes" and "Install/Update Server" also need a release
// record. Each showing starts one check when the manager is idle, none
// otherwise.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;
class QWidget;

namespace marlix::app {

class IconButton;
class Spinner;
class UpdateAccountSheet;
class UpdateManager;

class UpdateSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 520;

  // `updater` is not owned; the sheet shows nothing new once it is gone.
  explicit UpdateSheet(UpdateManager* updater, QWidget* parent = nullptr);

  bool isBusy() const;
  // The state icon's colour.
  QColor statusColor() const;
  bool showingUpdateAccount() const { return accountSheet_ != nullptr; }
  // The account sheet while it is shown, else nullptr.
  UpdateAccountSheet* accountSheet() const { return accountSheet_; }
  // Presents the account sheet (the "Update Account" button).
  void showUpdateAccount();

 signals:
  void showingUpdateAccountChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  QPointer<UpdateManager> updater_;
  QPointer<UpdateAccountSheet> accountSheet_;

  Spinner* spinner_;
  QLabel* statusIcon_;
  QLabel* statusText_;
  QLabel* installedApp_;
  QLabel* installedServer_;
  QWidget* latestBlock_;
  QLabel* latestApp_;
  QLabel* latestServer_;
  QLabel* latestMinimum_;
  QPushButton* accountButton_;
  IconButton* checkAgainButton_;
  QPushButton* releaseNotesButton_;
  QPushButton* appUpdateButton_;
  QPushButton* serverButton_;
  QPushButton* updateAllButton_;
};

}  // namespace marlix::app
