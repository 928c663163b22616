/*
 * A panel that shows the connection's server logins as LoginRow widgets, rebuilt from
 * connection_->logins() at construction and on each loginsChanged. Each row gets an Actions bundle
 * of lambdas holding a copy of its login; these either call LoginManagement with the AppState or
 * open a sheet. isRefreshingLogins_ tracks a login refresh: refreshLogins sets it, the
 * connection's completion callback clears it, and setRefreshingLogins mirrors it onto the button,
 * emitting a change only on real transitions. The three sheets are held in QPointer slots and
 * opened through presentSheet, so each can be open only once.
 */
#include "app/ui/admin/engine_logins_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/state/login_management.h"
#include "app/ui/action_button.h"
#include "app/ui/admin/detail_parts.h"
#include "app/ui/admin/login_row.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

EngineLoginsPanel::EngineLoginsPanel(AppState* state, QSharedPointer<Connection> connection,
                                     Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), state_(state), connection_(std::move(connection)), dialogs_(dialogs) {
  auto* logins = new QWidget(this);
  auto* column = new QVBoxLayout(logins);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  loginCount_ = new QLabel(logins);
  loginCount_->setObjectName(QStringLiteral("LoginCount"));
  loginCount_->setFont(Fonts::monospaced(12));
  setTextColor(loginCount_, Theme::marlixSubtext());
  refreshLoginsButton_ = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixText(),
                                        QStringLiteral("Refresh logins"), 12, logins);
  auto* create = makeActionButton(QStringLiteral("Create Login"),
                                  QStringLiteral("person.badge.plus"), Theme::marlixText(), logins);
  auto* api = makeActionButton(QStringLiteral("API Login"), QStringLiteral("key.viewfinder"),
                               Theme::marlixText(), logins);
  header->addWidget(loginCount_);
  header->addStretch(1);
  header->addWidget(refreshLoginsButton_);
  header->addWidget(create);
  header->addWidget(api);
  column->addLayout(header);
  loginList_ = new QWidget(logins);
  loginRows_ = new QVBoxLayout(loginList_);
  loginRows_->setContentsMargins(0, 0, 0, 0);
  loginRows_->setSpacing(6);
  column->addWidget(loginList_);
  // The note sits below the list widget, so it survives rebuilds, which clear only loginRows_.
  column->addWidget(dimText(
      QStringLiteral("Login, role, permission, lockout, password reset, and audit workflows "
                     "are routed through the remote admin connection when an admin token is "
                     "configured."),
      11, logins));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(detailSection(QStringLiteral("Logins"), logins));

  connect(refreshLoginsButton_, &QToolButton::clicked, this, &EngineLoginsPanel::refreshLogins);
  connect(create, &QPushButton::clicked, this, &EngineLoginsPanel::showCreateLogin);
  connect(api, &QPushButton::clicked, this, &EngineLoginsPanel::showActivationAPILogin);
  connect(connection_.data(), &Connection::loginsChanged, this, &EngineLoginsPanel::rebuildLogins);
  rebuildLogins();
}

// Walks the layout and keeps only LoginRow widgets, so the empty-list label and the provisioning
// button give an empty result.
QList<LoginRow*> EngineLoginsPanel::loginRows() const {
  QList<LoginRow*> rows;
  for (int i = 0; i < loginRows_->count(); ++i)
    if (auto* row = qobject_cast<LoginRow*>(loginRows_->itemAt(i)->widget())) rows.append(row);
  return rows;
}

void EngineLoginsPanel::rebuildLogins() {
  clearRows(loginRows_);
  const QList<ServerLoginObject>& logins = connection_->logins();
  // Example: two logins give the text "2 server logins".
  loginCount_->setText(QString::number(logins.size()) + QStringLiteral(" server logins"));
  // With no logins, the list shows a dim label and a left-aligned button that opens the same
  // activation API login sheet as the header button.
  if (logins.isEmpty()) {
    auto* none = dimText(QStringLiteral("No logins returned by the server"), 12, loginList_);
    none->setObjectName(QStringLiteral("NoLogins"));
    loginRows_->addWidget(none);
    auto* provision =
        makeActionButton(QStringLiteral("Provision Activation API Login"),
                         QStringLiteral("key.viewfinder"), Theme::marlixCyan(), loginList_);
    connect(provision, &QPushButton::clicked, this, &EngineLoginsPanel::showActivationAPILogin);
    loginRows_->addWidget(provision, 0, Qt::AlignLeft);
    return;
  }
  for (const ServerLoginObject& login : logins) {
    // Each action names the login as listed; the toggle reads its state as listed at the click.
    LoginRow::Actions actions;
    actions.onResetPassword = [this, login] { showPasswordReset(login); };
    // The choice reads login.isDisabled as copied when the row was built: a login listed as
    // disabled gets enableLogin and any other gets disableLogin, whatever the server holds by the
    // time of the click.
    actions.onToggleEnabled = [this, login] {
      if (!state_) return;
      if (login.isDisabled)
        LoginManagement::enableLogin(*state_, login.name, connection_);
      else
        LoginManagement::disableLogin(*state_, login.name, connection_);
    };
    actions.onUnlock = [this, login] {
      if (state_) LoginManagement::unlockLogin(*state_, login.name, connection_);
    };
    // The role comes from the row, while the login name is the one captured for this row.
    actions.onRoleChange = [this, login](const QString& role) {
      if (state_) LoginManagement::setLoginRole(*state_, role, login.name, connection_);
    };
    actions.onDrop = [this, login] { askToDropLogin(login); };
    auto* row = new LoginRow(login, std::move(actions), systemClock(), loginList_);
    loginRows_->addWidget(row);
  }
}

void EngineLoginsPanel::setRefreshingLogins(bool refreshing) {
  // Passing the current value again does nothing, so the signal fires once when a refresh starts
  // and once when it ends.
  if (refreshing == isRefreshingLogins_) return;
  isRefreshingLogins_ = refreshing;
  refreshLoginsButton_->setEnabled(!refreshing);
  emit refreshingLoginsChanged();
}

void EngineLoginsPanel::refreshLogins() {
  // A second click while a refresh runs is ignored.
  if (isRefreshingLogins_) return;
  setRefreshingLogins(true);
  QPointer<EngineLoginsPanel> self(this);
  // The callback clears the flag whatever the outcome, and the QPointer check skips it if the
  // panel is already gone.
  connection_->refreshLogins([self] {
    if (self) self->setRefreshingLogins(false);
  });
}

void EngineLoginsPanel::askToDropLogin(const ServerLoginObject& login) {
  if (!dialogs_) return;
  // Each new ask overwrites the pending login, and the answer acts on whatever is pending when it
  // arrives.
  loginPendingDrop_ = login;
  QPointer<EngineLoginsPanel> self(this);
  dialogs_->confirm({QStringLiteral("Drop login ") + login.name + QLatin1Char('?'), QString(),
                     QStringLiteral("Drop Login")},
                    [self](bool confirmed) {
                      if (!self) return;
                      // Cancel, closing the dialog and the drop itself all end the choice.
                      const std::optional<ServerLoginObject> pending =
                          std::exchange(self->loginPendingDrop_, std::nullopt);
                      // The pending value was already cleared by exchange, so a second answer
                      // cannot drop the login again.
                      if (confirmed && pending && self->state_)
                        LoginManagement::dropLogin(*self->state_, pending->name, self->connection_);
                    });
}

void EngineLoginsPanel::showCreateLogin() {
  // Opens nothing if this sheet is already open or the state is gone, since the sheet takes a live
  // AppState reference.
  if (createLoginSheet_ || !state_) return;
  presentSheet(
      this, createLoginSheet_,
      new LoginEditorSheet(LoginEditorSheet::Mode::create(), *state_, connection_, window()));
}

void EngineLoginsPanel::showPasswordReset(const ServerLoginObject& login) {
  // Only one reset sheet exists at a time; while it is open, requests from other rows are ignored.
  if (passwordSheet_ || !state_) return;
  presentSheet(this, passwordSheet_,
               new LoginEditorSheet(LoginEditorSheet::Mode::resetPassword(login), *state_,
                                    connection_, window()));
}

void EngineLoginsPanel::showActivationAPILogin() {
  if (activationAPILoginSheet_ || !state_) return;
  // The provisioning button and the header button both arrive here and share one slot.
  presentSheet(this, activationAPILoginSheet_,
               new ActivationAPILoginSheet(*state_, connection_, window()));
}

}  // namespace marlix::app
