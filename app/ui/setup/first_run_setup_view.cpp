/*
 * Implements the first-run setup dialog. It builds the header, three form sections and a footer,
 * and mirrors their fields into a FirstRunSetupForm through form() and setForm(). Every section
 * edit calls refresh(), which shows the field problems and gates "Set Up". "Set Up" saves the form
 * through setup_. If a ServerManager is starting the service, the dialog stays open (awaitStart)
 * until isStartingChanged reports the start has settled (startSettled). It then closes on success,
 * or shows the failure and enables "Set Up" again.
 */
#include "app/ui/setup/first_run_setup_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/generated_credentials.h"
#include "app/services/server_manager.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "app/ui/form_style.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/setup/setup_sections.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

void AppStateLocalServerSetup::completeLocalServerSetup(const LocalServerConfig& config,
                                                        const QString& wireToken,
                                                        const QString& adminToken,
                                                        const QString& tdsPassword) {
  // Forwards the config and secrets unchanged to the application state.
  state_.completeLocalServerSetup(config, wireToken, adminToken, tdsPassword);
}

// The delegating constructor runs with a null setup, and the owned adapter is put in place right
// after. No save can happen before this body finishes, because saving needs a click.
FirstRunSetupView::FirstRunSetupView(AppState& state, QWidget* parent, ServerManager* manager)
    : FirstRunSetupView(nullptr, &state.clock(), parent) {
  ownedSetup_ = std::make_unique<AppStateLocalServerSetup>(state);
  setup_ = ownedSetup_.get();
  manager_ = manager;
  // A configuration that could not be read is said so here, where the user
  // is about to replace it, with where the old file was kept.
  if (!state.localServerConfigProblem().isEmpty()) {
    auto* problem = new QLabel(state.localServerConfigProblem(), this);
    problem->setObjectName(QStringLiteral("ConfigProblem"));
    problem->setWordWrap(true);
    problem->setFont(Fonts::system(11));
    problem->setContentsMargins(20, 10, 20, 10);
    problem->setFixedWidth(kWidth);
    setTextColor(problem, Theme::marlixRed());
    // Index 2 is just below the header bar (0) and its divider (1), above the first section.
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, problem);
  }
}

FirstRunSetupView::FirstRunSetupView(LocalServerSetup* setup, const Clock* clock, QWidget* parent)
    : QDialog(parent), setup_(setup), clock_(clock) {
  setObjectName(QStringLiteral("FirstRunSetupView"));
  setWindowTitle(QStringLiteral("Set Up MarlixSQL"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The dialog takes its layout's size and cannot be resized.
  column->setSizeConstraint(QLayout::SetFixedSize);

  column->addWidget(
      makeSheetHeader(kWidth, QStringLiteral("externaldrive.connected.to.line.below"), 30, 14,
                      QMargins(20, 16, 20, 16), QStringLiteral("Set Up MarlixSQL"),
                      QStringLiteral("Create the local server credentials and background service."),
                      this)
          .bar);
  column->addWidget(new MarlixDivider(this));
  database_ = new SetupDatabaseSection(this);
  login_ = new SetupLoginSection(
      &randomPassword, [] { return randomCharacters(kTokenLength, kTokenAlphabet); }, this);
  service_ = new SetupServiceSection(this);
  // Each section is followed by its own divider, so the last one separates the service section
  // from the start line.
  for (FormSection* section : std::initializer_list<FormSection*>{database_, login_, service_}) {
    column->addWidget(section);
    column->addWidget(new MarlixDivider(this));
  }

  startLine_ = new QLabel(this);
  startLine_->setObjectName(QStringLiteral("StartLine"));
  startLine_->setWordWrap(true);
  startLine_->setFont(Fonts::system(11));
  startLine_->setContentsMargins(20, 10, 20, 10);
  startLine_->setFixedWidth(kWidth);
  // Stays hidden until a start is being awaited.
  startLine_->hide();
  column->addWidget(startLine_);

  QHBoxLayout* footer = nullptr;
  column->addWidget(makeSurfaceBar(QMargins(20, 14, 20, 14), 6, &footer, this));
  auto* skip = makeTextButton(QStringLiteral("Skip"), Theme::marlixSubtext(), this);
  setUpButton_ = new QPushButton(QStringLiteral("Set Up"), this);
  setUpButton_->setObjectName(QStringLiteral("SetUpButton"));
  // As the default button, Return presses it. A disabled default button ignores Return, which
  // keeps the header's invariant.
  setUpButton_->setDefault(true);
  setTextColor(setUpButton_, Theme::marlixCyan());
  footer->addWidget(skip);
  footer->addStretch(1);
  footer->addWidget(setUpButton_);

  // Rejecting closes the dialog without touching setup_.
  connect(skip, &QPushButton::clicked, this, &QDialog::reject);
  connect(setUpButton_, &QPushButton::clicked, this, &FirstRunSetupView::saveSetup);
  connect(database_, &SetupDatabaseSection::edited, this, &FirstRunSetupView::refresh);
  connect(login_, &SetupLoginSection::edited, this, &FirstRunSetupView::refresh);
  connect(service_, &SetupServiceSection::edited, this, &FirstRunSetupView::refresh);
  setForm(FirstRunSetupForm::fresh());
}

QString FirstRunSetupView::randomCharacters(int count, QStringView alphabet) {
  return marlix::app::randomCharacters(count, alphabet);
}

QString FirstRunSetupView::randomPassword() { return marlix::app::randomPassword(); }

FirstRunSetupForm FirstRunSetupView::form() const {
  FirstRunSetupForm f;
  f.databaseName = database_->databaseName()->text();
  f.tdsPort = database_->tdsPort()->text();
  f.tdsUsername = login_->tdsUsername()->text();
  f.tdsPassword = login_->tdsPassword()->text();
  f.wireToken = login_->wireToken()->text();
  f.adminToken = login_->adminToken()->text();
  f.dataRoot = database_->dataRoot()->text();
  f.serviceMode = service_->mode();
  f.allowLANConnections = service_->allowLAN()->isChecked();
  f.advertisedHost = service_->advertisedHost()->text();
  return f;
}

void FirstRunSetupView::setForm(const FirstRunSetupForm& f) {
  database_->databaseName()->setText(f.databaseName);
  database_->tdsPort()->setText(f.tdsPort);
  login_->tdsUsername()->setText(f.tdsUsername);
  login_->tdsPassword()->setText(f.tdsPassword);
  login_->wireToken()->setText(f.wireToken);
  login_->adminToken()->setText(f.adminToken);
  database_->dataRoot()->setText(f.dataRoot);
  service_->setMode(f.serviceMode);
  service_->allowLAN()->setChecked(f.allowLANConnections);
  service_->advertisedHost()->setText(f.advertisedHost);
  // Long paths and tokens show their beginning.
  for (QLineEdit* field : fields()) field->setCursorPosition(0);
  // Calls refresh() directly, because setText emits nothing when a field already holds the same
  // text.
  refresh();
}

QList<QLineEdit*> FirstRunSetupView::fields() const {
  return {database_->databaseName(), database_->tdsPort(),      database_->dataRoot(),
          login_->tdsUsername(),     login_->tdsPassword(),     login_->wireToken(),
          login_->adminToken(),      service_->advertisedHost()};
}

QLineEdit* FirstRunSetupView::field(const QString& label) const {
  for (QLineEdit* f : fields())
    if (f->accessibleName() == label) return f;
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
  // Without a setup_ nothing is saved, yet the dialog still goes on to close.
  if (setup_) marlix::app::saveSetup(f, *setup_, *clock_);
  // A service that is starting is waited for, so a server that cannot
  // listen is told here; anything else the state reports in the status line.
  if (manager_ && manager_->isStarting()) return awaitStart();
  accept();
}

void FirstRunSetupView::awaitStart() {
  startLine_->setText(QStringLiteral("Starting the local service\u2026"));
  setTextColor(startLine_, Theme::marlixSubtext());
  startLine_->show();
  awaitingStart_ = true;
  refresh();
  // Drops any earlier watch so a repeated "Set Up" never stacks handlers.
  QObject::disconnect(startWatch_);
  startWatch_ = connect(manager_, &ServerManager::isStartingChanged, this, [this] {
    // manager_ is a QPointer, so a destroyed manager reads as null here and the handler does
    // nothing.
    if (manager_ && !manager_->isStarting()) startSettled();
  });
}

void FirstRunSetupView::startSettled() {
  QObject::disconnect(startWatch_);
  awaitingStart_ = false;
  const std::optional<QString> failure = manager_ ? manager_->startFailure() : std::nullopt;
  // No failure message means the start succeeded, so the dialog closes as if "Set Up" had
  // finished.
  if (!failure) return accept();
  startLine_->setText(QStringLiteral("The local service could not start: ") + *failure +
                      QStringLiteral("\nChange the settings and Set Up again, or Skip: the service "
                                     "keeps trying to start."));
  setTextColor(startLine_, Theme::marlixRed());
  // awaitingStart_ is now false, so this refresh enables "Set Up" again when the form can
  // continue.
  refresh();
}

void FirstRunSetupView::refresh() {
  const FirstRunSetupForm f = form();
  database_->showProblems(f.portProblem(), f.dataRootProblem());
  // Disabling "Set Up" while awaiting prevents a second save during the start.
  setUpButton_->setEnabled(f.canContinue() && !awaitingStart_);
}

}  // namespace marlix::app
