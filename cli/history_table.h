#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/update_record.h"

// Prints the last `count` updates of the history (all when 0) as a table,
// or with `json` as JSON lines of their records; the exit status.
int PrintHistory(size_t count, bool json);

// The table's text for these records, the heading first: the time it
// ended (or started, for one with no end), the end, the device, the size,
// the digest's first 12 digits, the seconds and the image.
std::string HistoryTable(const std::vector<UpdateRecord>& records);
