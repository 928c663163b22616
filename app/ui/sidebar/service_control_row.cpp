/*
 * Shows and drives the local ServerManager. The constructor builds a title line (status dot,
 * elided title, system or user badge, refresh button), a status paragraph, a retry note and the
 * start/stop and restart buttons. It then connects five of the manager's change signals to redraw
 * and calls it once. redraw reads every value from the manager afresh, so the order of those
 * signals does not matter. Button clicks only call the manager and leave the display to the
 * signals that follow.
 */
#include "app/ui/sidebar/service_control_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/services/server_manager.h"
#include "app/ui/elided_label.h"
#include "app/ui/elided_paragraph.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

ServiceControlRow::ServiceControlRow(ServerManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
  setObjectName(QStringLiteral("ServiceControlRow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(10);

  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  dot_ = new QLabel(this);
  dot_->setObjectName(QStringLiteral("ServiceDot"));
  // Fixed at 8 by 8 to match the 8-pixel pixmap redraw sets.
  dot_->setFixedSize(8, 8);
  title->addWidget(dot_);
  // At the sidebar's narrowest the title gives way with "…"; the badge
  // stays whole.
  QLabel* name = sidebarElidedText(QStringLiteral("Local Service"),
                                   Fonts::system(11, QFont::DemiBold), Theme::marlixText(), this);
  name->setObjectName(QStringLiteral("ServiceTitle"));
  title->addWidget(name);
  badge_ = sidebarText(QString(), Fonts::system(9, QFont::DemiBold), Theme::marlixDimtext(), this);
  badge_->setObjectName(QStringLiteral("ServiceBadge"));
  title->addWidget(badge_);
  title->addStretch(1);
  refresh_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixSubtext(),
                            QStringLiteral("Refresh service status"), 11, this);
  // Only asks the manager; the row changes when the manager's signals fire.
  connect(refresh_, &QToolButton::clicked, this, [this] { manager_.refreshStatus(); });
  title->addWidget(refresh_);
  column->addLayout(title);

  // A server's failure takes three lines at the sidebar's narrowest: the
  // row grows to them, and a longer text ends with "…" (whole in its tip).
  status_ = sidebarParagraph(4, Fonts::system(10), Theme::marlixSubtext(), this);
  status_->setObjectName(QStringLiteral("ServiceStatus"));
  column->addWidget(status_);
  retrying_ = sidebarParagraph(2, Fonts::system(10), Theme::marlixDimtext(), this);
  retrying_->setObjectName(QStringLiteral("ServiceRetrying"));
  // The text never changes; redraw only shows or hides it.
  retrying_->setFullText(QStringLiteral("The service keeps trying to start."));
  column->addWidget(retrying_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  startStop_ = new QPushButton(this);
  startStop_->setObjectName(QStringLiteral("StartStopButton"));
  // Not auto-default, so Enter in an enclosing dialog does not press it.
  startStop_->setAutoDefault(false);
  startStop_->setFont(Fonts::system(11));
  connect(startStop_, &QPushButton::clicked, this, &ServiceControlRow::startOrStop);
  buttons->addWidget(startStop_);
  restart_ = new IconButton(QStringLiteral("arrow.triangle.2.circlepath"), Theme::marlixCyan(),
                            QStringLiteral("Restart service"), 12, this);
  connect(restart_, &QToolButton::clicked, this, &ServiceControlRow::restart);
  buttons->addWidget(restart_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // Any of these signals leads to a full redraw.
  for (auto signal : {&ServerManager::isInstalledChanged, &ServerManager::isRunningChanged,
                      &ServerManager::isSystemDaemonChanged, &ServerManager::statusMessageChanged,
                      &ServerManager::startFailureChanged})
    connect(&manager_, signal, this, &ServiceControlRow::redraw);
  redraw();
}

void ServiceControlRow::startOrStop() {
  // The action is chosen from isRunning at click time, not from the button's label.
  if (manager_.isRunning())
    manager_.stop();
  else
    manager_.start();
}

void ServiceControlRow::restart() { manager_.restart(); }

void ServiceControlRow::redraw() {
  const bool running = manager_.isRunning();
  const bool system = manager_.isSystemDaemon();
  const QColor dot = running ? Theme::systemGreen() : Theme::marlixRed();
  dot_->setPixmap(Icons::pixmap(QStringLiteral("circle.fill"), dot, 8));
  dot_->setProperty("tint", dot);

  badge_->setText(system ? QStringLiteral("system") : QStringLiteral("user"));
  QColor back = Theme::marlixCyan();
  // Alpha 0.12 for a system daemon, 0.04 for a user one; HexArgb keeps that alpha in the style
  // sheet, which a plain name() would drop.
  back.setAlphaF(system ? 0.12 : 0.04);
  const QColor text = system ? Theme::marlixCyan() : Theme::marlixDimtext();
  badge_->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 5px; }")
          .arg(text.name(), back.name(QColor::HexArgb)));
  // Whole at every sidebar width: the title gives way instead.
  badge_->ensurePolished();
  badge_->setFixedWidth(badge_->sizeHint().width());

  status_->setFullText(manager_.statusMessage());
  // A failed start in the error colour, as the dot; any other status in
  // the row's usual one.
  QPalette statusPalette = status_->palette();
  // A set startFailure turns the status text red; otherwise it uses the subtext colour.
  statusPalette.setColor(QPalette::WindowText,
                         manager_.startFailure() ? Theme::marlixRed() : Theme::marlixSubtext());
  status_->setPalette(statusPalette);
  // A loaded agent whose server failed is started again by the launcher
  // until it is stopped; the row says so instead of looking settled.
  retrying_->setVisible(manager_.startFailure().has_value());

  const QColor tint = running ? Theme::marlixRed() : Theme::marlixCyan();
  startStop_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
  startStop_->setIcon(
      Icons::get(running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"), tint, 11));
  setTextColor(startStop_, tint);
  // Restart needs an installed service; Start and Stop stay enabled in every state.
  restart_->setEnabled(manager_.isInstalled());
}

}  // namespace marlix::app
