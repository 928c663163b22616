/*
 * Builds the three sections of the setup sheet: database, administrator login and background
 * service. Each section exposes its fields to FirstRunSetupView and emits `edited` on any change,
 * which the view answers with refresh(). The database section shows the port and data-root
 * problems the view passes to showProblems(). The login section pairs each secret with a button
 * that refills it from a generator the view supplies. The service section keeps the chosen mode in
 * mode_ and fills in its description. It also shows the LAN warning and host row only while LAN
 * connections are allowed.
 */
#include "app/ui/setup/setup_sections.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/segment_button.h"
#include "app/ui/setup/first_run_setup_form.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// Creates the red, hidden line placed under a field to show its problem.
QLabel* problemLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(Fonts::system(11));
  setTextColor(label, Theme::marlixRed());
  // Under the field, past the row's label column.
  label->setContentsMargins(20 + kSetupLabelWidth + 6, 0, 20, 4);
  label->hide();
  return label;
}

void showProblem(QLabel* label, const std::optional<QString>& problem) {
  label->setText(problem.value_or(QString()));
  // Visibility follows whether a problem is present, not whether its text is empty.
  label->setVisible(problem.has_value());
}

QLineEdit* namedField(QLineEdit* field, const QString& name) {
  // The accessible name is the key FirstRunSetupView::field() looks fields up by.
  field->setAccessibleName(name);
  return field;
}

QAbstractButton* segment(const QString& text, QWidget* parent) {
  auto* button = new SegmentButton(text, parent);
  button->setProperty("segment", true);  // the theme's segment look
  button->setFont(Fonts::system(12));
  return button;
}

QString modeSymbol(LocalServiceMode mode) {
  // Any mode other than userAgent gets the shield symbol.
  return mode == LocalServiceMode::userAgent ? QStringLiteral("person.crop.circle")
                                             : QStringLiteral("lock.shield");
}

QString modeDescription(LocalServiceMode mode) {
  return mode == LocalServiceMode::userAgent
             ? QStringLiteral("Starts when you log in. Good for local development.")
             : QStringLiteral(
                   "Starts before login and keeps running after logout. Requires the signed "
                   "installer.");
}

}  // namespace

SetupDatabaseSection::SetupDatabaseSection(QWidget* parent)
    : FormSection(QStringLiteral("Database"), parent) {
  databaseName_ = namedField(styledField(QStringLiteral("default"), this), QStringLiteral("Name"));
  addContent(formRow(QStringLiteral("Name"), databaseName_, kSetupLabelWidth, this));
  tdsPort_ = namedField(styledField(QStringLiteral("1433"), this), QStringLiteral("TDS Port"));
  // The fixed width and the stretch after it keep the short port field at the start of its row.
  tdsPort_->setFixedWidth(90);
  auto* portBox = new QWidget(this);
  auto* portLine = new QHBoxLayout(portBox);
  portLine->setContentsMargins(0, 0, 0, 0);
  portLine->addWidget(tdsPort_);
  portLine->addStretch(1);
  addContent(formRow(QStringLiteral("TDS Port"), portBox, kSetupLabelWidth, this));
  portProblem_ = problemLabel(QStringLiteral("PortProblem"), this);
  addContent(portProblem_);
  dataRoot_ = namedField(styledField(FirstRunSetupForm::defaultDataRoot(), this),
                         QStringLiteral("Data Root"));
  addContent(formRow(QStringLiteral("Data Root"), dataRoot_, kSetupLabelWidth, this));
  dataRootProblem_ = problemLabel(QStringLiteral("DataRootProblem"), this);
  addContent(dataRootProblem_);
  // Any text change, including one from setText, emits `edited`.
  for (QLineEdit* field : {databaseName_, tdsPort_, dataRoot_})
    connect(field, &QLineEdit::textChanged, this, &SetupDatabaseSection::edited);
}

void SetupDatabaseSection::showProblems(const std::optional<QString>& port,
                                        const std::optional<QString>& dataRoot) {
  showProblem(portProblem_, port);
  showProblem(dataRootProblem_, dataRoot);
}

SetupLoginSection::SetupLoginSection(std::function<QString()> generatePassword,
                                     std::function<QString()> generateToken, QWidget* parent)
    : FormSection(QStringLiteral("Administrator Login"), parent) {
  tdsUsername_ = namedField(styledField(QStringLiteral("sa"), this), QStringLiteral("Username"));
  addContent(formRow(QStringLiteral("Username"), tdsUsername_, kSetupLabelWidth, this));
  // The lambda captures by reference and runs only inside this constructor, while every captured
  // object is alive.
  const auto secret = [&](QLineEdit** field, const QString& label, const QString& help,
                          std::function<QString()> generate) {
    *field = namedField(styledSecureField(QStringLiteral("Required"), this), label);
    addContent(
        formRow(label, secretRow(*field, help, std::move(generate)), kSetupLabelWidth, this));
  };
  // The password generator is used once and can be moved. The token generator is copied because it
  // serves two fields.
  secret(&tdsPassword_, QStringLiteral("Password"), QStringLiteral("Generate Password"),
         std::move(generatePassword));
  secret(&wireToken_, QStringLiteral("Wire Token"), QStringLiteral("Generate Token"),
         generateToken);
  secret(&adminToken_, QStringLiteral("Admin Token"), QStringLiteral("Generate Admin Token"),
         generateToken);
  for (QLineEdit* field : {tdsUsername_, tdsPassword_, wireToken_, adminToken_})
    connect(field, &QLineEdit::textChanged, this, &SetupLoginSection::edited);
}

QWidget* SetupLoginSection::secretRow(QLineEdit* field, const QString& help,
                                      std::function<QString()> generate) {
  auto* box = new QWidget(this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(field, 1);
  auto* button =
      new IconButton(QStringLiteral("arrow.clockwise"), Theme::marlixCyan(), help, 14, box);
  line->addWidget(button);
  // Using the field as the connection's context removes the connection when the field is
  // destroyed. The new text emits textChanged, and so `edited`.
  connect(button, &QToolButton::clicked, field, [field, generate] { field->setText(generate()); });
  return box;
}

SetupServiceSection::SetupServiceSection(QWidget* parent)
    : FormSection(QStringLiteral("Background Service"), parent) {
  auto* picker = new QWidget(this);
  // The container becomes one accessible group named "Mode" that holds both segments.
  markSegmentGroup(picker, QStringLiteral("Mode"));
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(20, 8, 20, 8);
  segments->setSpacing(0);
  auto* modeTitle = new QLabel(QStringLiteral("Mode"), picker);
  modeTitle->setFont(Fonts::system(12));
  setTextColor(modeTitle, Theme::marlixText());
  userAgentSegment_ = segment(QStringLiteral("After Login"), picker);
  systemDaemonSegment_ = segment(QStringLiteral("At Boot"), picker);
  // A QButtonGroup is exclusive by default. Checking one segment unchecks the other, and both emit
  // `toggled`.
  auto* group = new QButtonGroup(picker);
  group->addButton(userAgentSegment_);
  group->addButton(systemDaemonSegment_);
  segments->addWidget(modeTitle);
  segments->addSpacing(8);
  segments->addWidget(userAgentSegment_, 1);
  segments->addWidget(systemDaemonSegment_, 1);
  addContent(picker);

  auto* description = new QWidget(this);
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
  addContent(description);

  auto* lanBox = new QWidget(this);
  auto* lanLine = new QHBoxLayout(lanBox);
  lanLine->setContentsMargins(20, 0, 20, 6);
  allowLAN_ = new QCheckBox(QStringLiteral("Allow LAN Connections"), lanBox);
  allowLAN_->setFont(Fonts::system(12));
  setTextColor(allowLAN_, Theme::marlixText());
  lanLine->addWidget(allowLAN_);
  addContent(lanBox);

  // The JSON protocol carries the login's password and the tokens without TLS.
  lanWarning_ = new QWidget(this);
  lanWarning_->setObjectName(QStringLiteral("LanWarning"));
  auto* warn = new QHBoxLayout(lanWarning_);
  warn->setContentsMargins(20, 0, 20, 6);
  warn->setSpacing(8);
  auto* warnIcon = new QLabel(lanWarning_);
  warnIcon->setPixmap(
      Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), Theme::marlixRed(), 12));
  auto* warnText = new QLabel(
      QStringLiteral(
          "The JSON protocol has no TLS: passwords and tokens cross the network in clear."),
      lanWarning_);
  warnText->setFont(Fonts::system(10));
  warnText->setWordWrap(true);
  setTextColor(warnText, Theme::marlixRed());
  warn->addWidget(warnIcon, 0, Qt::AlignTop);
  warn->addWidget(warnText, 1);
  addContent(lanWarning_);

  advertisedHost_ =
      namedField(styledField(QStringLiteral("192.168.1.20"), this), QStringLiteral("Host"));
  hostRow_ = formRow(QStringLiteral("Host"), advertisedHost_, kSetupLabelWidth, this);
  hostRow_->setContentsMargins(0, 0, 0, 8);
  addContent(hostRow_);

  // The mode follows the checked segment, however it was checked.
  connect(userAgentSegment_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) mode_ = LocalServiceMode::userAgent;
    refresh();
  });
  connect(systemDaemonSegment_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on) mode_ = LocalServiceMode::systemDaemon;
    refresh();
  });
  connect(allowLAN_, &QCheckBox::toggled, this, &SetupServiceSection::refresh);
  connect(advertisedHost_, &QLineEdit::textChanged, this, &SetupServiceSection::edited);
  // Checks the segment for the initial mode_ and fills in the description and LAN rows.
  setMode(mode_);
}

void SetupServiceSection::setMode(LocalServiceMode mode) {
  // mode_ is set before checking the segment. When that segment is already checked, setChecked
  // emits no toggle and the explicit refresh() below still runs.
  mode_ = mode;
  (mode == LocalServiceMode::userAgent ? userAgentSegment_ : systemDaemonSegment_)
      ->setChecked(true);
  refresh();
}

void SetupServiceSection::refresh() {
  modeIcon_->setPixmap(Icons::pixmap(modeSymbol(mode_), Theme::marlixCyan(), 14));
  // The accessible name is the symbol name itself.
  modeIcon_->setAccessibleName(modeSymbol(mode_));
  modeText_->setText(modeDescription(mode_));
  lanWarning_->setVisible(allowLAN_->isChecked());
  // The host row is hidden while LAN is off, matching makeConfig(), which ignores the host then.
  hostRow_->setVisible(allowLAN_->isChecked());
  // Emitting from here is what lets mode and LAN changes reach the view's refresh().
  emit edited();
}

}  // namespace marlix::app
