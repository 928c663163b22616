// The acceptance flow: the desktop application driven as a person uses it,
// step by step in this order, against the real server that the launcher
// stand-in starts. Each step builds on the ones before it; after a failed
// step the rest are skipped, naming it. Steps live in steps_setup.cpp,
// steps_workspace.cpp and steps_admin.cpp.
#pragma once

#include "tests/app/acceptance/acceptance_driver.h"

namespace marlix::app::acceptance {

class AcceptanceTest : public AcceptanceDriver {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void step01_firstRunSetup();
  void step02_newConnection();
  void step03_expandLocalProfile();
  void step04_queryResultsAndErrors();
  void step05_sortSelectCopy();
  void step06_exportCsvAndJson();
  void step07_backupAndRestore();
  void step08_createLogin();
  void step09_engineDetail();
  void step10_history();
  void step11_restartAndStop();

 private:
  // Opens the local engine's detail view from its sidebar row; null (the
  // step failed) when it does not show.
  QDialog* openEngineDetail();

  QString failedStep_;
};

}  // namespace marlix::app::acceptance
