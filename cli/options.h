#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/link_limits.h"

// The command line's options. Parsing accepts --opt=value and options after
// the operands (getopt_long).
inline constexpr int kDefaultJobs = 64;

struct CliOptions {
  bool yes = false;
  bool quiet = false;
  bool json = false;
  bool events = false;  // JSON lines as the update runs, the record last
  bool noSave = false;
  int connectTimeoutMs = 0;  // 0: the tool's own limit
  int readTimeoutMs = 0;
  std::string fleetFile;  // --fleet FILE ("-" for standard input)
  // 64 paced transfers take about 3.3 MB/s: a site's fleet at once on any
  // wired link, few enough processes for a small machine.
  int jobs = kDefaultJobs;
  bool jobsGiven = false;
  bool check = false;  // --fleet: check the file, contact nothing
  // Rollouts. --canary: the first K devices first, the rest only when all
  // completed. --max-failures: no device started after this many failed
  // (a percentage of the fleet's devices when maxFailuresPercent).
  int canary = 0;
  int maxFailures = 0;
  bool maxFailuresPercent = false;
  int retries = 0;        // connections tried again before the first image byte
  std::string sha256;     // --sha256: the digest the image must have
  bool skipDone = false;  // leave out a device whose last update here was this image
  // The run this update belongs to (--run, else $KDX_RUN), kept with its
  // records so a run's updates can be found in the history afterwards.
  std::string run;
  bool station = false;  // one unit after another at ADDRESS:PORT
  int64_t count = 0;     // --station: stop after this many units (0: until stopped)
  // Another process's update of the same device: waited for this long.
  int waitBusyMs = kBusyWaitMs;
  bool waitBusyGiven = false;
  bool history = false;
  size_t historyCount = 20;
  bool historyCountGiven = false;  // --history=N
  // Set by a fleet for the processes it starts: the fleet's process id
  // (the device's process follows only the fleet's stop request and dies
  // with it) and the image's digest, taken once by the fleet, which the
  // bytes sent must have.
  int fleetParent = 0;
  std::string imageSha256;
  // With --skip-done: the history's size when the fleet read it; the
  // device's process reads only what was written since.
  size_t historySeen = 0;
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
};

// The options, or none with the reason in `error` (one line).
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);

extern const char kCliHelp[];
