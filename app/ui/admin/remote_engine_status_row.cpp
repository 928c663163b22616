/*
 * Builds a sidebar panel for a remote engine: a header with the engine's state, seven caption and
 * value lines, and a row of four actions. The constructor lays all of this out, connects six
 * change signals of the shared Connection to refresh(), and calls refresh() once so the panel is
 * filled before any signal arrives. refresh() rebuilds every shown value from the connection each
 * time, with no record of what changed. The status map gives the values, and the profile's host,
 * port, port plus one and database list act as fallbacks. The actions go through AppState and
 * Dialogs. detailView_ and confirmingRestart_ keep a second press from opening a second view or
 * prompt.
 */
#include "app/ui/admin/remote_engine_status_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/ui/action_button.h"
#include "app/ui/admin/detail_parts.h"
#include "app/ui/admin/engine_status_text.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/elided_label.h"
#include "app/ui/flow_layout.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

RemoteEngineStatusRow::RemoteEngineStatusRow(AppState* state, QSharedPointer<Connection> connection,
                                             Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("RemoteEngineStatusRow"));
  // 4 by 2 around the panel, 10 by 7 inside it.
  auto* column = new QVBoxLayout(this);
  // 14 = 4 + 10 and 9 = 2 + 7: paintEvent insets the rounded panel by 4 and 2, so the content sits
  // 10 and 7 inside its painted edge.
  column->setContentsMargins(14, 9, 14, 9);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(5);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap(QStringLiteral("network"), Theme::marlixCyan(), 10));
  // The title gives way to the state at the narrowest sidebar.
  auto* title = new ElidedLabel(QStringLiteral("Remote Engine"), Qt::ElideRight, this);
  title->setObjectName(QStringLiteral("EngineTitle"));
  // A Preferred horizontal policy lets the title shrink below its text width and elide, instead of
  // pushing the state label out.
  title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  title->setFont(Fonts::system(10, QFont::DemiBold));
  setTextColor(title, Theme::marlixText());
  stateLabel_ = new QLabel(this);
  stateLabel_->setObjectName(QStringLiteral("EngineState"));
  stateLabel_->setFont(Fonts::system(9, QFont::DemiBold));
  header->addWidget(icon);
  header->addWidget(title);
  // The stretch keeps the state label against the right edge whatever the title's width.
  header->addStretch(1);
  header->addWidget(stateLabel_);
  column->addLayout(header);

  // A throwaway out-parameter: only the Data and Uptime rows are hidden later, so only their row
  // widgets are kept.
  QWidget* line = nullptr;
  // addLine appends to this widget's layout, so the lines appear in call order under the header;
  // it needs the column set as the layout first.
  host_ = addLine(QStringLiteral("Host"), &line);
  tds_ = addLine(QStringLiteral("TDS"), &line);
  wire_ = addLine(QStringLiteral("Wire"), &line);
  databases_ = addLine(QStringLiteral("Databases"), &line);
  version_ = addLine(QStringLiteral("Version"), &line);
  data_ = addLine(QStringLiteral("Data"), &dataLine_);
  uptime_ = addLine(QStringLiteral("Uptime"), &uptimeLine_);

  actions_ = new QWidget(this);
  actions_->setObjectName(QStringLiteral("EngineActions"));
  // Four buttons do not fit one line of a narrow sidebar: the rest wrap
  // onto the next, so each stays whole at every width the sidebar takes.
  auto* buttons = new FlowLayout(8, 4, actions_);
  buttons->setContentsMargins(0, 2, 0, 0);
  auto* details = makeSmallActionButton(QStringLiteral("Details"), QStringLiteral("sidebar.right"),
                                        Theme::marlixText(), actions_);
  auto* check = makeSmallActionButton(QStringLiteral("Check"), QStringLiteral("checkmark.shield"),
                                      Theme::marlixText(), actions_);
  check->setToolTip(QStringLiteral("Run database integrity check"));
  auto* logs =
      makeSmallActionButton(QStringLiteral("Logs"), QStringLiteral("doc.text.magnifyingglass"),
                            Theme::marlixText(), actions_);
  auto* restart = makeSmallActionButton(QStringLiteral("Restart"),
                                        QStringLiteral("arrow.triangle.2.circlepath"),
                                        Theme::marlixRed(), actions_);
  // The order of addWidget sets the buttons' left-to-right order in the flow.
  for (QToolButton* b : {details, check, logs, restart}) buttons->addWidget(b);
  column->addWidget(actions_);
  connect(details, &QToolButton::clicked, this, &RemoteEngineStatusRow::showDetails);
  connect(check, &QToolButton::clicked, this, &RemoteEngineStatusRow::runIntegrityCheck);
  connect(logs, &QToolButton::clicked, this, &RemoteEngineStatusRow::openLogs);
  connect(restart, &QToolButton::clicked, this, &RemoteEngineStatusRow::askToRestart);

  // A raw sender for connect; connection_ holds a shared reference, so the object stays alive as
  // long as the row.
  Connection* c = connection_.data();
  // Each of the six signals triggers a full refresh(), which rereads everything, so it does not
  // matter which one fired.
  for (auto signal : {&Connection::engineStatusChanged, &Connection::hostChanged,
                      &Connection::portChanged, &Connection::databasesChanged,
                      &Connection::adminTokenChanged, &Connection::unreachableChanged})
    connect(c, signal, this, &RemoteEngineStatusRow::refresh);
  // First fill, so the panel shows current values before any change signal fires.
  refresh();
}

RemoteEngineStatusRow::~RemoteEngineStatusRow() {
  // The view's parent is window(), not this row, so it is closed here. Because of WA_DeleteOnClose
  // the close also deletes it, and detailView_ is already null if the view closed earlier.
  if (detailView_) detailView_->close();
}

// Builds one caption and value row, hands the row widget back through `line` so the caller can
// hide the whole row, and returns the value label for refresh() to fill.
ElidedLabel* RemoteEngineStatusRow::addLine(const QString& label, QWidget** line) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* caption = new QLabel(label, row);
  caption->setFont(Fonts::system(9, QFont::Medium));
  // A fixed caption width makes the values of all seven lines start at the same x.
  caption->setFixedWidth(56);
  setTextColor(caption, Theme::marlixDimtext());
  // Cut at the end, so a value reads from its start as every text of the
  // sidebar does.
  auto* value = new ElidedLabel(QString(), Qt::ElideRight, row);
  // The value label is named after its caption, for example "Host", so it can be found by object
  // name.
  value->setObjectName(label);
  value->setFont(Fonts::monospaced(9));
  setTextColor(value, Theme::marlixSubtext());
  layout->addWidget(caption, 0, Qt::AlignBaseline);
  layout->addWidget(value, 1, Qt::AlignBaseline);
  // Relies on this->layout() being the QVBoxLayout made in the constructor; calling addLine before
  // that layout exists would dereference null.
  static_cast<QVBoxLayout*>(this->layout())->addWidget(row);
  *line = row;
  return value;
}

QString RemoteEngineStatusRow::statusValue(const QString& key, const QString& fallback) const {
  // Qualified so the call reaches the free function of the same name rather than this member.
  return marlix::app::statusValue(connection_->engineStatus(), key, fallback);
}

std::optional<QString> RemoteEngineStatusRow::formattedUptime() const {
  // Qualified for the same reason: the member would otherwise call itself.
  return marlix::app::formattedUptime(connection_->engineStatus());
}

void RemoteEngineStatusRow::refresh() {
  const Connection& c = *connection_;
  // The last status read says nothing once the server cannot be reached.
  const QString shownState =
      c.unreachable() ? QStringLiteral("UNREACHABLE") : shownEngineState(c.engineStatus());
  stateLabel_->setText(shownState);
  // unreachable() is an optional reason: its text becomes the tooltip, and an empty string clears
  // the tooltip while the server is reachable.
  stateLabel_->setToolTip(c.unreachable().value_or(QString()));
  // Green needs both a reachable server and a healthy shown state; "UNREACHABLE" is always red.
  setTextColor(stateLabel_, !c.unreachable() && isHealthyEngineState(shownState)
                                ? Theme::systemGreen()
                                : Theme::marlixRed());
  host_->setFullText(statusValue(QStringLiteral("advertised_host"), c.host()));
  tds_->setFullText(statusValue(QStringLiteral("tds_port"), QString::number(c.port())));
  // Without a wire_port in the status map, the wire port is shown as the profile port plus one:
  // port 1433 shows 1434.
  wire_->setFullText(statusValue(QStringLiteral("wire_port"), QString::number(c.port() + 1)));
  // Without database_count in the status map, the count falls back to the size of the profile's
  // database list.
  databases_->setFullText(
      statusValue(QStringLiteral("database_count"), QString::number(c.databases().size())));
  version_->setFullText(statusValue(QStringLiteral("engine_version"), QStringLiteral("unknown")));
  // Data has no fallback: an empty or missing root hides its whole line.
  const QString root = c.engineStatus().value(QStringLiteral("database_root"));
  data_->setFullText(root);
  dataLine_->setVisible(!root.isEmpty());
  const std::optional<QString> uptime = formattedUptime();
  uptime_->setFullText(uptime.value_or(QString()));
  // The Uptime line is hidden whenever formattedUptime() gives no value.
  uptimeLine_->setVisible(uptime.has_value());
  // adminTokenChanged is among the refresh signals, so the actions appear and disappear as the
  // token is set or cleared.
  actions_->setVisible(!c.adminToken().isEmpty());
}

void RemoteEngineStatusRow::showDetails() {
  // Only one view at a time, and none once state_ is gone, since the QPointer clears when AppState
  // is destroyed.
  if (detailView_ || !state_) return;
  detailView_ = new RemoteEngineDetailView(state_, connection_, dialogs_, window());
  // Deleting on close clears detailView_, which lets a later showDetails() open a fresh view.
  detailView_->setAttribute(Qt::WA_DeleteOnClose);
  detailView_->open();
}

void RemoteEngineStatusRow::runIntegrityCheck() {
  if (state_) state_->showIntegrityReport(connection_);
}

void RemoteEngineStatusRow::openLogs() {
  if (state_) state_->showRemoteLogs(connection_);
}

void RemoteEngineStatusRow::askToRestart() {
  // The flag blocks a second prompt while one is pending.
  if (confirmingRestart_ || !dialogs_) return;
  confirmingRestart_ = true;
  // The last argument clears the flag, so that after the prompt the button can ask again.
  confirmEngineRestart(this, *dialogs_, state_, connection_,
                       [this] { confirmingRestart_ = false; });
}

void RemoteEngineStatusRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Theme::marlixElevated();
  // The elevated colour is painted at 45% opacity.
  fill.setAlphaF(0.45);
  QPainterPath shape;
  // The 4 and 2 inset on each side is the outer part of the layout margins set in the constructor;
  // the corners have a radius of 5.
  shape.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 5, 5);
  painter.fillPath(shape, fill);
}

}  // namespace marlix::app
