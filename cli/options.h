#pragma once

#include <optional>
#include <string>
#include <vector>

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
  bool history = false;
  size_t historyCount = 20;
  bool historyCountGiven = false;  // --history=N
  // Set by a fleet for the processes it starts: the fleet's process id
  // (the device's process follows only the fleet's stop request and dies
  // with it) and the image's digest, taken once by the fleet, which the
  // bytes sent must have.
  int fleetParent = 0;
  std::string imageSha256;
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
};

// The options, or none with the reason in `error` (one line).
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);

extern const char kCliHelp[];
