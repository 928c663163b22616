/*
 * Builds the remote-engine dialog: a header with title, connection name and Done, a divider, then
 * a scroll area holding the four panels and two rows of engine actions. All panels share the
 * view's state and connection; the view forwards the logins panel's refreshing signal and answers
 * the databases panel's refresh request with its own refreshEngine(). The admin token and
 * isRefreshingEngine_ both feed refreshActions(), which sets the action buttons and the databases
 * panel's refreshing flag. A restart confirmation runs at most once at a time, guarded by
 * confirmingRestart_ until its callback clears it.
 */
#include "app/ui/admin/remote_engine_detail_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/ui/action_button.h"
#include "app/ui/admin/detail_parts.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

RemoteEngineDetailView::RemoteEngineDetailView(AppState* state,
                                               QSharedPointer<Connection> connection,
                                               Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  setObjectName(QStringLiteral("RemoteEngineDetailView"));
  setWindowTitle(QStringLiteral("Remote Engine"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(new MarlixDivider(this));

  auto* scroll = new QScrollArea(this);
  // A resizable widget makes the body follow the viewport's width.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The vertical bar is always shown, so the body's width stays the same whether or not the
  // content overflows.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("DetailBody"));
  auto* parts = new QVBoxLayout(body);
  parts->setContentsMargins(18, 18, 18, 18);
  parts->setSpacing(18);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  // The panels must exist before buildActions() and the refreshActions() call at the end, which
  // both read databases_ and the buttons.
  grids_ = new EngineStatusGrids(connection_, body);
  logins_ = new EngineLoginsPanel(state_, connection_, dialogs_, body);
  permissions_ = new PermissionsSummaryPanel(state_, connection_, body);
  databases_ = new EngineDatabasesPanel(state_, connection_, dialogs_, body);
  for (QWidget* part : std::initializer_list<QWidget*>{grids_, logins_, permissions_, databases_,
                                                       buildActions(body)})
    parts->addWidget(part);
  parts->addStretch(1);

  connect(logins_, &EngineLoginsPanel::refreshingLoginsChanged, this,
          &RemoteEngineDetailView::refreshingLoginsChanged);
  connect(databases_, &EngineDatabasesPanel::refreshRequested, this,
          &RemoteEngineDetailView::refreshEngine);
  // A changed admin token re-evaluates which actions are enabled.
  connect(connection_.data(), &Connection::adminTokenChanged, this,
          &RemoteEngineDetailView::refreshActions);
  // A restart that worked disconnects the profile: the sheet goes with it.
  connect(connection_.data(), &Connection::isConnectedChanged, this, [this] {
    if (!connection_->isConnected()) reject();
  });
  refreshActions();
}

QWidget* RemoteEngineDetailView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(18, 18, 18, 18);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  auto* title = new QLabel(QStringLiteral("Remote Engine"), header);
  title->setFont(Fonts::system(15, QFont::DemiBold));
  setTextColor(title, Theme::marlixText());
  auto* name = new ElidedLabel(connection_->displayName(), Qt::ElideMiddle, header);
  name->setObjectName(QStringLiteral("ConnectionName"));
  name->setFont(Fonts::monospaced(12));
  setTextColor(name, Theme::marlixSubtext());
  titles->addWidget(title);
  titles->addWidget(name);
  row->addLayout(titles, 1);
  auto* done = new QPushButton(QStringLiteral("Done"), header);
  done->setAutoDefault(false);
  row->addWidget(done);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  Connection* c = connection_.data();
  // The label is the connection's context object, so the update stops when the label is destroyed.
  connect(c, &Connection::nameChanged, name, [name, c] { name->setFullText(c->displayName()); });
  return header;
}

QWidget* RemoteEngineDetailView::buildActions(QWidget* parent) {
  // Two lines: the six controls do not fit the sheet's width on one.
  auto* actions = new QWidget(parent);
  actions->setObjectName(QStringLiteral("EngineActionRow"));
  auto* lines = new QVBoxLayout(actions);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  auto* second = new QHBoxLayout;
  second->setSpacing(10);
  lines->addLayout(first);
  lines->addLayout(second);
  const QColor text = Theme::marlixText();
  auto* logs = makeActionButton(QStringLiteral("Open Logs"),
                                QStringLiteral("doc.text.magnifyingglass"), text, actions);
  integrityButton_ = makeActionButton(QStringLiteral("Integrity"),
                                      QStringLiteral("checkmark.shield"), text, actions);
  auditButton_ = makeActionButton(QStringLiteral("Security Audit"),
                                  QStringLiteral("checklist.shield"), text, actions);
  auditFilter_ = new QLineEdit(actions);
  auditFilter_->setPlaceholderText(QStringLiteral("Audit filter"));
  auditFilter_->setAccessibleName(QStringLiteral("Audit filter"));
  // A fixed width keeps the filter beside the three buttons on the first line.
  auditFilter_->setFixedWidth(130);
  refreshButton_ =
      makeActionButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), text, actions);
  restartButton_ =
      makeActionButton(QStringLiteral("Restart"), QStringLiteral("arrow.triangle.2.circlepath"),
                       Theme::marlixRed(), actions);
  for (QWidget* w :
       std::initializer_list<QWidget*>{logs, integrityButton_, auditButton_, auditFilter_})
    first->addWidget(w);
  first->addStretch(1);
  second->addWidget(refreshButton_);
  second->addWidget(restartButton_);
  second->addStretch(1);

  connect(logs, &QPushButton::clicked, this, [this] {
    if (state_) state_->showRemoteLogs(connection_);
  });
  connect(integrityButton_, &QPushButton::clicked, this, [this] {
    if (state_) state_->showIntegrityReport(connection_);
  });
  connect(auditButton_, &QPushButton::clicked, this, [this] {
    // The filter goes on exactly as typed.
    if (state_) state_->showSecurityAudit(connection_, auditFilter_->text());
  });
  connect(refreshButton_, &QPushButton::clicked, this, &RemoteEngineDetailView::refreshEngine);
  connect(restartButton_, &QPushButton::clicked, this, &RemoteEngineDetailView::askToRestart);
  return actions;
}

void RemoteEngineDetailView::refreshActions() {
  // Any non-empty token counts as admin; an empty one disables integrity, audit and restart.
  const bool admin = !connection_->adminToken().isEmpty();
  integrityButton_->setEnabled(admin);
  auditButton_->setEnabled(admin);
  restartButton_->setEnabled(admin);
  // The databases panel gets the same refreshing state for its own refresh control.
  refreshButton_->setEnabled(!isRefreshingEngine_);
  databases_->setRefreshing(isRefreshingEngine_);
}

void RemoteEngineDetailView::setRefreshingEngine(bool refreshing) {
  // An unchanged value returns early, so the signal fires only on a real change: two calls with
  // false emit at most once.
  if (refreshing == isRefreshingEngine_) return;
  isRefreshingEngine_ = refreshing;
  refreshActions();
  emit refreshingEngineChanged();
}

void RemoteEngineDetailView::refreshEngine() {
  // Clicks during a running refresh, from this button or the databases panel, start no second
  // refresh.
  if (isRefreshingEngine_) return;
  setRefreshingEngine(true);
  QPointer<RemoteEngineDetailView> self(this);
  // If the view is destroyed before the refresh ends, the QPointer is null and the callback does
  // nothing.
  connection_->refreshSchema([self] {
    if (self) self->setRefreshingEngine(false);
  });
}

void RemoteEngineDetailView::askToRestart() {
  // Without Dialogs, or while a confirmation is open, the click does nothing.
  if (confirmingRestart_ || !dialogs_) return;
  confirmingRestart_ = true;
  // The callback clears the flag so a later click can ask again, whatever the confirmation's
  // outcome.
  confirmEngineRestart(this, *dialogs_, state_, connection_,
                       [this] { confirmingRestart_ = false; });
}

}  // namespace marlix::app
