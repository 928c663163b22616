#include "tests/app/acceptance/acceptance_driver.h"

#include <signal.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "app/launchctl/job_folder.h"
#include "app/platform/paths.h"
#include "app/screenshots/picture_check.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "tests/app/harness/process_probe.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/test_environment.h"

namespace marlix::app::acceptance {

namespace {

QString readOracleScript() {
  QFile file(QStringLiteral(MARLIX_ACCEPTANCE_ORACLE));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Everything under `root` that a person could see and reach: shown, and in
// a window that is shown.
bool reachable(const QWidget* w) { return w->isVisible() && w->window()->isVisible(); }

}  // namespace

QStringList OracleReply::columns() const {
  QStringList names;
  for (const auto& c : body.value(QStringLiteral("columns")).toArray()) names.append(c.toString());
  return names;
}

AcceptanceDriver::AcceptanceDriver() = default;

AcceptanceDriver::~AcceptanceDriver() { closeWindow(); }

void AcceptanceDriver::prepareProcess() {
  // The harness's environment unsets DISPLAY (it is made for the offscreen
  // tests); this flow shows real windows on the X server of xvfb-run.
  const QByteArray display = qgetenv("DISPLAY");
  static testing::TestEnvironment environment;
  if (!display.isEmpty()) qputenv("DISPLAY", display);
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_SCALE_FACTOR", "1");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  const QString system = root() + QStringLiteral("/system");
  QDir().mkpath(system);
  Paths::setSystemPrefix(system);
}

QString AcceptanceDriver::root() { return testing::TestEnvironment::root(); }

void AcceptanceDriver::openWindow() {
  window_ = std::make_unique<MainWindow>(applicationSetup());
  window_->move(0, 0);
  window_->show();
}

void AcceptanceDriver::closeWindow() {
  if (!window_) return;
  window_.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

QString AcceptanceDriver::stepName() {
  const char* name = QTest::currentTestFunction();
  return name ? QString::fromLatin1(name) : QStringLiteral("setup");
}

bool AcceptanceDriver::waitFor(const QString& what, const std::function<bool()>& predicate, int limitMs) {
  if (testing::runUntil(predicate, std::chrono::milliseconds(limitMs))) return true;
  QTest::qFail(qPrintable(QStringLiteral("%1: waited %2 ms for %3").arg(stepName()).arg(limitMs).arg(what)),
               __FILE__, __LINE__);
  return false;
}

void AcceptanceDriver::settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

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
      if ((w->objectName() == name || w->accessibleName() == name) && reachable(w)) found.append(w);
  }
  return found;
}

QWidget* AcceptanceDriver::findText(const QString& text, QWidget* root) const {
  QList<QWidget*> roots = root ? QList<QWidget*>{root} : QApplication::topLevelWidgets();
  for (QWidget* r : roots) {
    for (QWidget* w : r->findChildren<QWidget*>()) {
      if (!reachable(w)) continue;
      if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(text)) return w;
      if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->text().contains(text)) return w;
    }
  }
  return nullptr;
}

QWidget* AcceptanceDriver::activeSheet() {
  QWidget* modal = QApplication::activeModalWidget();
  return modal && modal->isVisible() ? modal : nullptr;
}

void AcceptanceDriver::click(QWidget* widget, Qt::MouseButton button) {
  QTest::mouseClick(widget, button, Qt::NoModifier, widget->rect().center());
}

void AcceptanceDriver::doubleClick(QWidget* widget) {
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void AcceptanceDriver::typeInto(QWidget* field, const QString& text) {
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

void AcceptanceDriver::key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(target, k, modifiers);
}

QString AcceptanceDriver::picturesFolder() {
  const QString set = qEnvironmentVariable("MARLIX_ACCEPTANCE_PICTURES");
  return set.isEmpty() ? QDir::current().filePath(QStringLiteral("acceptance-pictures")) : set;
}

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

bool AcceptanceDriver::keepPicture(const QString& name) {
  const auto problem = savePicture(name);
  if (!problem) return true;
  QTest::qFail(qPrintable(QStringLiteral("%1: picture %2: %3").arg(stepName(), name, *problem)), __FILE__, __LINE__);
  return false;
}

QList<OracleReply> AcceptanceDriver::oracle(const QStringList& sql, const QString& database) const {
  static const QString script = readOracleScript();
  QStringList arguments{QStringLiteral("--port"), QString::number(facts_.tdsPort + 1), QStringLiteral("--user"),
                        facts_.user, QStringLiteral("--password"), facts_.password};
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
  while (replies.size() < sql.size())
    replies.append(OracleReply{{}, QStringLiteral("no reply: ") + QString::fromUtf8(run.err)});
  return replies;
}

OracleReply AcceptanceDriver::oracleQuery(const QString& sql, const QString& database) const {
  return oracle({sql}, database).value(0);
}

std::optional<QByteArray> AcceptanceDriver::python(const QString& script, const QStringList& arguments) {
  const testing::PythonRun run = testing::runPython(script, arguments);
  if (run.ok()) return run.out;
  QTest::qFail(qPrintable(QStringLiteral("%1: python failed: %2").arg(stepName(), QString::fromUtf8(run.err))),
               __FILE__, __LINE__);
  return std::nullopt;
}

QString AcceptanceDriver::stopEverything() {
  closeWindow();
  // Only state inside this run's temporary root is ever acted on.
  const QString jobs = JobFolder::root();
  if (!jobs.startsWith(root())) return QStringLiteral("the launcher's state is outside ") + root();
  const QString launcher = QCoreApplication::applicationDirPath() + QStringLiteral("/marlix-launchctl");
  const QDir agents(Paths::home() + QStringLiteral("/Library/LaunchAgents"));
  for (const QString& plist : agents.entryList({QStringLiteral("*.plist")}, QDir::Files)) {
    QProcess unload;
    unload.start(launcher, {QStringLiteral("unload"), agents.filePath(plist)});
    if (unload.waitForStarted(10000)) unload.waitForFinished(60000);
  }
  QStringList alive;
  for (const QString& label : QDir(jobs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const JobFolder folder(label);
    for (const auto& pid : {folder.supervisorPid(), folder.serverPid()})
      if (pid && testing::processAlive(*pid)) ::kill(*pid, SIGKILL);
    testing::runUntil([&] { return !folder.isLoaded(); }, std::chrono::seconds(10));
    for (const auto& pid : {folder.supervisorPid(), folder.serverPid()})
      if (pid && testing::processAlive(*pid)) alive.append(QStringLiteral("%1 (%2)").arg(*pid).arg(label));
  }
  return alive.join(QStringLiteral(", "));
}

}  // namespace marlix::app::acceptance
