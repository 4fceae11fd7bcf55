#pragma once

#include <istream>
#include <string>
#include <vector>

#include "app/update_record.h"
#include "cli/fleet_file.h"
#include "cli/options.h"
#include "report/json.h"

// Many devices from one file: each updated by its own process of the tool
// (a failure or crash of one never touches another), at most --jobs at once,
// a device being its address and port, the settings file left alone.

struct FleetResult {
  bool started = false;
  bool completed = false;
  UpdateRecord record;  // the child's own, or the fleet's when it gave none
  Json json;            // the record as printed with --json
  double seconds = 0;
  long maxRssKiB = 0;  // the update process's peak memory
};

// Runs the fleet; `self` is this program's name (argv[0]). The exit status.
int RunFleet(const CliOptions& options, const char* self);
