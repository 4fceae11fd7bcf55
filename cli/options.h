#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line's options. Parsing accepts --opt=value and options after
// the operands (getopt_long).
struct CliOptions {
  bool yes = false;
  bool quiet = false;
  bool json = false;
  bool events = false;  // JSON lines as the update runs, the record last
  bool noSave = false;
  int connectTimeoutMs = 0;  // 0: the tool's own limit
  int readTimeoutMs = 0;
  std::string fleetFile;  // --fleet FILE ("-" for standard input)
  int jobs = 8;
  bool jobsGiven = false;
  bool check = false;  // --fleet: check the file, contact nothing
  bool history = false;
  size_t historyCount = 20;
  bool historyCountGiven = false;  // --history=N
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
};

// The options, or none with the reason in `error` (one line).
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error);

extern const char kCliHelp[];
