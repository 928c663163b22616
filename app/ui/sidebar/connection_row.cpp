/*
 * Builds one sidebar row per connection profile. The row has a clickable label with a server icon,
 * the profile's name and a refresh button, and the label heads a Disclosure. The Disclosure's body
 * is made lazily on first opening and is rebuilt whenever the profile's state signals change.
 * Opening starts a connect through expansionChanged, and rebuildContents then shows a connecting
 * spinner, the connected listing or an error. Refresh presses are counted so the spinning icon
 * runs until the last reply arrives, and each asynchronous callback goes through a QPointer so an
 * answer after the row is gone does nothing.
 */
#include "app/ui/sidebar/connection_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/disclosure.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/sidebar/database_row.h"
#include "app/ui/sidebar/rows_in_turns.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/sidebar/slice_column.h"
#include "app/ui/sidebar/tds_server_badge.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"

namespace marlix::app {

ConnectionRow::ConnectionRow(AppState& state, ConnectionPtr connection, Dialogs& dialogs,
                             QWidget* parent)
    : QWidget(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("ConnectionRow"));
  // Created without a parent and handed to the Disclosure below as its header.
  auto* label = new QWidget;
  auto* row = new QHBoxLayout(label);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  icon_ = new QLabel(label);
  icon_->setFixedSize(14, 14);
  row->addWidget(icon_);
  title_ =
      sidebarElidedText(QString(), Fonts::system(13, QFont::Medium), Theme::marlixText(), label);
  title_->setObjectName(QStringLiteral("ConnectionTitle"));
  // Stretch 1 gives the title all spare width, so it is the part that shortens when the sidebar
  // narrows.
  row->addWidget(title_, 1);
  refreshButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixSubtext(),
                                  QStringLiteral("Refresh schema"), 11, label);
  row->addWidget(refreshButton_);
  connect(refreshButton_, &QToolButton::clicked, this, &ConnectionRow::refresh);
  // About 33 ms per tick (1000/30 in integer division); at 12 degrees a tick, 30 ticks make the
  // full 360-degree turn in about a second.
  spin_.setInterval(1000 / 30);
  connect(&spin_, &QTimer::timeout, this, [this] {
    spinAngle_ = (spinAngle_ + 12) % 360;
    const int size = 11;
    const qreal ratio = devicePixelRatioF();
    // Redrawn each tick at the screen's device pixel ratio and rotated about its centre: the
    // translate pair moves the origin to (5.5, 5.5) logical pixels for the 11-pixel symbol,
    // rotates, then moves back.
    const QPixmap symbol = Icons::pixmap(QStringLiteral("arrow.triangle.2.circlepath"),
                                         Theme::marlixSubtext(), size, ratio);
    QPixmap turned(symbol.size());
    turned.setDevicePixelRatio(ratio);
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(spinAngle_);
    painter.translate(-size / 2.0, -size / 2.0);
    painter.drawPixmap(0, 0, symbol);
    painter.end();
    refreshButton_->setIcon(QIcon(turned));
  });
  label->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(label, &QWidget::customContextMenuRequested, this, [this, label](const QPoint& at) {
    // Built fresh on each request, so its items match the connection state at that moment;
    // WA_DeleteOnClose frees it once it closes.
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(label->mapToGlobal(at));
  });

  // Runs when the disclosure needs its body; until then contents_ stays null and rebuildContents
  // returns at once, so profile signals cost nothing for a row never opened.
  disclosure_ = new Disclosure(label, [this] {
    contents_ = new QWidget;
    contents_->setObjectName(QStringLiteral("ConnectionContents"));
    contentsLayout_ = new QVBoxLayout(contents_);
    contentsLayout_->setContentsMargins(0, 0, 0, 0);
    contentsLayout_->setSpacing(2);
    rebuildContents();
    return contents_;
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(disclosure_);
  // Every open-state change goes to expansionChanged, which starts a connect only on an opening.
  connect(disclosure_, &Disclosure::openChanged, this, &ConnectionRow::expansionChanged);

  Connection* c = connection_.data();
  // These signals only touch the icon, title and refresh button visibility; the next loop rebuilds
  // the body for signals that change what it lists.
  for (auto signal : {&Connection::nameChanged, &Connection::hostChanged, &Connection::portChanged,
                      &Connection::isConnectedChanged})
    connect(c, signal, this, &ConnectionRow::updateLabel);
  for (auto signal : {&Connection::isConnectedChanged, &Connection::serverPortChanged,
                      &Connection::databasesChanged, &Connection::connectionErrorChanged,
                      &Connection::unreachableChanged})
    connect(c, signal, this, &ConnectionRow::rebuildContents);
  // Disconnected from elsewhere (an engine restart, a lost server): the row
  // closes instead of staying open over nothing, so one click connects again.
  connect(c, &Connection::isConnectedChanged, this, [this] {
    // An error keeps the row open so its red message stays visible, and a connect this row started
    // is left to finish; only a plain disconnect collapses it.
    if (!connection_->isConnected() && !isConnecting_ && !connection_->connectionError())
      setExpanded(false);
  });
  updateLabel();
}

bool ConnectionRow::isExpanded() const { return disclosure_->isOpen(); }

void ConnectionRow::setExpanded(bool expanded) { disclosure_->setOpen(expanded); }

void ConnectionRow::expansionChanged(bool open) {
  // Nothing to do when closing, when already connected, or while this row's connect is
  // outstanding, so repeated openings never start a second connect.
  if (!open || connection_->isConnected() || isConnecting_) return;
  // Set before rebuildContents so the body shows the connecting spinner at once.
  isConnecting_ = true;
  rebuildContents();
  // The row may be deleted before the connect answers; the QPointer turns that late callback into
  // a no-op.
  QPointer<ConnectionRow> self(this);
  connection_->connect([self] {
    if (!self) return;
    self->isConnecting_ = false;
    self->rebuildContents();
  });
}

void ConnectionRow::updateLabel() {
  const bool connected = connection_->isConnected();
  icon_->setPixmap(Icons::pixmap(QStringLiteral("server.rack"),
                                 connected ? Theme::marlixCyan() : Theme::marlixSubtext(), 14));
  icon_->setProperty("tint", connected ? Theme::marlixCyan() : Theme::marlixSubtext());
  title_->setFullText(connection_->displayName());
  // A schema refresh needs a live connection, so the button hides while disconnected.
  refreshButton_->setVisible(connected);
}

void ConnectionRow::refresh() {
  // Not de-duplicated: every press asks for its own reload.
  ++refreshes_;
  refreshButton_->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"), Theme::marlixSubtext());
  // Restarts from upright so each refresh begins at the same angle.
  spinAngle_ = 0;
  spin_.start();
  QPointer<ConnectionRow> self(this);
  connection_->refreshSchema([self] {
    if (!self) return;
    // Only the last outstanding reply stops the spin and restores the icon: two presses make
    // refreshes_ 2, the first reply leaves 1 and keeps spinning, the second reaches 0.
    if (--self->refreshes_ == 0) {
      self->spin_.stop();
      self->refreshButton_->setSymbol(QStringLiteral("arrow.clockwise"), Theme::marlixSubtext());
    }
  });
}

void ConnectionRow::disconnectProfile() {
  connection_->disconnect();
  // Collapsed explicitly, because the isConnectedChanged handler leaves the row open when the
  // connection reports an error.
  setExpanded(false);
}

void ConnectionRow::createDatabase() {
  // Parented to the top-level window and window-modal, so it blocks only that window; it deletes
  // itself when closed.
  auto* sheet = new CreateDatabaseSheet(&state_, connection_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void ConnectionRow::deleteProfile() {
  // Disconnects before removing, so the profile does not leave the state with an open connection.
  connection_->disconnect();
  state_.removeConnection(connection_);
}

QMenu* ConnectionRow::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const auto icon = [](const char* symbol) {
    return Icons::get(QString::fromLatin1(symbol), Theme::marlixText(), 14);
  };
  if (connection_->isConnected()) {
    menu->addAction(icon("bolt.slash"), QStringLiteral("Disconnect"), this,
                    &ConnectionRow::disconnectProfile);
    menu->addAction(icon("cylinder.split.1x2"), QStringLiteral("Create Database"), this,
                    &ConnectionRow::createDatabase);
  } else {
    // Connect only opens the row; the open-state change reaches expansionChanged, which starts the
    // connect.
    menu->addAction(icon("bolt"), QStringLiteral("Connect"), this, [this] { setExpanded(true); });
  }
  menu->addSeparator();
  menu->addAction(Icons::get(QStringLiteral("trash"), Theme::marlixRed(), 14),
                  QStringLiteral("Delete Connection"), this, &ConnectionRow::deleteProfile);
  return menu;
}

void ConnectionRow::rebuildContents() {
  if (!contents_) return;
  // Each rebuild gets a new generation number; an earlier turn-by-turn fill compares against it
  // and stops once it is no longer current.
  ++contentsBuild_;
  // Rows may be the sender of what led here (a menu action): they go later.
  while (QLayoutItem* item = contentsLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden now so old rows vanish at once; deleted once control returns to the event loop.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  QWidget* parent = contents_;
  // A failure told in red: a connect's, a listing's, an unreachable server.
  const auto addError = [this, parent](const QString& message, const QString& name) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 4, 0, 4);
    h->setSpacing(4);
    h->addWidget(
        sidebarSymbol(QStringLiteral("exclamationmark.triangle"), Theme::marlixRed(), 11, row), 0,
        Qt::AlignTop);
    QLabel* text = sidebarText(message, Fonts::system(11), Theme::marlixRed(), row);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setWordWrap(true);
    h->addWidget(text, 1);
    contentsLayout_->addWidget(row);
  };
  // While connecting, the body is only this spinner row; nothing else is listed until the connect
  // answers and rebuildContents runs again.
  if (isConnecting_) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("ConnectingRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 2, 0, 2);
    h->setSpacing(6);
    auto* spinner = new Spinner(row);
    spinner->setTint(Theme::marlixCyan());
    spinner->setScale(0.65 * 0.5);
    h->addWidget(spinner);
    QLabel* text =
        sidebarText(QStringLiteral("Connecting…"), Fonts::system(10), Theme::marlixSubtext(), row);
    text->setObjectName(QStringLiteral("ConnectingText"));
    h->addWidget(text, 1);
    contentsLayout_->addWidget(row);
    return;
  }
  if (connection_->isConnected()) {
    // The badge appears only when a server port is known, the status row only when the connection
    // has a network client.
    if (connection_->serverPort())
      contentsLayout_->addWidget(new TDSServerBadge(*connection_->serverPort(), parent));
    if (connection_->networkClient())
      contentsLayout_->addWidget(
          new RemoteEngineStatusRow(&state_, connection_, &dialogs_, parent));
    // Said while connected too; the tree below keeps what it had.
    const std::optional<QString>& unreachable = connection_->unreachable();
    if (unreachable) addError(*unreachable, QStringLiteral("ServerUnreachable"));
    const std::optional<QString>& error = connection_->connectionError();
    // Compared as optionals, so a text reported both as unreachable and as the connection error is
    // shown once, as ServerUnreachable.
    if (error && error != unreachable) addError(*error, QStringLiteral("ConnectionError"));
    auto* create =
        new QPushButton(Icons::get(QStringLiteral("cylinder.split.1x2"), Theme::marlixCyan(), 12),
                        QStringLiteral("Create Database"), parent);
    create->setObjectName(QStringLiteral("CreateDatabaseButton"));
    create->setFont(Fonts::system(11, QFont::Medium));
    create->setAutoDefault(false);
    setTextColor(create, Theme::marlixCyan());
    connect(create, &QPushButton::clicked, this, &ConnectionRow::createDatabase);
    auto* createBox = new QWidget(parent);
    auto* createRow = new QHBoxLayout(createBox);
    createRow->setContentsMargins(4, 2, 0, 2);
    createRow->addWidget(create);
    createRow->addStretch(1);
    contentsLayout_->addWidget(createBox);
    // A snapshot taken now: the row factory below builds from this copy even if the connection's
    // list changes before the last turn; such a change signals databasesChanged, which rebuilds
    // anyway.
    const QList<DatabaseObject> databases = connection_->databases();
    bool anyTable = false;
    // True once any database has at least one table; with no databases at all it stays false and
    // the hint is shown.
    for (const DatabaseObject& d : databases) anyTable = anyTable || !d.tables.isEmpty();
    // A column of their own, filled in turns (a server may list thousands).
    auto* databaseList = new QWidget(parent);
    databaseList->setObjectName(QStringLiteral("DatabaseList"));
    auto* column = new SliceColumn(databaseList);
    column->setSpacing(contentsLayout_->spacing());
    contentsLayout_->addWidget(databaseList);
    const quint64 build = contentsBuild_;
    // The guard lambda lets fillInTurns stop as soon as a newer rebuild has bumped contentsBuild_;
    // rows are created one index at a time from the copied list.
    fillInTurns(
        column, databases.size(), [this, build] { return build == contentsBuild_; },
        [this, databases](qsizetype i) -> QWidget* {
          return new DatabaseRow(state_, databases[i], connection_, dialogs_);
        });
    if (!anyTable) {
      QLabel* hint = sidebarElidedText(QStringLiteral("No tables — run CREATE TABLE"),
                                       Fonts::system(11), Theme::marlixDimtext(), parent);
      hint->setObjectName(QStringLiteral("NoTablesHint"));
      hint->setContentsMargins(12, 4, 0, 4);
      contentsLayout_->addWidget(hint);
    }
    return;
  }
  // Disconnected and not connecting: only a failure, if any, is shown; otherwise the body stays
  // empty.
  if (connection_->connectionError())
    addError(*connection_->connectionError(), QStringLiteral("ConnectionError"));
}

}  // namespace marlix::app
