// kdxupdt-cli: the update of the window, run from a terminal or a script,
// for one device or a fleet.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/resources/version.h"
#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/fleet_spawn.h"
#include "cli/history_table.h"
#include "cli/options.h"
#include "cli/run_one.h"
#include "cli/station.h"
#include "platform/file/file.h"
#include "platform/process/guarded_main.h"
#include "platform/stop/stop.h"

namespace {

int Main(int argc, char** argv) {
  // Before anything is opened: no device link may take descriptor 0, 1 or 2.
  platform::file::OpenStandardDescriptors();
  // Output that goes away (a pipe into head, a closed terminal) never stops
  // an update in the middle: writes then simply fail.
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  auto options = ParseCliOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "kdxupdt-cli: %s\nTry --help.\n", error.c_str());
    return kUsage;
  }
  if (options->help) {
    std::fputs(kCliHelp, stdout);
    return kCompleted;
  }
  if (options->version) {
    std::printf("kdxupdt-cli %s\n", KDX_VERSION);
    return kCompleted;
  }
  if (options->history) return PrintHistory(options->historyCount, options->json);
  if (!options->fleetFile.empty()) return RunFleet(*options, argv[0]);
  // A fleet already gone: the update stops before it starts, with its record.
  if (options->fleetParent > 0 && !BecomeFleetDevice(options->fleetParent)) {
    platform::stop::Request(SIGUSR1);
  }
  const std::vector<std::string>& in = options->operands;
  if (options->station) return RunStation(*options, in[0], in[1], in[2]);
  return RunOne(*options, in[0], in[1], in[2]);
}

}  // namespace

int main(int argc, char** argv) {
  return platform::process::GuardedMain("kdxupdt-cli", kInternalFailure,
                                        [&] { return Main(argc, argv); });
}
