// Window functions of a plain SELECT: ROW_NUMBER, RANK, DENSE_RANK and NTILE
// over partitions, each partition ordered by the window's own ORDER BY. A
// window has no frame: each function sees its whole partition.
// Rows whose partition keys are the same group (group_key.h, so NULLs form
// one partition) share a partition; partitions keep the order of their first
// row, and each is sorted stably by its order keys. Any other function over a
// window fails with "window function '{}' is not supported".
#pragma once

#include <vector>

#include "catalog/row_codec.h"
#include "common/result.h"
#include "executor/row_frame.h"
#include "executor/scope.h"

namespace marlix::executor {

// The values of every window slot for every input row: result[r][w] is the
// value of window w for row r. `frame` is the evaluation layout of the input
// rows (the input part, then the enclosing row). Errors in partition and
// order keys count as NULL, in the NTILE argument as 1.
Result<std::vector<catalog::Row>> compute_window_values(const std::vector<ExprSlot>& windows,
                                                        const std::vector<catalog::Row>& rows,
                                                        RowFrame& frame);

}  // namespace marlix::executor
