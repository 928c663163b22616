#include "app/ui/setup/first_run_setup_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/generated_credentials.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "app/ui/form_style.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

QLabel* problemLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(Fonts::system(11));
  setTextColor(label, Theme::marlixRed());
  // Under the field, past the row's label column.
  label->setContentsMargins(20 + kSetupLabelWidth + 6, 0, 20, 4);
  label->hide();
  return label;
}

QAbstractButton* segment(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("segment", true);
  button->setCheckable(true);
  button->setAutoDefault(false);
  button->setFont(Fonts::system(12));
  return button;
}

QString modeSymbol(LocalServiceMode mode) {
  return mode == LocalServiceMode::userAgent ? QStringLiteral("person.crop.circle") : QStringLiteral("lock.shield");
}

QString modeDescription(LocalServiceMode mode) {
  return mode == LocalServiceMode::userAgent
             ? QStringLiteral("Starts when you log in. Good for local development.")
             : QStringLiteral("Starts before login and keeps running after logout. Requires the signed installer.");
}

}  // namespace

void AppStateLocalServerSetup::completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                                        const QString& adminToken, const QString& tdsPassword) {
  state_.completeLocalServerSetup(config, wireToken, adminToken, tdsPassword);
}

FirstRunSetupView::FirstRunSetupView(AppState& state, QWidget* parent)
    : FirstRunSetupView(nullptr, &state.clock(), parent) {
  ownedSetup_ = std::make_unique<AppStateLocalServerSetup>(state);
  setup_ = ownedSetup_.get();
}

FirstRunSetupView::FirstRunSetupView(LocalServerSetup* setup, const Clock* clock, QWidget* parent)
    : QDialog(parent), setup_(setup), clock_(clock) {
  setObjectName(QStringLiteral("FirstRunSetupView"));
  setWindowTitle(QStringLiteral("Set Up MarlixSQL"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetFixedSize);

  column->addWidget(makeSheetHeader(kWidth, QStringLiteral("externaldrive.connected.to.line.below"), 30, 14,
                                    QMargins(20, 16, 20, 16), QStringLiteral("Set Up MarlixSQL"),
                                    QStringLiteral("Create the local server credentials and background service."), this)
                        .bar);
  column->addWidget(new MarlixDivider(this));

  // Database.
  auto* database = new FormSection(QStringLiteral("Database"), this);
  databaseName_ = styledField(QStringLiteral("default"), database);
  databaseName_->setAccessibleName(QStringLiteral("Name"));
  database->addContent(formRow(QStringLiteral("Name"), databaseName_, kSetupLabelWidth, database));
  tdsPort_ = styledField(QStringLiteral("1433"), database);
  tdsPort_->setAccessibleName(QStringLiteral("TDS Port"));
  tdsPort_->setFixedWidth(90);
  auto* portBox = new QWidget(database);
  auto* portLine = new QHBoxLayout(portBox);
  portLine->setContentsMargins(0, 0, 0, 0);
  portLine->addWidget(tdsPort_);
  portLine->addStretch(1);
  database->addContent(formRow(QStringLiteral("TDS Port"), portBox, kSetupLabelWidth, database));
  portProblem_ = problemLabel(database);
  portProblem_->setObjectName(QStringLiteral("PortProblem"));
  database->addContent(portProblem_);
  dataRoot_ = styledField(FirstRunSetupForm::defaultDataRoot(), database);
  dataRoot_->setAccessibleName(QStringLiteral("Data Root"));
  database->addContent(formRow(QStringLiteral("Data Root"), dataRoot_, kSetupLabelWidth, database));
  dataRootProblem_ = problemLabel(database);
  dataRootProblem_->setObjectName(QStringLiteral("DataRootProblem"));
  database->addContent(dataRootProblem_);
  column->addWidget(database);
  column->addWidget(new MarlixDivider(this));

  // Administrator Login.
  auto* login = new FormSection(QStringLiteral("Administrator Login"), this);
  tdsUsername_ = styledField(QStringLiteral("sa"), login);
  tdsUsername_->setAccessibleName(QStringLiteral("Username"));
  login->addContent(formRow(QStringLiteral("Username"), tdsUsername_, kSetupLabelWidth, login));
  tdsPassword_ = styledSecureField(QStringLiteral("Required"), login);
  tdsPassword_->setAccessibleName(QStringLiteral("Password"));
  login->addContent(formRow(QStringLiteral("Password"),
                            secretRow(tdsPassword_, QStringLiteral("Generate Password"), &randomPassword),
                            kSetupLabelWidth, login));
  const auto token = [] { return randomCharacters(kTokenLength, kTokenAlphabet); };
  wireToken_ = styledSecureField(QStringLiteral("Required"), login);
  wireToken_->setAccessibleName(QStringLiteral("Wire Token"));
  login->addContent(formRow(QStringLiteral("Wire Token"),
                            secretRow(wireToken_, QStringLiteral("Generate Token"), token), kSetupLabelWidth, login));
  adminToken_ = styledSecureField(QStringLiteral("Required"), login);
  adminToken_->setAccessibleName(QStringLiteral("Admin Token"));
  login->addContent(formRow(QStringLiteral("Admin Token"),
                            secretRow(adminToken_, QStringLiteral("Generate Admin Token"), token), kSetupLabelWidth,
                            login));
  column->addWidget(login);
  column->addWidget(new MarlixDivider(this));

  // Background Service.
  auto* service = new FormSection(QStringLiteral("Background Service"), this);
  auto* picker = new QWidget(service);
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(20, 8, 20, 8);
  segments->setSpacing(0);
  auto* modeTitle = new QLabel(QStringLiteral("Mode"), picker);
  modeTitle->setFont(Fonts::system(12));
  setTextColor(modeTitle, Theme::marlixText());
  userAgentSegment_ = segment(QStringLiteral("After Login"), picker);
  systemDaemonSegment_ = segment(QStringLiteral("At Boot"), picker);
  auto* group = new QButtonGroup(picker);
  group->addButton(userAgentSegment_);
  group->addButton(systemDaemonSegment_);
  segments->addWidget(modeTitle);
  segments->addSpacing(8);
  segments->addWidget(userAgentSegment_, 1);
  segments->addWidget(systemDaemonSegment_, 1);
  service->addContent(picker);

  auto* description = new QWidget(service);
  auto* describe = new QHBoxLayout(description);
  describe->setContentsMargins(20, 0, 20, 8);
  describe->setSpacing(8);
  modeIcon_ = new QLabel(description);
  modeText_ = new QLabel(description);
  modeText_->setObjectName(QStringLiteral("ModeDescription"));
  modeText_->setFont(Fonts::system(10));
  setTextColor(modeText_, Theme::marlixSubtext());
  describe->addWidget(modeIcon_);
  describe->addWidget(modeText_);
  describe->addStretch(1);
  service->addContent(description);

  auto* lanBox = new QWidget(service);
  auto* lanLine = new QHBoxLayout(lanBox);
  lanLine->setContentsMargins(20, 0, 20, 6);
  allowLAN_ = new QCheckBox(QStringLiteral("Allow LAN Connections"), lanBox);
  allowLAN_->setFont(Fonts::system(12));
  setTextColor(allowLAN_, Theme::marlixText());
  lanLine->addWidget(allowLAN_);
  service->addContent(lanBox);

  // The JSON protocol carries the login's password and the tokens without TLS.
  lanWarning_ = new QWidget(service);
  lanWarning_->setObjectName(QStringLiteral("LanWarning"));
  auto* warn = new QHBoxLayout(lanWarning_);
  warn->setContentsMargins(20, 0, 20, 6);
  warn->setSpacing(8);
  auto* warnIcon = new QLabel(lanWarning_);
  warnIcon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), Theme::marlixRed(), 12));
  auto* warnText = new QLabel(
      QStringLiteral("The JSON protocol has no TLS: passwords and tokens cross the network in clear."), lanWarning_);
  warnText->setFont(Fonts::system(10));
  warnText->setWordWrap(true);
  setTextColor(warnText, Theme::marlixRed());
  warn->addWidget(warnIcon, 0, Qt::AlignTop);
  warn->addWidget(warnText, 1);
  service->addContent(lanWarning_);

  advertisedHost_ = styledField(QStringLiteral("192.168.1.20"), service);
  advertisedHost_->setAccessibleName(QStringLiteral("Host"));
  hostRow_ = formRow(QStringLiteral("Host"), advertisedHost_, kSetupLabelWidth, service);
  hostRow_->setContentsMargins(0, 0, 0, 8);
  service->addContent(hostRow_);
  column->addWidget(service);
  column->addWidget(new MarlixDivider(this));

  QHBoxLayout* footer = nullptr;
  column->addWidget(makeSurfaceBar(QMargins(20, 14, 20, 14), 6, &footer, this));
  auto* skip = makeTextButton(QStringLiteral("Skip"), Theme::marlixSubtext(), this);
  setUpButton_ = new QPushButton(QStringLiteral("Set Up"), this);
  setUpButton_->setObjectName(QStringLiteral("SetUpButton"));
  setUpButton_->setDefault(true);
  setTextColor(setUpButton_, Theme::marlixCyan());
  footer->addWidget(skip);
  footer->addStretch(1);
  footer->addWidget(setUpButton_);

  connect(skip, &QPushButton::clicked, this, &QDialog::reject);
  connect(setUpButton_, &QPushButton::clicked, this, &FirstRunSetupView::saveSetup);
  for (QLineEdit* field :
       {databaseName_, tdsPort_, dataRoot_, tdsUsername_, tdsPassword_, wireToken_, adminToken_, advertisedHost_})
    connect(field, &QLineEdit::textChanged, this, &FirstRunSetupView::refresh);
  connect(userAgentSegment_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) serviceMode_ = LocalServiceMode::userAgent;
    refresh();
  });
  connect(systemDaemonSegment_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) serviceMode_ = LocalServiceMode::systemDaemon;
    refresh();
  });
  connect(allowLAN_, &QCheckBox::toggled, this, &FirstRunSetupView::refresh);
  setForm(FirstRunSetupForm::fresh());
}

QWidget* FirstRunSetupView::secretRow(QLineEdit* field, const QString& help, std::function<QString()> generate) {
  auto* box = new QWidget(field->parentWidget());
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(field, 1);
  auto* button = new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixCyan(), help, 14, box);
  line->addWidget(button);
  connect(button, &QToolButton::clicked, field, [field, generate] { field->setText(generate()); });
  return box;
}

QString FirstRunSetupView::randomCharacters(int count, QStringView alphabet) {
  return marlix::app::randomCharacters(count, alphabet);
}

QString FirstRunSetupView::randomPassword() { return marlix::app::randomPassword(); }

FirstRunSetupForm FirstRunSetupView::form() const {
  FirstRunSetupForm f;
  f.databaseName = databaseName_->text();
  f.tdsPort = tdsPort_->text();
  f.tdsUsername = tdsUsername_->text();
  f.tdsPassword = tdsPassword_->text();
  f.wireToken = wireToken_->text();
  f.adminToken = adminToken_->text();
  f.dataRoot = dataRoot_->text();
  f.serviceMode = serviceMode_;
  f.allowLANConnections = allowLAN_->isChecked();
  f.advertisedHost = advertisedHost_->text();
  return f;
}

void FirstRunSetupView::setForm(const FirstRunSetupForm& f) {
  databaseName_->setText(f.databaseName);
  tdsPort_->setText(f.tdsPort);
  tdsUsername_->setText(f.tdsUsername);
  tdsPassword_->setText(f.tdsPassword);
  wireToken_->setText(f.wireToken);
  adminToken_->setText(f.adminToken);
  dataRoot_->setText(f.dataRoot);
  serviceMode_ = f.serviceMode;
  (f.serviceMode == LocalServiceMode::userAgent ? userAgentSegment_ : systemDaemonSegment_)->setChecked(true);
  allowLAN_->setChecked(f.allowLANConnections);
  advertisedHost_->setText(f.advertisedHost);
  // Long paths and tokens show their beginning.
  for (QLineEdit* field :
       {databaseName_, tdsPort_, dataRoot_, tdsUsername_, tdsPassword_, wireToken_, adminToken_, advertisedHost_})
    field->setCursorPosition(0);
  refresh();
}

QLineEdit* FirstRunSetupView::field(const QString& label) const {
  for (QLineEdit* f :
       {databaseName_, tdsPort_, dataRoot_, tdsUsername_, tdsPassword_, wireToken_, adminToken_, advertisedHost_}) {
    if (f->accessibleName() == label) return f;
  }
  return nullptr;
}

void FirstRunSetupView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every showing proposes new secrets; unsaved ones are gone.
  if (!event->spontaneous()) setForm(FirstRunSetupForm::fresh());
}

void FirstRunSetupView::saveSetup() {
  const FirstRunSetupForm f = form();
  if (!f.canContinue()) return;
  if (setup_) marlix::app::saveSetup(f, *setup_, *clock_);
  // Closed whatever the outcome: the state reports it in the status line.
  accept();
}

void FirstRunSetupView::refresh() {
  const FirstRunSetupForm f = form();
  const auto portProblem = f.portProblem();
  portProblem_->setText(portProblem.value_or(QString()));
  portProblem_->setVisible(portProblem.has_value());
  const auto rootProblem = f.dataRootProblem();
  dataRootProblem_->setText(rootProblem.value_or(QString()));
  dataRootProblem_->setVisible(rootProblem.has_value());
  modeIcon_->setPixmap(Icons::pixmap(modeSymbol(f.serviceMode), Theme::marlixCyan(), 14));
  modeIcon_->setAccessibleName(modeSymbol(f.serviceMode));
  modeText_->setText(modeDescription(f.serviceMode));
  lanWarning_->setVisible(f.allowLANConnections);
  hostRow_->setVisible(f.allowLANConnections);
  setUpButton_->setEnabled(f.canContinue());
}

}  // namespace marlix::app
