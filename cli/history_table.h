#pragma once

#include <cstddef>

// Prints the last `count` updates of the history as a table; the exit
// status.
int PrintHistory(size_t count);
