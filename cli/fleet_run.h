#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/fleet_file.h"
#include "report/json.h"
#include "report/update_record.h"

// What one fleet run settles and what it ends with: shared by the fleet,
// the launcher that runs its devices and the summary.

struct FleetImage {
  std::string sha256;  // empty: it could not be read
  int64_t size = -1;
};

// What the fleet settles before any device starts.
struct FleetPlan {
  std::vector<FleetDevice> devices;
  std::map<std::string, FleetImage> images;  // each distinct image, read once
  std::vector<UpdateRecord> skipped;         // end Skipped: left out by --skip-done
  std::optional<size_t> historySeen;         // the history's size when --skip-done read it
  std::vector<double> seconds;               // each device's planned update, 0 when skipped
  double fleetSeconds = 0;
  size_t toUpdate = 0;
  size_t canary = 0;  // the first devices to update, before any other
  size_t budget = 0;  // failures that stop the rollout; 0: no budget
};

struct FleetResult {
  bool started = false;
  bool completed = false;
  UpdateRecord record;  // the child's own, or the fleet's when it gave none
  Json json;            // the record as printed with --json
  double seconds = 0;
};

// The fleet's own record of a device whose process gave none.
UpdateRecord FleetRecord(const FleetDevice& d, const std::string& run, UpdateEnd end,
                         const std::string& cause);
