#pragma once

#include <cstddef>

// Prints the last `count` updates of the history (all when 0) as a table,
// or with `json` as JSON lines of their records; the exit status.
int PrintHistory(size_t count, bool json);
