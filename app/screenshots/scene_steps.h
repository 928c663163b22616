// The steps every screenshot scene takes: waiting on the event loop for a
// state to arrive, and showing a sheet where the window shows its sheets.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

class QDialog;

namespace marlix::app {

class MainWindow;

// Runs the event loop until `done` or about ten seconds have passed.
template <class Predicate>
void waitFor(Predicate done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// A sheet over the window: centred, near the top.
void present(MainWindow& window, QDialog* sheet);

}  // namespace marlix::app
