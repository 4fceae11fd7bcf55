#pragma once

#include "cli/fleet_run.h"
#include "cli/options.h"

// Many devices from one file: each updated by its own process of the tool
// (a failure or crash of one never touches another), at most --jobs at once,
// a device being its address and port, the settings file left alone.

// Runs the fleet; `self` is this program's name (argv[0]). The exit status.
int RunFleet(const CliOptions& options, const char* self);
