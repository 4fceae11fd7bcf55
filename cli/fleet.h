#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli/options.h"

// Many devices from one file: each updated by its own process of the tool
// (a failure or crash of one never touches another), at most --jobs at once,
// never two at once to one address, the settings file left alone.

struct FleetDevice {
  int line = 0;
  std::string address, port, image;
};

struct FleetResult {
  bool started = false;
  bool completed = false;
  std::string end;    // as in the JSON report; "not started", "stopped"
  std::string cause;  // empty when completed
  std::string json;   // the device's JSON object
  double seconds = 0;
  long maxRssKiB = 0;  // the update process's peak memory
};

// Reads "ADDRESS PORT IMAGE" lines (blank lines and # comments skipped) and
// checks each as the command line checks its inputs; errors name the line.
bool ParseFleet(std::istream& in, const std::string& name, std::vector<FleetDevice>& devices,
                std::vector<std::string>& errors);

// Runs the fleet; `self` is this program's name (argv[0]). The exit status.
int RunFleet(const CliOptions& options, const char* self);
