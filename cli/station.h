#pragma once

#include <string>

#include "cli/options.h"

// A station on a production line: the unit at ADDRESS:PORT is updated as
// soon as it answers; when it no longer answers (taken away) the next one
// is waited for. A counter line after each unit, a record for each, a
// summary when stopped (Ctrl-C) or after --count units. The exit status.
int RunStation(const CliOptions& options, const std::string& address, const std::string& port,
               const std::string& image);
