/*
 * Drives the real main window under a test framework, the way a person would: it finds widgets by
 * object or accessible name, gives input through QTest, and waits by polling the event loop. Every
 * wait and check that fails records a test failure named after the running step and returns false,
 * so the caller can leave the step. The window held in window_ and the facts in facts_ are shared
 * by all steps. prepareProcess must run before the application object exists, and it starts the
 * cleanup guard before anything else is launched. It also keeps pictures of the window, asks an
 * external Python oracle for server results, and stops any launcher, supervisor and server
 * processes the flow started.
 */
#include "tests/app/acceptance/acceptance_driver.h"

#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/launchctl/job_folder.h"
#include "app/platform/paths.h"
#include "app/screenshots/picture_check.h"
#include "app/state/app_state.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "tests/app/harness/child_guard.h"
#include "tests/app/harness/process_probe.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/test_environment.h"

namespace marlix::app::acceptance {

namespace {

// The path is compiled in as MARLIX_ACCEPTANCE_ORACLE. A file that cannot be opened gives an empty
// string, and oracle() then returns a single "oracle.py not found" reply instead of running
// Python.
QString readOracleScript() {
  QFile file(QStringLiteral(MARLIX_ACCEPTANCE_ORACLE));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Everything under `root` that a person could see and reach: shown, and in
// a window that is shown.
bool reachable(const QWidget* w) { return w->isVisible() && w->window()->isVisible(); }

// The name assistive technology reads: the accessible name, else a button's
// own text (as Qt's accessibility gives it).
QString spokenName(const QWidget* w) {
  // The accessible name wins even when a button also has text. Only when that name is empty does
  // the button's text count, with '&' removed, so "&Run" is matched as "Run".
  if (!w->accessibleName().isEmpty()) return w->accessibleName();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w))
    return button->text().remove(QLatin1Char('&'));
  // A widget with no accessible name that is not a button has no spoken name, so findAll can match
  // it only by its object name.
  return {};
}

// A process forked before anything else that waits for the flow's process
// to end, however it ends (a crash included), and then kills whatever the
// launcher recorded under the run's folder and removes the folder: a failed
// run never leaves a supervisor or server behind.
void startGuard(const std::string& root, const std::string& jobs) {
  // For each job folder, both recorded pid files are read. A missing file, a non-number, or a
  // value of 0 or 1 is skipped, because kill on 0 or a negative id would signal whole process
  // groups. If the jobs folder cannot be read, the error goes to ec and the loop simply has
  // nothing to visit.
  testing::whenThisProcessEnds([&root, &jobs] {
    std::error_code ec;
    for (const auto& job : std::filesystem::directory_iterator(jobs, ec)) {
      for (const char* name : {"supervisor.pid", "server.pid"}) {
        std::ifstream file(job.path() / name);
        long value = 0;
        if (!(file >> value) || value <= 1) continue;
        // Only while the id still names the launcher or the server.
        std::ifstream cmdline("/proc/" + std::to_string(value) + "/cmdline");
        // The whole /proc cmdline is read. If the process is gone the text is empty, and if the id
        // was reused by an unrelated program neither name is found, so nothing is killed.
        const std::string command((std::istreambuf_iterator<char>(cmdline)),
                                  std::istreambuf_iterator<char>());
        if (command.find("marlix-launchctl") != std::string::npos ||
            command.find("MarlixSQL_Server") != std::string::npos)
          ::kill(static_cast<pid_t>(value), SIGKILL);
      }
    }
    // The error_code overload is used so that a failure to remove the folder cannot throw while
    // the process is ending.
    std::filesystem::remove_all(root, ec);
  });
}

}  // namespace

// A reply without "columns" gives an empty list. A non-string entry becomes an empty name, because
// QJsonValue::toString returns an empty string for it.
QStringList OracleReply::columns() const {
  QStringList names;
  for (const auto& c : body.value(QStringLiteral("columns")).toArray()) names.append(c.toString());
  return names;
}

AcceptanceDriver::AcceptanceDriver() = default;

// The window and its deferred deletions are processed when the driver goes. Because closeWindow
// returns early when there is no window, calling it after stopEverything does nothing more.
AcceptanceDriver::~AcceptanceDriver() { closeWindow(); }

void AcceptanceDriver::prepareProcess() {
  // The harness's environment unsets DISPLAY (it is made for the offscreen
  // tests); this flow shows real windows on a virtual X server.
  const QByteArray display = qgetenv("DISPLAY");
  // DISPLAY is read before the static environment is built, because building it unsets DISPLAY;
  // the value is then put back. The static is built only on the first call. A scale factor of 1
  // keeps the screen grab's pixels equal to the widget sizes that savePicture checks against.
  static testing::TestEnvironment environment;
  if (!display.isEmpty()) qputenv("DISPLAY", display);
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_SCALE_FACTOR", "1");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  const QString system = root() + QStringLiteral("/system");
  QDir().mkpath(system);
  // System-wide paths are redirected into the temporary root, so nothing the program writes "for
  // the system" leaves the run's tree.
  Paths::setSystemPrefix(system);
  startGuard(QFile::encodeName(root()).toStdString(),
             QFile::encodeName(JobFolder::root()).toStdString());
}

QString AcceptanceDriver::root() { return testing::TestEnvironment::root(); }

// There is no window manager to place the window, so it is put at the screen's origin, where
// grabWindow in savePicture finds it.
void AcceptanceDriver::openWindow() {
  window_ = std::make_unique<MainWindow>(applicationSetup());
  window_->move(0, 0);
  window_->show();
}

bool AcceptanceDriver::activate(QWidget* widget) {
  // Shortcuts (Ctrl+R) act in the active window. Under Xvfb there is no
  // window manager to activate a window on a click, so the driver does.
  QWidget* top = widget->window();
  // activateWindow is only a request to the X server. Whether it worked is checked by polling
  // isActiveWindow, within the default limit.
  if (!top->isActiveWindow()) top->activateWindow();
  return waitFor(QStringLiteral("the window active"), [top] { return top->isActiveWindow(); });
}

void AcceptanceDriver::closeWindow() {
  if (!window_) return;
  window_.reset();
  // Resetting the pointer deletes the window. Posting DeferredDelete events and then processing
  // events runs any deleteLater queued by its children now, so nothing of this window lives on
  // into the next step.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

QString AcceptanceDriver::stepName() {
  const char* name = QTest::currentTestFunction();
  // Outside a test function QTest gives null, and messages are then named "setup".
  return name ? QString::fromLatin1(name) : QStringLiteral("setup");
}

bool AcceptanceDriver::waitFor(const QString& what, const std::function<bool()>& predicate,
                               int limitMs, const std::function<QString()>& shown) {
  // A predicate that already holds returns at once. Otherwise, for example:
  // "step03_expandLocalProfile: waited 30000 ms for the SQL editor (it shows "…")". qFail only
  // records the failure, so the caller must still return, which the ACCEPT_WAIT macros do.
  if (testing::runUntil(predicate, std::chrono::milliseconds(limitMs))) return true;
  QString message =
      QStringLiteral("%1: waited %2 ms for %3").arg(stepName()).arg(limitMs).arg(what);
  if (shown) message += QStringLiteral(" (it shows \"%1\")").arg(shown());
  QTest::qFail(qPrintable(message), __FILE__, __LINE__);
  return false;
}

// Events are processed in slices of at most 20 ms, with 5 ms sleeps, so the loop never spins. It
// may run past `ms` by about one slice.
void AcceptanceDriver::settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// With no root, the modal sheet is searched first, so its matches come before those in the window
// beneath it. Each root is prepended to its own children, so the root itself can match.
QList<QWidget*> AcceptanceDriver::findAll(const QString& name, QWidget* root) const {
  QList<QWidget*> roots;
  if (root) {
    roots.append(root);
  } else {
    if (QWidget* sheet = activeSheet()) roots.append(sheet);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && !roots.contains(top)) roots.append(top);
  }
  QList<QWidget*> found;
  for (QWidget* r : roots) {
    QList<QWidget*> candidates = r->findChildren<QWidget*>();
    candidates.prepend(r);
    for (QWidget* w : candidates)
      if ((w->objectName() == name || spokenName(w) == name) && reachable(w)) found.append(w);
  }
  return found;
}

// Unlike findAll, the root itself is never tested, and the first match in child order wins. The
// match is on a part of the text, so "Run" also finds "Running", and a button's '&' stays in its
// text.
QWidget* AcceptanceDriver::findText(const QString& text, QWidget* root) const {
  QList<QWidget*> roots = root ? QList<QWidget*>{root} : QApplication::topLevelWidgets();
  for (QWidget* r : roots) {
    for (QWidget* w : r->findChildren<QWidget*>()) {
      if (!reachable(w)) continue;
      if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(text)) return w;
      if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->text().contains(text))
        return w;
    }
  }
  return nullptr;
}

// File dialogs and message boxes are skipped whole. A button is reported when it is reachable and
// has no text, no object name and no accessible name, as for example "QToolButton in QWidget
// Toolbar".
QStringList AcceptanceDriver::unnamedIconButtons() const {
  QStringList unnamed;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || qobject_cast<QFileDialog*>(top) || qobject_cast<QMessageBox*>(top))
      continue;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
      // These classes are Qt's internal ones, so they are matched by class name rather than by
      // qobject_cast.
      const QByteArray type = b->metaObject()->className();
      // The table's corner and a line edit's clear icon are Qt's own.
      if (type == "QTableCornerButton" || type == "QLineEditIconButton") continue;
      if (!reachable(b) || !b->text().isEmpty() || !b->objectName().isEmpty() ||
          !b->accessibleName().isEmpty())
        continue;
      QWidget* parent = b->parentWidget();
      unnamed.append(
          QStringLiteral("%1 in %2 %3")
              .arg(QString::fromLatin1(type),
                   parent ? QString::fromLatin1(parent->metaObject()->className()) : QString(),
                   parent ? parent->objectName() : QString()));
    }
  }
  return unnamed;
}

// activeModalWidget can give a modal that is hidden; that case counts as no sheet.
QWidget* AcceptanceDriver::activeSheet() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal && modal->isVisible() ? modal : nullptr;
}

// For a check box 20 px high, the click lands at (10, 10), on the box itself, whatever the width
// of its label.
void AcceptanceDriver::click(QWidget* widget, Qt::MouseButton button) {
  // A check box may be wider than its label: its box is at the left.
  const QPoint at = qobject_cast<QCheckBox*>(widget)
                        ? QPoint(widget->height() / 2, widget->height() / 2)
                        : widget->rect().center();
  QTest::mouseClick(widget, button, Qt::NoModifier, at);
}

void AcceptanceDriver::doubleClick(QWidget* widget) {
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Focus is given first, then Ctrl+A and Delete clear whatever the field held, so `text` replaces
// it instead of being added to it.
void AcceptanceDriver::typeInto(QWidget* field, const QString& text) {
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

void AcceptanceDriver::key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(target, k, modifiers);
}

// An unset or empty variable falls back to "acceptance-pictures" under the current working folder.
QString AcceptanceDriver::picturesFolder() {
  const QString set = qEnvironmentVariable("MARLIX_ACCEPTANCE_PICTURES");
  return set.isEmpty() ? QDir::current().filePath(QStringLiteral("acceptance-pictures")) : set;
}

// Returns nullopt when the picture is fine, otherwise the reason. The 150 ms settle lets pending
// repaints land first. A null screen grab falls back to the widget's own rendering, which does not
// show other windows over it. The file is written before it is checked, so even a flat picture is
// kept on disk.
std::optional<QString> AcceptanceDriver::savePicture(const QString& name) {
  if (!window_) return QStringLiteral("no window");
  const QString folder = picturesFolder();
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot create ") + folder;
  settle(150);
  // The screen's pixels where the window is: a sheet over it shows too.
  QPixmap shot = window_->screen()->grabWindow(window_->winId());
  if (shot.isNull()) shot = window_->grab();
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  if (!shot.save(path, "PNG")) return QStringLiteral("cannot write ") + path;
  return pictureProblem(shot.toImage(), window_->size());
}

// The failure reads "<step>: picture <name>: <problem>".
bool AcceptanceDriver::keepPicture(const QString& name) {
  const auto problem = savePicture(name);
  if (!problem) return true;
  QTest::qFail(qPrintable(QStringLiteral("%1: picture %2: %3").arg(stepName(), name, *problem)),
               __FILE__, __LINE__);
  return false;
}

// The script is read once per process. The port is tdsPort + 1, and "--" separates the options
// from the SQL texts. Each non-empty output line is parsed as one JSON object. A line that is not
// valid JSON gives an empty body, which ok() accepts. A "connection_error" key becomes the reply's
// failure.
QList<OracleReply> AcceptanceDriver::oracle(const QStringList& sql, const QString& database) const {
  static const QString script = readOracleScript();
  QStringList arguments{QStringLiteral("--port"),     QString::number(facts_.tdsPort + 1),
                        QStringLiteral("--user"),     facts_.user,
                        QStringLiteral("--password"), facts_.password};
  if (!database.isEmpty()) arguments << QStringLiteral("--database") << database;
  arguments << QStringLiteral("--");
  arguments << sql;
  QList<OracleReply> replies;
  if (script.isEmpty()) {
    replies.append(OracleReply{{}, QStringLiteral("oracle.py not found")});
    return replies;
  }
  const testing::PythonRun run = testing::runPython(script, arguments);
  const QList<QByteArray> lines = run.out.split('\n');
  for (const QByteArray& line : lines) {
    if (line.trimmed().isEmpty()) continue;
    OracleReply reply;
    reply.body = QJsonDocument::fromJson(line).object();
    if (reply.body.contains(QStringLiteral("connection_error")))
      reply.failure = reply.body.value(QStringLiteral("connection_error")).toString();
    replies.append(reply);
  }
  // Missing replies are padded with "no reply: " and the script's stderr, so callers can index
  // replies by the position of their text. Extra output lines are kept.
  while (replies.size() < sql.size())
    replies.append(OracleReply{{}, QStringLiteral("no reply: ") + QString::fromUtf8(run.err)});
  return replies;
}

OracleReply AcceptanceDriver::oracleQuery(const QString& sql, const QString& database) const {
  // For a single text, the padding in oracle always gives at least one reply; value(0) would give
  // an empty reply only for an empty list.
  return oracle({sql}, database).value(0);
}

std::optional<QByteArray> AcceptanceDriver::python(const QString& script,
                                                   const QStringList& arguments) {
  const testing::PythonRun run = testing::runPython(script, arguments);
  // Any run that is not ok() fails the step with the script's stderr. The nullopt lets the caller
  // leave the step.
  if (run.ok()) return run.out;
  QTest::qFail(
      qPrintable(
          QStringLiteral("%1: python failed: %2").arg(stepName(), QString::fromUtf8(run.err))),
      __FILE__, __LINE__);
  return std::nullopt;
}

QString AcceptanceDriver::stopEverything() {
  // The window is closed first, so the program holds no connections while its server is stopped.
  closeWindow();
  // Only state inside this run's temporary root is ever acted on.
  const QString jobs = JobFolder::root();
  // If the jobs root lies outside the run's root, nothing is unloaded or killed, and the reason is
  // returned as if a process were left.
  if (!jobs.startsWith(root())) return QStringLiteral("the launcher's state is outside ") + root();
  const QString launcher =
      QCoreApplication::applicationDirPath() + QStringLiteral("/marlix-launchctl");
  const QDir agents(Paths::home() + QStringLiteral("/Library/LaunchAgents"));
  // Each agent plist in the temporary home is unloaded through the launcher that sits beside the
  // test binary, allowing 10 s to start and 60 s to finish. A launcher that fails to start is
  // passed over, and the pid pass below handles what survives.
  for (const QString& plist : agents.entryList({QStringLiteral("*.plist")}, QDir::Files)) {
    QProcess unload;
    unload.start(launcher, {QStringLiteral("unload"), agents.filePath(plist)});
    if (unload.waitForStarted(10000)) unload.waitForFinished(60000);
  }
  QStringList alive;
  for (const QString& label : QDir(jobs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const JobFolder folder(label);
    for (const auto& pid : {folder.supervisorPid(), folder.serverPid()}) {
      if (!pid || !testing::processAlive(*pid)) continue;
      qWarning("%s: process %d outlived the launcher's unload; killed", qPrintable(label),
               int(*pid));
      ::kill(*pid, SIGKILL);
    }
    // The result of this wait is ignored; the second pass over the pids reports survivors as "pid
    // (label)", joined by ", ".
    testing::runUntil([&] { return !folder.isLoaded(); }, std::chrono::seconds(10));
    for (const auto& pid : {folder.supervisorPid(), folder.serverPid()})
      if (pid && testing::processAlive(*pid))
        alive.append(QStringLiteral("%1 (%2)").arg(*pid).arg(label));
  }
  return alive.join(QStringLiteral(", "));
}

QLabel* AcceptanceDriver::labelWithText(const QString& objectName, const QString& text,
                                        QWidget* root) const {
  // The first label in findAll's order whose text is exactly `text` wins.
  for (QLabel* label : findWidgets<QLabel>(objectName, root))
    if (label->text() == text) return label;
  return nullptr;
}

QStringList AcceptanceDriver::visibleTexts(const QString& objectName, QWidget* root) const {
  QStringList texts;
  for (QLabel* label : findWidgets<QLabel>(objectName, root)) texts.append(label->text());
  return texts;
}

// The walk starts at `widget` itself and follows parentWidget up to the top. A null widget gives
// null.
QWidget* AcceptanceDriver::ancestorNamed(QWidget* widget, const QString& objectName) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (w->objectName() == objectName) return w;
  return nullptr;
}

// Nested rows are also found under profileRow, but each row's first Title label is its own, so
// only that label is compared with `name`.
QLabel* AcceptanceDriver::databaseTitle(QWidget* profileRow, const QString& name) const {
  for (QWidget* row : findWidgets<QWidget>(QStringLiteral("DatabaseRow"), profileRow)) {
    // The row's own title comes first; table titles follow inside it.
    const QList<QLabel*> titles = findWidgets<QLabel>(QStringLiteral("Title"), row);
    if (!titles.isEmpty() && titles.first()->text() == name) return titles.first();
  }
  return nullptr;
}

void AcceptanceDriver::typeSql(QPlainTextEdit* editor, const QString& sql) {
  editor->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Delete);
  // Each line break is typed as a Return key press. For example, "SELECT 1\nGO" gives "SELECT 1",
  // Return, "GO"; a trailing newline gives a final Return.
  const QStringList lines = sql.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, lines[i]);
  }
}

QPlainTextEdit* AcceptanceDriver::sqlEditor() {
  QPlainTextEdit* editor = nullptr;
  // The predicate stores the editor it finds as a side effect, so the found pointer is kept once
  // the wait succeeds.
  if (!waitFor(QStringLiteral("the SQL editor"), [&] {
        return (editor = findWidget<QPlainTextEdit>(QStringLiteral("SQLEditorView"))) != nullptr;
      }))
    return nullptr;
  return editor;
}

bool AcceptanceDriver::pickDatabase(const QString& database) {
  QComboBox* picker = nullptr;
  int index = -1;
  // The index comes from the last check, which needs an exact, case-sensitive match of the text in
  // the picker.
  if (!waitFor(QStringLiteral("\"%1\" in the database picker").arg(database), [&] {
        picker = findWidget<QComboBox>(QStringLiteral("DatabasePicker"));
        return picker &&
               (index = picker->findText(database, Qt::MatchExactly | Qt::MatchCaseSensitive)) >= 0;
      }))
    return false;
  // A database that is already chosen needs no click, and the list is never opened.
  if (picker->currentIndex() == index) return true;
  click(picker);
  QAbstractItemView* list = picker->view();
  if (!waitFor(QStringLiteral("the database picker's list"), [&] { return list->isVisible(); }))
    return false;
  // The list takes no release for a choice within a double-click interval
  // of the press that opened it, as a person's slower hand never does.
  settle(QApplication::doubleClickInterval() + 100);
  const QRect item = list->visualRect(picker->model()->index(index, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  return waitFor(QStringLiteral("\"%1\" chosen in the database picker").arg(database),
                 [&] { return !list->isVisible() && picker->currentText() == database; });
}

bool AcceptanceDriver::runInEditor(const QString& sql, const QString& database,
                                   bool errorExpected) {
  QPlainTextEdit* editor = sqlEditor();
  if (!editor) return false;
  if (!database.isEmpty() && !pickDatabase(database)) return false;
  typeSql(editor, sql);
  if (!activate(editor)) return false;
  const AppState& state = window_->state();
  // The history size is taken before Ctrl+R. Requiring it to grow keeps a tab that has not started
  // executing yet from looking like a finished run.
  const qsizetype before = state.queryHistory().size();
  key(editor, Qt::Key_R, Qt::ControlModifier);
  // Messages name only the first line of the SQL, cut to 40 characters.
  const QString first = sql.section(QLatin1Char('\n'), 0, 0).left(40);
  if (!waitFor(QStringLiteral("the run of \"%1\" to end").arg(first), [&] {
        const QueryTabPtr tab = state.activeTab();
        return state.queryHistory().size() > before && tab && !tab->isExecuting();
      }))
    return false;
  QWidget* error = findWidget<QWidget>(QStringLiteral("ErrorDetailView"));
  // An error view shown anywhere counts as a failed run, unless an error was expected.
  if (errorExpected || !error) return true;
  QLabel* message = findWidget<QLabel>(QStringLiteral("ErrorMessage"), error);
  QTest::qFail(qPrintable(QStringLiteral("%1: \"%2\" failed: %3")
                              .arg(stepName(), first,
                                   message ? message->text() : QStringLiteral("(no message)"))),
               __FILE__, __LINE__);
  return false;
}

bool AcceptanceDriver::chooseFromMenu(QAbstractButton* button, const QString& item) {
  // The button's menu runs a loop of its own until it closes: the choice is
  // made from a timer inside that loop.
  bool chosen = false;
  QTimer picker;
  picker.setInterval(20);
  // Each 20 ms tick looks for the open popup menu and clicks the item's centre once; the timer
  // stops as soon as the item is found. If the item never appears, the timer keeps ticking until
  // this function returns and destroys it.
  QObject::connect(&picker, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    for (QAction* action : menu->actions()) {
      if (action->text() != item) continue;
      picker.stop();
      chosen = true;
      QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                        menu->actionGeometry(action).center());
      return;
    }
  });
  // The timer is started before the click, because the click may not return until the menu's own
  // loop ends.
  picker.start();
  click(button);
  return waitFor(
      QStringLiteral("\"%1\" chosen from the menu of %2").arg(item, button->accessibleName()),
      [&] { return chosen && !QApplication::activePopupWidget(); });
}

bool AcceptanceDriver::saveThroughFileDialog(const QString& path) {
  QFileDialog* dialog = nullptr;
  if (!waitFor(QStringLiteral("the save dialog"), [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) dialog = d;
        return dialog != nullptr;
      }))
    return false;
  // Qt's own dialog, not the desktop's: its file name field takes the path.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) {
    QTest::qFail(
        qPrintable(stepName() + QStringLiteral(": the save dialog has no file name field")),
        __FILE__, __LINE__);
    return false;
  }
  // The QPointer becomes null if accepting the dialog deletes it, so the checks below never read a
  // deleted dialog.
  const QPointer<QFileDialog> open(dialog);
  // The field completes from the file system as it is typed; its list pops
  // up over the dialog (late, once the folder is read) and takes Return. A
  // person closes it and presses Return again.
  auto enter = [&](const QString& what, const std::function<bool()>& done) {
    // Up to five tries, each one: wait 200 ms, close the completer's list with Escape, press
    // Return, then poll for 2 s. The final waitFor gives the full default limit and the failure
    // message.
    for (int attempt = 0; attempt < 5 && open && !done(); ++attempt) {
      settle(200);
      if (QCompleter* completer = name->completer(); completer && completer->popup()->isVisible()) {
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
        settle(50);
      }
      key(name, Qt::Key_Return);
      testing::runUntil(done, std::chrono::seconds(2));
    }
    return waitFor(what, done);
  };
  // First the folder (Return opens it), then the file's name in it.
  const QFileInfo target(path);
  // For example, with "/tmp/r/out.csv", "/tmp/r" is typed until the dialog shows that folder, then
  // "out.csv" until the dialog closes or hides.
  typeInto(name, target.absolutePath());
  if (!enter(QStringLiteral("the save dialog in %1").arg(target.absolutePath()),
             [&] { return open && open->directory().absolutePath() == target.absolutePath(); }))
    return false;
  typeInto(name, target.fileName());
  return enter(QStringLiteral("the save dialog closed on %1").arg(path),
               [&] { return !open || !open->isVisible(); });
}

// The model's display data for every row and column is read, not only the cells scrolled into
// view. A view without a model gives no rows.
QList<QStringList> shownRows(const QTableView* table) {
  QList<QStringList> rows;
  const QAbstractItemModel* model = table->model();
  if (!model) return rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < model->columnCount(); ++c)
      cells.append(model->index(r, c).data().toString());
    rows.append(cells);
  }
  return rows;
}

// Cells that are not JSON strings, such as numbers or null, become empty texts, because
// QJsonValue::toString gives an empty string for them.
QList<QStringList> textRows(const QJsonArray& rows) {
  QList<QStringList> list;
  for (const auto& row : rows) {
    QStringList cells;
    for (const auto& cell : row.toArray()) cells.append(cell.toString());
    list.append(cells);
  }
  return list;
}

}  // namespace marlix::app::acceptance
