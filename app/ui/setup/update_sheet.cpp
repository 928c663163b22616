/*
 * Shows the update manager's state in a fixed-size dialog and forwards each footer button to one
 * manager operation. refresh() is the single place that writes the labels, icon and enabled
 * states; it is connected to four manager change signals and to the account sheet's
 * accountChanged, so the view follows the manager without keeping copies of its own. Showing the
 * dialog may start a check, and the account sheet opens as a child, at most one at a time and only
 * while no check or download runs. The manager is held through a guarded pointer, so every handler
 * first checks that it is still there.
 */
#include "app/ui/setup/update_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/services/update_manager.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/setup/update_account_sheet.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

using Kind = UpdateManager::CheckState::Kind;

// Small dim semibold caption above a group of version lines.
QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(Fonts::system(10, QFont::DemiBold));
  setTextColor(label, Theme::marlixDimtext());
  return label;
}

// Monospaced, selectable line, so version strings line up and can be copied.
QLabel* detailLine(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(Fonts::monospaced(12));
  setTextColor(label, Theme::marlixSubtext());
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// For example versionLine("Version ", "2.1", 37) gives "Version 2.1 build 37".
QString versionLine(const QString& prefix, const QString& version, qint64 build) {
  return prefix + version + QStringLiteral(" build ") + QString::number(build);
}

}  // namespace

UpdateSheet::UpdateSheet(UpdateManager* updater, QWidget* parent)
    : QDialog(parent), updater_(updater) {
  setObjectName(QStringLiteral("UpdateSheet"));
  setWindowTitle(QStringLiteral("MarlixSQL Updates"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetFixedSize);

  // Only the header's bar is kept: its subtitle never changes.
  column->addWidget(makeSheetHeader(kWidth, QStringLiteral("arrow.triangle.2.circlepath.circle"),
                                    28, 12, QMargins(20, 20, 20, 20),
                                    QStringLiteral("MarlixSQL Updates"),
                                    QStringLiteral("Developer-preview channel"), this)
                        .bar);
  column->addWidget(new MarlixDivider(this));

  auto* content = new QWidget(this);
  auto* blocks = new QVBoxLayout(content);
  blocks->setContentsMargins(20, 20, 20, 20);
  blocks->setSpacing(14);

  // The spinner and the icon share the leading slot; refresh() shows exactly one of them.
  auto* status = new QHBoxLayout;
  status->setSpacing(10);
  spinner_ = new Spinner(content);
  spinner_->setScale(0.7);
  spinner_->setTint(Theme::marlixCyan());
  statusIcon_ = new QLabel(content);
  statusIcon_->setObjectName(QStringLiteral("UpdateStatusIcon"));
  statusText_ = new QLabel(content);
  statusText_->setObjectName(QStringLiteral("UpdateStatusText"));
  statusText_->setFont(Fonts::system(13));
  statusText_->setWordWrap(true);
  statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(statusText_, Theme::marlixText());
  status->addWidget(spinner_, 0, Qt::AlignVCenter);
  status->addWidget(statusIcon_, 0, Qt::AlignVCenter);
  status->addWidget(statusText_, 1, Qt::AlignVCenter);
  blocks->addLayout(status);

  auto* installed = new QVBoxLayout;
  installed->setSpacing(6);
  installed->addWidget(heading(QStringLiteral("Installed"), content));
  installedApp_ = detailLine(content);
  installedApp_->setObjectName(QStringLiteral("InstalledApp"));
  installedServer_ = detailLine(content);
  installedServer_->setObjectName(QStringLiteral("InstalledServer"));
  installed->addWidget(installedApp_);
  installed->addWidget(installedServer_);
  blocks->addLayout(installed);

  // The Latest group is a widget rather than a layout, so refresh() can hide it whole when there
  // is no release record.
  latestBlock_ = new QWidget(content);
  latestBlock_->setObjectName(QStringLiteral("LatestBlock"));
  auto* latest = new QVBoxLayout(latestBlock_);
  latest->setContentsMargins(0, 0, 0, 0);
  latest->setSpacing(6);
  latest->addWidget(heading(QStringLiteral("Latest"), latestBlock_));
  latestApp_ = detailLine(latestBlock_);
  latestApp_->setObjectName(QStringLiteral("LatestApp"));
  latestServer_ = detailLine(latestBlock_);
  latestServer_->setObjectName(QStringLiteral("LatestServer"));
  latestMinimum_ = detailLine(latestBlock_);
  latestMinimum_->setObjectName(QStringLiteral("LatestMinimum"));
  latest->addWidget(latestApp_);
  latest->addWidget(latestServer_);
  latest->addWidget(latestMinimum_);
  blocks->addWidget(latestBlock_);
  column->addWidget(content);
  column->addWidget(new MarlixDivider(this));

  QHBoxLayout* footer = nullptr;
  column->addWidget(makeSurfaceBar(QMargins(20, 20, 20, 20), 10, &footer, this));
  auto* close = makeTextButton(QStringLiteral("Close"), Theme::marlixSubtext(), this);
  accountButton_ = makeTextButton(QStringLiteral("Update Account"), Theme::marlixText(), this);
  accountButton_->setObjectName(QStringLiteral("UpdateAccountButton"));
  checkAgainButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixText(),
                                     QStringLiteral("Check Again"), 14, this);
  releaseNotesButton_ = makeTextButton(QStringLiteral("Release Notes"), Theme::marlixText(), this);
  appUpdateButton_ =
      makeTextButton(QStringLiteral("Check for App Update"), Theme::marlixCyan(), this);
  serverButton_ =
      makeTextButton(QStringLiteral("Install/Update Server"), Theme::marlixText(), this);
  updateAllButton_ =
      makeTextButton(QStringLiteral("Update App & Server"), Theme::marlixCyan(), this);
  footer->addWidget(close);
  footer->addStretch(1);
  footer->addWidget(accountButton_);
  footer->addWidget(checkAgainButton_);
  footer->addWidget(releaseNotesButton_);
  footer->addWidget(appUpdateButton_);
  footer->addWidget(serverButton_);
  footer->addWidget(updateAllButton_);

  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(accountButton_, &QPushButton::clicked, this, &UpdateSheet::showUpdateAccount);
  connect(checkAgainButton_, &QToolButton::clicked, this, [this] {
    if (updater_) updater_->checkForUpdates();
  });
  connect(releaseNotesButton_, &QPushButton::clicked, this, [this] {
    if (updater_) updater_->openReleaseNotes();
  });
  // The app update goes through the manager's updater controller; nothing happens when there is
  // none.
  connect(appUpdateButton_, &QPushButton::clicked, this, [this] {
    if (updater_ && updater_->updaterController())
      updater_->updaterController()->checkForUpdatesUserInitiated();
  });
  connect(serverButton_, &QPushButton::clicked, this, [this] {
    if (updater_) updater_->openServerPackage();
  });
  connect(updateAllButton_, &QPushButton::clicked, this, [this] {
    if (updater_) updater_->installAvailableUpdates();
  });
  if (updater_) {
    // All four signals share one signature, which lets them sit in one list; a change in any of
    // them redraws the whole sheet.
    for (auto signal :
         {&UpdateManager::stateChanged, &UpdateManager::latestChanged,
          &UpdateManager::installedServerVersionChanged, &UpdateManager::updateUsernameChanged})
      connect(updater_, signal, this, &UpdateSheet::refresh);
  }
  // Fills the labels at once, so the sheet shows the manager's values before any signal arrives.
  refresh();
}

bool UpdateSheet::isBusy() const {
  // Without a manager nothing can be running.
  if (!updater_) return false;
  const Kind kind = updater_->state().kind;
  // Only these two kinds count; failed, current, available and idle leave the buttons usable.
  return kind == Kind::checking || kind == Kind::downloading;
}

QColor UpdateSheet::statusColor() const {
  // A missing manager is treated as idle and gets the neutral colour, as do checking, downloading
  // and every kind not listed.
  switch (updater_ ? updater_->state().kind : Kind::idle) {
    case Kind::failed:
      return Theme::marlixRed();
    case Kind::current:
      return Theme::systemGreen();
    case Kind::available:
      return Theme::marlixCyan();
    default:
      return Theme::marlixSubtext();
  }
}

void UpdateSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows, such as a restore by the window system, start nothing.
  if (event->spontaneous() || !updater_) return;
  // A sheet opened again shows the last result until the user asks again.
  if (updater_->state().kind == Kind::idle) updater_->checkForUpdates();
}

void UpdateSheet::showUpdateAccount() {
  // Only one account sheet exists at a time, and it stays closed while a check or download runs,
  // since it can start a test and a check of its own.
  if (accountSheet_ || !updater_ || isBusy()) return;
  accountSheet_ = new UpdateAccountSheet(updater_, this);
  // The sheet is deleted when closed; the finished handler below clears the pointer and announces
  // the change.
  accountSheet_->setAttribute(Qt::WA_DeleteOnClose);
  // Saving or clearing in the account sheet redraws the account button at once.
  connect(accountSheet_, &UpdateAccountSheet::accountChanged, this, &UpdateSheet::refresh);
  connect(accountSheet_, &QDialog::finished, this, [this] {
    accountSheet_ = nullptr;
    emit showingUpdateAccountChanged();
  });
  // open() shows it window-modal and returns at once, so this sheet keeps reacting to the manager
  // while it is up.
  accountSheet_->open();
  // showingUpdateAccount() already answers true when this signal fires.
  emit showingUpdateAccountChanged();
}

void UpdateSheet::refresh() {
  // With the manager gone, the widgets keep what they last showed.
  if (!updater_) return;
  const UpdateManager& u = *updater_;
  const Kind kind = u.state().kind;
  const bool busy = isBusy();

  spinner_->setVisible(busy);
  statusIcon_->setVisible(!busy);
  // The pixmap is rebuilt only when the icon is visible; while busy the spinner stands in its
  // place.
  if (!busy) {
    // Example: a failed check gives "xmark.octagon.fill" painted in marlixRed by statusColor();
    // kinds without a symbol of their own keep "info.circle".
    QString symbol = QStringLiteral("info.circle");
    if (kind == Kind::failed) symbol = QStringLiteral("xmark.octagon.fill");
    if (kind == Kind::current) symbol = QStringLiteral("checkmark.circle.fill");
    if (kind == Kind::available) symbol = QStringLiteral("arrow.down.circle.fill");
    statusIcon_->setPixmap(Icons::pixmap(symbol, statusColor(), 16));
    // The symbol name doubles as the accessible name, as in the sheet header.
    statusIcon_->setAccessibleName(symbol);
  }
  statusText_->setText(u.statusText());

  installedApp_->setText(
      versionLine(QStringLiteral("Version "), u.currentVersion(), u.currentBuild()));
  // A missing server version reads "Server package not installed" rather than an empty line.
  const auto& server = u.installedServerVersion();
  installedServer_->setText(
      server ? versionLine(QStringLiteral("Server "), server->version, server->build)
             : QStringLiteral("Server package not installed"));

  const auto& latest = u.latest();
  // Hidden while no release record exists; its labels then keep their last texts unseen.
  latestBlock_->setVisible(latest.has_value());
  if (latest) {
    latestApp_->setText(
        versionLine(QStringLiteral("App "), latest->appVersion(), latest->appBuild()));
    latestServer_->setText(
        versionLine(QStringLiteral("Server "), latest->serverVersion(), latest->serverBuild()));
    latestMinimum_->setText(QStringLiteral("Minimum OS ") + latest->minimumMacOS);
  }

  // The account button's icon and tooltip follow hasUpdateCredentials, which the account sheet
  // changes.
  const bool signedIn = u.hasUpdateCredentials();
  accountButton_->setIcon(Icons::get(signedIn
                                         ? QStringLiteral("person.crop.circle.fill.badge.checkmark")
                                         : QStringLiteral("person.crop.circle.badge.plus"),
                                     Theme::marlixText(), 14));
  accountButton_->setToolTip(signedIn ? QStringLiteral("Signed in as ") + u.updateUsername()
                                      : QStringLiteral("No update account configured"));
  accountButton_->setEnabled(!busy);
  checkAgainButton_->setEnabled(!busy);
  // Release notes and the server package need a release record to point at.
  releaseNotesButton_->setEnabled(latest && !busy);
  appUpdateButton_->setEnabled(!busy);
  serverButton_->setEnabled(latest && !busy);
  updateAllButton_->setEnabled(!busy);
}

}  // namespace marlix::app
