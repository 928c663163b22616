// AcceptanceDriver: what the acceptance flow drives the real application
// with. It opens the program's own main window (configureApplication,
// applicationSetup(), MainWindow, as the program does) on a display of
// a virtual X server, in a process whose HOME, XDG folders and system prefix are
// temporary and that has no session bus, so the real launcher stand-in, the
// bundled server and the file secret store are the ones used. Every wait
// polls what is visible with a limit and fails naming the step; a failed
// step keeps a picture of the window named after it. The driver stops what
// the flow started (the launch agent through the launcher, else the recorded
// supervisor and server) and reports any process left.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace marlix::app {
class MainWindow;
}

namespace marlix::app::acceptance {

// One reply of the oracle: the server's JSON reply as sent, or why none came.
struct OracleReply {
  QJsonObject body;  // "columns", "rows", "rows_affected", or "error"
  QString failure;   // empty when the reply arrived
  bool ok() const { return failure.isEmpty() && !body.contains(QStringLiteral("error")); }
  QString error() const {
    return failure.isEmpty() ? body.value(QStringLiteral("error")).toString() : failure;
  }
  QJsonArray rows() const { return body.value(QStringLiteral("rows")).toArray(); }
  QStringList columns() const;
};

// What the steps learn and later steps use.
struct FlowFacts {
  quint16 tdsPort = 0;  // the local server's; its JSON protocol is tdsPort + 1
  QString user = QStringLiteral("sa");
  QString password;    // typed in first-run setup
  QString adminToken;  // as first-run setup proposed it
  QString database;    // made through the create-database sheet
};

class AcceptanceDriver : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWait = 30000;  // the default limit of a wait, in ms

  AcceptanceDriver();
  ~AcceptanceDriver() override;

  // Makes the temporary HOME, XDG folders and system prefix and sets the
  // process environment for the xcb platform; call before QApplication.
  static void prepareProcess();
  // The temporary root that prepareProcess made.
  static QString root();

 protected:
  // The window, made through the program's entry functions and shown.
  void openWindow();
  void closeWindow();
  MainWindow& window() const { return *window_; }
  bool hasWindow() const { return window_ != nullptr; }

  // Runs the event loop until `predicate` holds; past `limitMs`, fails the
  // current step with "<step>: <what>" (and what `shown` gives, when
  // given) and returns false. Use through ACCEPT_WAIT, which leaves the step.
  bool waitFor(const QString& what, const std::function<bool()>& predicate, int limitMs = kWait,
               const std::function<QString()>& shown = {});
  // Lets the window settle (repaints, deferred layout) for about `ms`.
  static void settle(int ms = 100);

  // The visible widget of type T whose object name or accessible name (a
  // button's text when it has none) is `name`, searched under `root` or
  // else every top-level window (the active modal sheet first); null when
  // none.
  template <class T>
  T* findWidget(const QString& name, QWidget* root = nullptr) const {
    for (QWidget* w : findAll(name, root))
      if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
  }
  template <class T>
  QList<T*> findWidgets(const QString& name, QWidget* root = nullptr) const {
    QList<T*> found;
    for (QWidget* w : findAll(name, root))
      if (auto* t = qobject_cast<T*>(w)) found.append(t);
    return found;
  }
  // A visible label or button under `root` (else anywhere) whose text holds `text`.
  QWidget* findText(const QString& text, QWidget* root = nullptr) const;
  // The visible label named `objectName` (object or accessible name) whose
  // text is exactly `text`, under `root` or anywhere; null when none.
  QLabel* labelWithText(const QString& objectName, const QString& text,
                        QWidget* root = nullptr) const;
  // The texts of the visible labels named `objectName` under `root`, in
  // their order.
  QStringList visibleTexts(const QString& objectName, QWidget* root) const;
  // The nearest ancestor of `widget` (itself included) with that object name.
  static QWidget* ancestorNamed(QWidget* widget, const QString& objectName);
  // The title label of the database `name` shown under `profileRow`.
  QLabel* databaseTitle(QWidget* profileRow, const QString& name) const;
  // The icon-only buttons shown now (no text) that have neither an object
  // nor an accessible name, as "Class in Parent" texts; Qt's own dialogs
  // and parts are left out.
  QStringList unnamedIconButtons() const;
  // The open modal sheet or dialog, if any.
  static QWidget* activeSheet();

  // Input through QTest, as a user gives it.
  static void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton);
  static void doubleClick(QWidget* widget);
  // Selects what `field` holds and types `text` over it.
  static void typeInto(QWidget* field, const QString& text);
  static void key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Makes the window of `widget` the active one, as a click would with a
  // window manager; fails the step when it does not become active.
  bool activate(QWidget* widget);
  // Replaces what the editor holds by typing `sql` line by line.
  static void typeSql(QPlainTextEdit* editor, const QString& sql);

  // Opens the menu of `button` and chooses the item with the text `item`.
  bool chooseFromMenu(QAbstractButton* button, const QString& item);
  // In the open save dialog (Qt's own), types `path` and accepts.
  bool saveThroughFileDialog(const QString& path);

  // The workspace's SQL editor; fails the step when it is not shown.
  QPlainTextEdit* sqlEditor();
  // Chooses `database` in the toolbar's database picker through its list.
  bool pickDatabase(const QString& database);
  // Types `sql` into the active tab (in `database` when given), runs it
  // with Ctrl+R and waits for the run to end; fails the step when the run
  // ends in an error unless `errorExpected`.
  bool runInEditor(const QString& sql, const QString& database = QString(),
                   bool errorExpected = false);

  // The window (with any sheet over it) as the screen shows it, kept as
  // <pictures>/<name>.png; fails the step when it cannot be kept or is one
  // flat colour. Pictures go to $MARLIX_ACCEPTANCE_PICTURES, else
  // "acceptance-pictures" in the working folder.
  bool keepPicture(const QString& name);
  // The same without failing: what went wrong, or none.
  std::optional<QString> savePicture(const QString& name);
  static QString picturesFolder();

  // The oracle (oracle.py) run against the local server with the flow's
  // credentials, one reply per SQL text; `database` is used first when given.
  QList<OracleReply> oracle(const QStringList& sql, const QString& database = QString()) const;
  // One text, its one reply.
  OracleReply oracleQuery(const QString& sql, const QString& database = QString()) const;
  // Runs a Python script with arguments; its standard output, or a failure
  // naming the step.
  std::optional<QByteArray> python(const QString& script, const QStringList& arguments);

  // Stops the launch agent through the launcher stand-in, then kills any
  // supervisor or server the launcher recorded that still lives. Returns
  // what was still alive afterwards (empty: nothing).
  QString stopEverything();

  // The name of the step running now ("step03_expandLocalProfile").
  static QString stepName();

  FlowFacts facts_;

 private:
  QList<QWidget*> findAll(const QString& name, QWidget* root) const;

  std::unique_ptr<MainWindow> window_;
};

// A table view's cells as it shows them, row by row in displayed order.
QList<QStringList> shownRows(const QTableView* table);
// Rows of JSON arrays (an oracle reply's) as texts.
QList<QStringList> textRows(const QJsonArray& rows);

}  // namespace marlix::app::acceptance

// Waits for `predicate` (an expression) or fails and leaves the step.
#define ACCEPT_WAIT(what, predicate)                                     \
  do {                                                                   \
    if (!waitFor((what), [&]() -> bool { return (predicate); })) return; \
  } while (false)
#define ACCEPT_WAIT_MS(what, predicate, ms)                                    \
  do {                                                                         \
    if (!waitFor((what), [&]() -> bool { return (predicate); }, (ms))) return; \
  } while (false)
// The same, naming what is shown instead (`shown`, an expression of text) when it fails.
#define ACCEPT_WAIT_SHOWING(what, predicate, shown)                    \
  do {                                                                 \
    if (!waitFor((what), [&]() -> bool { return (predicate); }, kWait, \
                 [&]() -> QString { return (shown); }))                \
      return;                                                          \
  } while (false)
// A widget that must be there, or the step fails naming it.
#define ACCEPT_FIND(variable, Type, name)                                                   \
  Type* variable = nullptr;                                                                 \
  do {                                                                                      \
    if (!waitFor(QStringLiteral("the %1 \"%2\"").arg(QStringLiteral(#Type), name),          \
                 [&]() -> bool { return (variable = findWidget<Type>(name)) != nullptr; })) \
      return;                                                                               \
  } while (false)
