#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "cli/fleet_run.h"
#include "cli/options.h"

struct LaunchOutcome {
  std::vector<FleetResult> results;  // one per device; `started` false for those never started
  // Why no further device was started: a failed canary, a spent budget, a
  // fleet that could not follow its devices. Empty when all were started
  // or the fleet was interrupted.
  std::string halted;
};

// Starts each device's process (at most --jobs at once, the canary first),
// follows their event lines, stops them on a second interrupt, and returns
// when none runs any more. `descriptors` is the fleet's descriptor limit.
// A system call that fails never leaves a device's process running
// unfollowed: the fleet stops them all and says why.
LaunchOutcome LaunchFleet(const CliOptions& o, const FleetPlan& plan, const char* self,
                          rlim_t descriptors);
