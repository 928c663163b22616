/*
 * Runs a modal form for a new server profile: name, host, port, login fields and options, a Test
 * button that probes the server, and Connect, which saves through AppState. refresh() recomputes
 * the enabled states, the port error and the result row from the fields and testResult_, so each
 * change ends by calling it. A test owns one NetworkLayer in client_ and chains connect, health
 * and, with an admin token, an admin status check. Every callback first checks that client_ is
 * still that client, and done() and the destructor drop it, so late answers do nothing.
 */
#include "app/ui/sidebar/new_connection_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "app/core/strict_int.h"
#include "app/core/white_space.h"
#include "app/net/network_layer.h"
#include "app/net/wire_listings.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "app/ui/form_style.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// refresh() colours the result cyan only when it begins with this mark, so the success text must
// start with it and failure texts must not.
const QString kSuccessMark = QStringLiteral("✓");
const QString kPortRange = QStringLiteral("Port must be between 1 and 65534");

}  // namespace

// Text that does not parse as a strict integer falls back to kDefaultPort instead of failing; a
// parsed value outside 1..kMaxPort gives nullopt and shows the port error.
std::optional<int> NewConnectionSheet::portFor(const QString& text) {
  const std::optional<qint64> value = parseStrictInt64(text);
  if (!value) return kDefaultPort;
  if (*value < 1 || *value > kMaxPort) return std::nullopt;
  return static_cast<int>(*value);
}

QString NewConnectionSheet::friendlyConnectionError(const QString& message) {
  // Case-insensitive substring matching; rejected-login phrases are checked before unreachable
  // ones, and an unrecognised message is returned unchanged.
  const QString lower = message.toLower();
  if (lower.contains(QStringLiteral("invalid marlixsql username or password")) ||
      lower.contains(QStringLiteral("login failed")))
    return QStringLiteral(
        "Username or password was rejected. Connect with an admin profile and use Logins > API "
        "Login or Reset "
        "Password.");
  if (lower.contains(QStringLiteral("connection refused")) ||
      lower.contains(QStringLiteral("timed out")) ||
      lower.contains(QStringLiteral("could not connect")))
    return QStringLiteral(
        "Server is unreachable. Check the host, TDS port, LAN binding, and local service status.");
  return message;
}

NewConnectionSheet::NewConnectionSheet(AppState& state, QWidget* parent)
    : QDialog(parent), state_(state) {
  setObjectName(QStringLiteral("NewConnectionSheet"));
  setWindowTitle(QStringLiteral("New Connection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The fixed-size constraint makes the dialog grow and shrink as the port error and the result
  // row are shown or hidden.
  column->setSizeConstraint(QLayout::SetFixedSize);

  SheetHeader header = makeSheetHeader(kWidth, QStringLiteral("server.rack"), 28, 14,
                                       QMargins(20, 16, 20, 16), QStringLiteral("New Connection"),
                                       QStringLiteral("Connect to a MarlixSQL Server"), this);
  column->addWidget(header.bar);
  column->addWidget(new MarlixDivider(this));

  auto* form = new QWidget(this);
  form->setFixedWidth(kWidth);
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  auto* server = new FormSection(QStringLiteral("Server"), form);
  name_ = styledField(QStringLiteral("My Server"));
  name_->setAccessibleName(QStringLiteral("Name"));
  server->addContent(formRow(QStringLiteral("Name"), name_, kConnectionLabelWidth));
  auto* hostBox = new QWidget;
  auto* hostRow = new QHBoxLayout(hostBox);
  hostRow->setContentsMargins(0, 0, 0, 0);
  hostRow->setSpacing(6);
  host_ = styledField(QStringLiteral("localhost"), hostBox);
  host_->setAccessibleName(QStringLiteral("Host"));
  host_->setText(QStringLiteral("localhost"));
  hostRow->addWidget(host_, 1);
  auto* colon = new QLabel(QStringLiteral(":"), hostBox);
  setTextColor(colon, Theme::marlixSubtext());
  hostRow->addWidget(colon);
  port_ = styledField(QStringLiteral("1433"), hostBox);
  port_->setAccessibleName(QStringLiteral("Port"));
  port_->setText(QStringLiteral("1433"));
  port_->setFixedWidth(64);
  hostRow->addWidget(port_);
  server->addContent(formRow(QStringLiteral("Host"), hostBox, kConnectionLabelWidth));
  portError_ = new QLabel(kPortRange);
  portError_->setObjectName(QStringLiteral("PortError"));
  portError_->setFont(Fonts::system(10));
  setTextColor(portError_, Theme::marlixRed());
  portError_->setContentsMargins(20 + kConnectionLabelWidth + 6, 0, 20, 4);
  portError_->hide();
  server->addContent(portError_);
  formLayout->addWidget(server);
  formLayout->addWidget(new MarlixDivider(form));
  auto* auth = new FormSection(QStringLiteral("Authentication"), form);
  username_ = styledField(QStringLiteral("sa"));
  username_->setAccessibleName(QStringLiteral("Username"));
  username_->setText(QStringLiteral("sa"));
  auth->addContent(formRow(QStringLiteral("Username"), username_, kConnectionLabelWidth));
  password_ = styledSecureField(QStringLiteral("Required"));
  password_->setAccessibleName(QStringLiteral("Password"));
  auth->addContent(formRow(QStringLiteral("Password"), password_, kConnectionLabelWidth));
  adminToken_ = styledSecureField(QStringLiteral("Optional"));
  adminToken_->setAccessibleName(QStringLiteral("Admin Token"));
  auth->addContent(formRow(QStringLiteral("Admin Token"), adminToken_, kConnectionLabelWidth));
  database_ = styledField(QStringLiteral("Optional"));
  database_->setAccessibleName(QStringLiteral("Database"));
  auth->addContent(formRow(QStringLiteral("Database"), database_, kConnectionLabelWidth));
  formLayout->addWidget(auth);
  column->addWidget(form);

  resultRow_ = new QWidget(this);
  resultRow_->setObjectName(QStringLiteral("TestResult"));
  auto* result = new QHBoxLayout(resultRow_);
  result->setContentsMargins(20, 8, 20, 8);
  result->setSpacing(6);
  resultSymbol_ = new QLabel(resultRow_);
  resultSymbol_->setFixedSize(12, 12);
  result->addWidget(resultSymbol_, 0, Qt::AlignTop);
  resultText_ = new QLabel(resultRow_);
  resultText_->setObjectName(QStringLiteral("TestResultText"));
  resultText_->setFont(Fonts::system(10));
  resultText_->setWordWrap(true);
  resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  result->addWidget(resultText_, 1);
  // Hidden until a test result or save failure arrives; refresh() shows it whenever testResult_
  // holds text.
  resultRow_->hide();
  column->addWidget(resultRow_);
  column->addWidget(new MarlixDivider(this));

  QHBoxLayout* footer = nullptr;
  column->addWidget(makeSurfaceBar(QMargins(20, 14, 20, 14), 8, &footer, this));
  updatesButton_ =
      makeTextButton(QStringLiteral("Install Server / Updates"), Theme::marlixCyan(), this);
  updatesButton_->setIcon(
      Icons::get(QStringLiteral("arrow.triangle.2.circlepath"), Theme::marlixCyan(), 12));
  testButton_ = makeTextButton(QStringLiteral("Test"), Theme::marlixSubtext(), this);
  spinner_ = new Spinner(this);
  spinner_->setTint(Theme::marlixCyan());
  spinner_->setScale(0.7 * 0.5);
  spinner_->setFixedSize(20, 20);
  spinner_->hide();
  cancelButton_ = makeTextButton(QStringLiteral("Cancel"), Theme::marlixSubtext(), this);
  connectButton_ = makeTextButton(QStringLiteral("Connect"), Theme::marlixCyan(), this);
  // Return connects, and only while Connect is enabled; Escape cancels.
  connectButton_->setDefault(true);
  footer->addWidget(updatesButton_);
  footer->addWidget(testButton_);
  footer->addWidget(spinner_);
  footer->addStretch(1);
  footer->addWidget(cancelButton_);
  footer->addWidget(connectButton_);

  connect(updatesButton_, &QPushButton::clicked, this, [this] {
    // reject() may end with this sheet deleted, so AppState is reached afterwards through this
    // local guard, not the state_ member.
    QPointer<AppState> state(&state_);
    reject();
    if (state) state->setShowingUpdates(true);
  });
  connect(testButton_, &QPushButton::clicked, this, &NewConnectionSheet::testConnection);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(connectButton_, &QPushButton::clicked, this, &NewConnectionSheet::addConnection);
  // Only these four fields decide whether Test and Connect are enabled; name, admin token and
  // database are read only when used.
  for (QLineEdit* field : {host_, port_, username_, password_})
    connect(field, &QLineEdit::textChanged, this, &NewConnectionSheet::refresh);
  refresh();
}

// A test still running when the sheet is destroyed is cut off here, so its client cannot call back
// into a dead sheet.
NewConnectionSheet::~NewConnectionSheet() { abandonTest(); }

bool NewConnectionSheet::canConnect() const {
  // Host and username are trimmed before the check, the password is not: a password of spaces
  // counts as given.
  return !trimWhiteSpace(host_->text()).isEmpty() && !trimWhiteSpace(username_->text()).isEmpty() &&
         !password_->text().isEmpty();
}

void NewConnectionSheet::refresh() {
  const bool portOk = portFor(port_->text()).has_value();
  portError_->setVisible(!portOk);
  // Test stays disabled while a test runs, so at most one client exists at a time; Connect stays
  // available.
  testButton_->setEnabled(canConnect() && portOk && !isTestingConnection());
  connectButton_->setEnabled(canConnect() && portOk);
  spinner_->setVisible(isTestingConnection());
  resultRow_->setVisible(testResult_.has_value());
  if (testResult_) {
    const bool success = testResult_->startsWith(kSuccessMark);
    const QColor colour = success ? Theme::marlixCyan() : Theme::marlixRed();
    resultSymbol_->setPixmap(Icons::pixmap(
        success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
        colour, 12));
    resultText_->setText(*testResult_);
    setTextColor(resultText_, colour);
  }
}

void NewConnectionSheet::testConnection() {
  const std::optional<int> port = portFor(port_->text());
  if (!canConnect() || !port || isTestingConnection()) return;
  // Clears the previous result so the result row hides while the new test runs.
  testResult_.reset();
  // The probe goes to the port after the entered one: 1433 is tested on 1434.
  const auto wirePort = static_cast<quint16>(*port + 1);
  const QString adminToken = adminToken_->text();
  client_ = new NetworkLayer(
      trimWhiteSpace(host_->text()), wirePort, username_->text(),
      password_->text().isEmpty() ? std::nullopt : std::optional<QString>(password_->text()),
      adminToken.isEmpty() ? std::nullopt : std::optional<QString>(adminToken), this);
  client_->setTimeouts(timeouts_);
  refresh();
  // Each step answers only while this test's client is still the sheet's:
  // a closed sheet drops its client, and what that client still reports
  // (its cancellation) touches nothing.
  NetworkLayer* client = client_;
  // current() turns false once finishTest or abandonTest has replaced client_, which stops the
  // chain at its next step.
  const auto current = [this, client] { return client_ == client; };
  const auto failed = [this](const NetError& error) {
    finishTest(QStringLiteral("Connection failed: ") + friendlyConnectionError(error.text()));
  };
  const auto succeeded = [this, wirePort] {
    // Closes the probe's connection before finishTest schedules the client for deletion.
    client_->disconnect();
    finishTest(QStringLiteral("✓ Wire connection successful on port ") + QString::number(wirePort));
  };
  client->connect(client, [client, current, failed, succeeded,
                           adminToken](Result<void, NetError> connected) {
    if (!current()) return;
    if (!connected.ok()) return failed(connected.error());
    wire_listing::health(
        *client, client,
        [client, current, failed, succeeded, adminToken](Result<WireHealth, NetError> healthy) {
          if (!current()) return;
          if (!healthy.ok()) return failed(healthy.error());
          // Without an admin token the health answer is enough; with one, the admin status call
          // must also succeed.
          if (adminToken.isEmpty()) return succeeded();
          wire_listing::adminStatus(
              *client, client, [current, failed, succeeded](Result<EngineStatus, NetError> status) {
                if (!current()) return;
                if (!status.ok()) return failed(status.error());
                succeeded();
              });
        });
  });
}

void NewConnectionSheet::finishTest(const QString& result) {
  testResult_ = result;
  // The client may be the sender of the answer that led here.
  if (client_) {
    client_->deleteLater();
    client_ = nullptr;
  }
  refresh();
}

void NewConnectionSheet::abandonTest() {
  if (!client_) return;
  NetworkLayer* client = client_;
  // Cleared before disconnect, so any callback the disconnect triggers sees current() false and
  // returns.
  client_ = nullptr;
  client->disconnect();
  client->deleteLater();
}

void NewConnectionSheet::addConnection() {
  const std::optional<int> port = portFor(port_->text());
  if (!canConnect() || !port) return;
  const QString host = trimWhiteSpace(host_->text());
  // With no name typed, host and port as typed make it: host "db1" and port "1433" give
  // "db1:1433".
  const QString name =
      name_->text().isEmpty() ? host + QLatin1Char(':') + port_->text() : name_->text();
  auto connection =
      ConnectionPtr::create(QUuid::createUuid(), name, host, *port, username_->text(),
                            password_->text(), adminToken_->text(), database_->text());
  QPointer<NewConnectionSheet> self(this);
  // Saving may lead to this sheet being deleted, so the QPointer is checked before any member is
  // touched.
  const bool saved = state_.addConnection(connection);
  if (!self) return;
  // A profile that could not be saved is not added: the sheet stays with
  // what was typed and says why.
  if (!saved) return finishTest(state_.statusMessage());
  accept();
}

void NewConnectionSheet::done(int result) {
  // Every way of closing (Connect, Cancel, Escape, the updates button) passes here, so a running
  // test is dropped before the dialog closes.
  abandonTest();
  QDialog::done(result);
}

}  // namespace marlix::app
