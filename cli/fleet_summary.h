#pragma once

#include <string>
#include <vector>

#include "cli/fleet_run.h"
#include "cli/options.h"

// What the fleet prints before and after its devices, for people or as
// JSON lines.

// A duration as "12.3 s", or "2 min 05 s (125.0 s)" from a minute on.
std::string FleetSeconds(double seconds);

// --check: what would be done and how long it would take.
void PrintPlan(const CliOptions& o, const FleetPlan& plan);

// After the run: a line for each device, the counts, why the rollout
// halted, the time planned and taken; on standard error, why the fleet
// did not complete.
void PrintSummary(const CliOptions& o, const FleetPlan& plan,
                  const std::vector<FleetResult>& results, const std::string& halted, double took);
