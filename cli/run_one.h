#pragma once

#include <string>

#include "cli/options.h"
#include "report/update_record.h"

// One device: the window's procedure on the console, then the exit status,
// the JSON object (--json) and the cause line of a failure.
// `record`, when given, receives the update's record.
int RunOne(const CliOptions& options, const std::string& address, const std::string& port,
           const std::string& image, UpdateRecord* record = nullptr);
