/*
 * Builds the fleet's own update record for a device, with the step "input" for a NotAttempted end
 * and "unknown" for any other.
 */
#include "cli/fleet_run.h"

UpdateRecord FleetRecord(const FleetDevice& d, const std::string& run, UpdateEnd end,
                         const std::string& cause) {
  UpdateRecord r;
  r.frontEnd = "cli";
  r.run = run;
  r.address = d.address;
  r.port = d.port;
  r.image = d.image;
  r.end = end;
  r.step = end == UpdateEnd::NotAttempted ? "input" : "unknown";
  r.cause = cause;
  return r;
}
