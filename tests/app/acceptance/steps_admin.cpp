// The flow's administration steps: backup and restore, logins, the engine's
// detail view, restart and stop.
#include "tests/app/acceptance/acceptance_test.h"

namespace marlix::app::acceptance {

void AcceptanceTest::step07_backupAndRestore() { QSKIP("not built yet"); }

void AcceptanceTest::step08_createLogin() { QSKIP("not built yet"); }

void AcceptanceTest::step09_engineDetail() { QSKIP("not built yet"); }

void AcceptanceTest::step11_restartAndStop() { QSKIP("not built yet"); }

}  // namespace marlix::app::acceptance
