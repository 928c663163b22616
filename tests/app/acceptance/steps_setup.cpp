// The flow's first steps: first-run setup of the local server, a new
// connection, and the local profile's tree with a database made in it.
#include "tests/app/acceptance/acceptance_test.h"

namespace marlix::app::acceptance {

void AcceptanceTest::step01_firstRunSetup() { QSKIP("not built yet"); }

void AcceptanceTest::step02_newConnection() { QSKIP("not built yet"); }

void AcceptanceTest::step03_expandLocalProfile() { QSKIP("not built yet"); }

}  // namespace marlix::app::acceptance
