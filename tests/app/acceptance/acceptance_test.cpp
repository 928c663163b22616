/*
 * Runs the flow's fixture hooks around the steps: the main window opens once before any step,
 * every step is skipped once an earlier one failed, and each step's end checks that icon-only
 * buttons have names, then records the first failure with a picture. At the end every process is
 * stopped and nothing naming this run's folder may remain.
 */
#include "tests/app/acceptance/acceptance_test.h"

#include <QProcess>

#include "app/ui/window/main_window.h"

namespace marlix::app::acceptance {

void AcceptanceTest::initTestCase() {
  openWindow();
  QVERIFY2(QTest::qWaitForWindowExposed(&window(), kWait),
           "the main window was never shown on the display");
}

void AcceptanceTest::init() {
  // failedStep_ is set only in cleanup, so after one failure each later step is skipped with that
  // step's name.
  if (!failedStep_.isEmpty())
    QSKIP(qPrintable(
        QStringLiteral("skipped: %1 failed and the flow builds on it").arg(failedStep_)));
}

void AcceptanceTest::cleanup() {
  // Every button that shows only an icon can be found and read out by name.
  if (!QTest::currentTestFailed() && hasWindow()) {
    const QStringList unnamed = unnamedIconButtons();
    if (!unnamed.isEmpty())
      QTest::qFail(qPrintable(QStringLiteral("%1: icon-only buttons without a name: %2")
                                  .arg(stepName(), unnamed.join(QStringLiteral("; ")))),
                   __FILE__, __LINE__);
  }
  // A name check that failed above makes the step count as failed here, so it is recorded like any
  // other failure.
  if (!QTest::currentTestFailed()) return;
  // Only the first failure is kept, since the steps after it are skipped and do not fail.
  if (failedStep_.isEmpty()) failedStep_ = stepName();
  if (hasWindow()) {
    if (const auto problem = savePicture(stepName() + QStringLiteral("-failed")))
      qWarning("%s: no picture of the failure: %s", qPrintable(stepName()), qPrintable(*problem));
    else
      qWarning("%s: picture kept in %s", qPrintable(stepName()), qPrintable(picturesFolder()));
  }
}

void AcceptanceTest::cleanupTestCase() {
  const QString left = stopEverything();
  QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still running after the flow: ") + left));
  // Nothing whose command line names this run's folder may outlive it.
  QProcess pgrep;
  // pgrep -a -f matches root() anywhere in a full command line and prints each match with its pid,
  // so any output at all names a leftover process.
  pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-a"), QStringLiteral("-f"), root()});
  QVERIFY(pgrep.waitForFinished(30000));
  const QByteArray found = pgrep.readAllStandardOutput();
  QVERIFY2(found.trimmed().isEmpty(), found.constData());
}

}  // namespace marlix::app::acceptance
