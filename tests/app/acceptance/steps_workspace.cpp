// The flow's workspace steps: results and errors, the grid's sorting,
// selection and copy, export, and the history.
#include "tests/app/acceptance/acceptance_test.h"

namespace marlix::app::acceptance {

void AcceptanceTest::step04_queryResultsAndErrors() { QSKIP("not built yet"); }

void AcceptanceTest::step05_sortSelectCopy() { QSKIP("not built yet"); }

void AcceptanceTest::step06_exportCsvAndJson() { QSKIP("not built yet"); }

void AcceptanceTest::step10_history() { QSKIP("not built yet"); }

}  // namespace marlix::app::acceptance
