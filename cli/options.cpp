#include "cli/options.h"

#include <getopt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cli/fleet_file.h"
#include "platform/text/decimal.h"

namespace {

enum LongOnly {
  kJson = 1000,
  kNoSave,
  kConnectTimeout,
  kReadTimeout,
  kFleet,
  kHistory,
  kVersion,
  kCheck,
  kEvents,
  kFleetDevice,
  kImageSha256,
  kCanary,
  kMaxFailures,
  kRetries,
  kSha256,
  kSkipDone,
  kStation,
  kCount,
  kWaitBusy,
  kHistorySeen,
  kRun,
};

constexpr int64_t kMaxSeconds = 3600;
// More devices at once than a fleet file may hold would never run; the
// descriptor limit is checked when the fleet starts.
constexpr int64_t kMaxJobs = 100'000;
constexpr int64_t kMaxHistory = 1'000'000;
constexpr int64_t kMaxRetryCount = 100;
constexpr int64_t kMaxUnits = 1'000'000'000;

// Whole seconds, 1 to an hour, in plain decimal; as milliseconds.
bool ParseSeconds(const char* text, int& ms) {
  int64_t seconds = 0;
  if (!platform::text::ParseDecimal(text, 1, kMaxSeconds, seconds)) return false;
  ms = static_cast<int>(seconds * 1000);
  return true;
}

bool ParseCount(const char* text, int64_t low, int64_t high, int64_t& value) {
  return platform::text::ParseDecimal(text, low, high, value);
}

// A run's name: 1 to 64 of A-Z a-z 0-9 . _ : + - (it goes into JSON,
// file names and report tables as it is).
constexpr size_t kMaxRunName = 64;
bool RunName(const char* text) {
  const size_t n = std::strlen(text);
  return n >= 1 && n <= kMaxRunName &&
         std::strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:+-") ==
             n;
}
const char kRunRefusal[] = "takes a run's name: 1 to 64 letters, digits and . _ : + -";

const option kLongOptions[] = {
    {"yes", no_argument, nullptr, 'y'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, kJson},
    {"no-save", no_argument, nullptr, kNoSave},
    {"connect-timeout", required_argument, nullptr, kConnectTimeout},
    {"read-timeout", required_argument, nullptr, kReadTimeout},
    {"fleet", required_argument, nullptr, kFleet},
    {"jobs", required_argument, nullptr, 'j'},
    {"history", optional_argument, nullptr, kHistory},
    {"check", no_argument, nullptr, kCheck},
    {"canary", required_argument, nullptr, kCanary},
    {"max-failures", required_argument, nullptr, kMaxFailures},
    {"retries", required_argument, nullptr, kRetries},
    {"sha256", required_argument, nullptr, kSha256},
    {"skip-done", no_argument, nullptr, kSkipDone},
    {"station", no_argument, nullptr, kStation},
    {"count", required_argument, nullptr, kCount},
    {"wait-busy", required_argument, nullptr, kWaitBusy},
    {"run", required_argument, nullptr, kRun},
    {"events", no_argument, nullptr, kEvents},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    // Between a fleet and the processes it starts; not for people.
    {"fleet-device", required_argument, nullptr, kFleetDevice},
    {"image-sha256", required_argument, nullptr, kImageSha256},
    {"history-seen", required_argument, nullptr, kHistorySeen},
    {nullptr, 0, nullptr, 0},
};

// Takes one option (getopt's code `c`, its value `arg`) into `o`; why it is
// refused, or an empty text.
std::string ApplyOption(int c, const char* arg, CliOptions& o) {
  int64_t n = 0;
  switch (c) {
    case 'y':
      o.yes = true;
      return {};
    case 'q':
      o.quiet = true;
      return {};
    case kJson:
      o.json = true;
      return {};
    case kNoSave:
      o.noSave = true;
      return {};
    case kConnectTimeout:
      if (!ParseSeconds(arg, o.connectTimeoutMs)) {
        return "--connect-timeout takes whole seconds from 1 to 3600";
      }
      return {};
    case kReadTimeout:
      if (!ParseSeconds(arg, o.readTimeoutMs)) {
        return "--read-timeout takes whole seconds from 1 to 3600";
      }
      return {};
    case kFleet:
      if (!o.fleetFile.empty()) {
        return "--fleet is given twice; one file a run";
      }
      if (arg[0] == '\0') {
        return "--fleet needs a file name (- for standard input)";
      }
      o.fleetFile = arg;
      return {};
    case kEvents:
      o.events = true;
      return {};
    case 'j':
      if (!ParseCount(arg, 1, kMaxJobs, n)) {
        return "--jobs takes a number from 1 to " + std::to_string(kMaxJobs);
      }
      o.jobs = static_cast<int>(n);
      o.jobsGiven = true;
      return {};
    case kHistory:
      if (arg != nullptr) {
        if (!ParseCount(arg, 1, kMaxHistory, n)) {
          return "--history takes a count of updates from 1 to " + std::to_string(kMaxHistory);
        }
        o.historyCount = static_cast<size_t>(n);
        o.historyCountGiven = true;
      }
      o.history = true;
      return {};
    case kCheck:
      o.check = true;
      return {};
    case kCanary:
      if (!ParseCount(arg, 1, kMaxJobs, n)) {
        return "--canary takes a count of devices from 1 to " + std::to_string(kMaxJobs);
      }
      o.canary = static_cast<int>(n);
      return {};
    case kMaxFailures: {
      std::string text = arg;
      o.maxFailuresPercent = !text.empty() && text.back() == '%';
      if (o.maxFailuresPercent) text.pop_back();
      if (!ParseCount(text.c_str(), 1, o.maxFailuresPercent ? 100 : kMaxJobs, n)) {
        return "--max-failures takes a count of devices from 1, or a percentage from 1% to 100%";
      }
      o.maxFailures = static_cast<int>(n);
      return {};
    }
    case kRetries:
      if (!ParseCount(arg, 0, kMaxRetryCount, n)) {
        return "--retries takes a count from 0 to " + std::to_string(kMaxRetryCount);
      }
      o.retries = static_cast<int>(n);
      return {};
    case kSha256:
      if (!PinnedSha256(arg, o.sha256)) {
        return "--sha256 takes the image's SHA-256: 64 hexadecimal digits";
      }
      return {};
    case kSkipDone:
      o.skipDone = true;
      return {};
    case kStation:
      o.station = true;
      return {};
    case kCount:
      if (!ParseCount(arg, 1, kMaxUnits, n)) {
        return "--count takes a number of units from 1 to " + std::to_string(kMaxUnits);
      }
      o.count = n;
      return {};
    case kWaitBusy:
      if (!ParseCount(arg, 0, kMaxSeconds, n)) {
        return "--wait-busy takes whole seconds from 0 to 3600";
      }
      o.waitBusyMs = static_cast<int>(n * 1000);
      o.waitBusyGiven = true;
      return {};
    case kRun:
      if (!RunName(arg)) return std::string("--run ") + kRunRefusal;
      o.run = arg;
      return {};
    case kHistorySeen:
      if (!ParseCount(arg, 0, INT64_MAX, n)) {
        return "--history-seen takes a size in bytes";
      }
      o.historySeen = static_cast<size_t>(n);
      return {};
    case kFleetDevice:
      if (!ParseCount(arg, 1, INT32_MAX, n)) {
        return "--fleet-device takes the fleet's process id";
      }
      o.fleetParent = static_cast<int>(n);
      return {};
    case kImageSha256:
      if (std::strlen(arg) != 64 || std::strspn(arg, "0123456789abcdef") != std::strlen(arg)) {
        return "--image-sha256 takes 64 lowercase hexadecimal digits";
      }
      o.imageSha256 = arg;
      return {};
    case 'h':
      o.help = true;
      return {};
    case kVersion:
      o.version = true;
      return {};
  }
  return "unknown option";
}

// What the whole command line is refused for (options that would be
// ignored, operands that do not fit), or an empty text. Takes --history's
// count from its operand.
std::string Refusal(CliOptions& o) {
  int64_t n = 0;
  // Options that would be ignored are refused, never dropped silently.
  std::string error;
  auto conflict = [&](bool both, const char* a, const char* b) {
    if (both) error = std::string(a) + " and " + b + " do not go together";
    return both;
  };
  if (conflict(o.history && !o.fleetFile.empty(), "--history", "--fleet") ||
      conflict(o.history && o.check, "--history", "--check") ||
      conflict(o.history && o.events, "--history", "--events") ||
      conflict(o.history && o.jobsGiven, "--history", "--jobs") ||
      conflict(o.events && o.json, "--events", "--json (the events end with the record)") ||
      conflict(o.events && !o.fleetFile.empty(), "--events", "--fleet")) {
    return error;
  }
  const bool fleet = !o.fleetFile.empty();
  if (conflict(o.station && fleet, "--station", "--fleet") ||
      conflict(o.station && o.history, "--station", "--history") ||
      conflict(o.station && o.check, "--station", "--check") ||
      conflict(o.station && o.events, "--station", "--events") ||
      conflict(o.station && o.skipDone, "--station", "--skip-done (every unit is new)") ||
      conflict(!o.sha256.empty() && fleet, "--sha256",
               "--fleet (pin each line's image with sha256=HEX)")) {
    return error;
  }
  if (o.history && (o.yes || o.quiet || o.noSave || o.connectTimeoutMs > 0 || o.readTimeoutMs > 0 ||
                    o.retries > 0 || !o.sha256.empty() || o.skipDone || o.canary > 0 ||
                    o.maxFailures > 0 || o.count > 0 || o.waitBusyGiven || !o.run.empty())) {
    return "--history takes only --json and a count";
  }
  if (o.fleetParent > 0 && (!o.events || !o.fleetFile.empty())) {
    return "--fleet-device goes with --events and one device";
  }
  if (!o.history) {
    for (auto [given, name] : {std::pair{o.jobsGiven, "--jobs"},
                               {o.canary > 0, "--canary"},
                               {o.maxFailures > 0, "--max-failures"}}) {
      if (given && !fleet) {
        return std::string(name) + " goes with --fleet FILE";
      }
    }
  }
  if (o.count > 0 && !o.station) {
    return "--count goes with --station";
  }
  if (o.history) {
    if (o.operands.size() > (o.historyCountGiven ? 0u : 1u)) {
      return "--history takes one count of updates at most";
    }
    if (o.operands.size() == 1 && !ParseCount(o.operands[0].c_str(), 1, kMaxHistory, n)) {
      return "--history takes a count of updates from 1 to " + std::to_string(kMaxHistory);
    }
    if (o.operands.size() == 1) o.historyCount = static_cast<size_t>(n);
    return {};
  }
  if (o.check && o.fleetFile.empty()) {
    return "--check goes with --fleet FILE";
  }
  if (!o.fleetFile.empty()) {
    if (!o.operands.empty()) {
      return "--fleet takes no ADDRESS PORT IMAGE; the devices are in its file";
    }
    return {};
  }
  if (o.operands.size() != 3) {
    return "expected ADDRESS PORT IMAGE";
  }
  return {};
}

}  // namespace

std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error) {
  CliOptions o;
  opterr = 0;  // our own one-line errors
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, ":yqj:h", kLongOptions, nullptr)) != -1;) {
    if (c == ':') {
      error = std::string("option ") + argv[optind - 1] + " needs a value";
      return std::nullopt;
    }
    if (c == '?') {
      error = std::string("unknown option ") + argv[optind - 1];
      if (argv[optind - 1][1] >= '0' && argv[optind - 1][1] <= '9') {
        error += " (an operand that starts with - follows --)";
      }
      return std::nullopt;
    }
    error = ApplyOption(c, optarg, o);
    if (!error.empty()) return std::nullopt;
  }
  for (int i = optind; i < argc; ++i) o.operands.push_back(argv[i]);
  if (o.help || o.version) return o;
  error = Refusal(o);
  if (!error.empty()) return std::nullopt;
  // From the environment: a run's tools set it once for all they start.
  const char* run = std::getenv("KDX_RUN");
  if (!o.history && o.run.empty() && run != nullptr && *run != '\0') {
    if (!RunName(run)) {
      error = std::string("KDX_RUN ") + kRunRefusal;
      return std::nullopt;
    }
    o.run = run;
  }
  return o;
}

const char kCliHelp[] =
    "usage: kdxupdt-cli [OPTIONS] ADDRESS PORT IMAGE\n"
    "       kdxupdt-cli --fleet FILE [--jobs N] [--canary K] [--max-failures N[%]] [OPTIONS]\n"
    "       kdxupdt-cli --station [--count N] [OPTIONS] ADDRESS PORT IMAGE\n"
    "       kdxupdt-cli --history [--json] [N]\n"
    "\n"
    "Replaces the firmware of the device at ADDRESS:PORT with IMAGE, exactly as\n"
    "the window's update button does: the same checks, texts, pauses and the\n"
    "10.1 s write phase. ADDRESS is four decimal numbers 0-255 (192.0.2.10; the\n"
    "window also takes short forms such as 10.1, this program does not), PORT a\n"
    "number 1-65535, IMAGE the file to send, opened by exactly the name given.\n"
    "The inputs are remembered in the same settings file.\n"
    "\n"
    "  -y, --yes               answer the confirmation Yes (without it the question\n"
    "                          is asked on the terminal; with no terminal: No)\n"
    "  -q, --quiet             print nothing but the cause line of a failure\n"
    "      --json              the update's record, one JSON object, on standard\n"
    "                          output at the end and nothing else there (the texts\n"
    "                          go to standard error); with --history: the records\n"
    "      --events            JSON lines on standard output as the update runs:\n"
    "                          phases, progress, and last the record\n"
    "      --no-save           neither read nor write the settings file\n"
    "      --connect-timeout S give up connecting after S seconds (1-3600, default 30)\n"
    "      --read-timeout S    give up on an answer after S seconds (1-3600, default\n"
    "                          30; answers that wait on flash work: at least 120)\n"
    "      --fleet FILE        update every device in FILE (- for standard input):\n"
    "                          one 'ADDRESS PORT IMAGE [sha256=HEX]' a line,\n"
    "                          \"quoted\" names, # comments (see the manual)\n"
    "  -j, --jobs N            with --fleet: at most N devices at once (default 64;\n"
    "                          at most what the descriptor limit allows)\n"
    "      --check             with --fleet: check every line and image, list the\n"
    "                          devices that would be updated and the time it would\n"
    "                          take; no device is contacted\n"
    "      --canary K          with --fleet: the first K devices first; the others\n"
    "                          only if all K completed\n"
    "      --max-failures N    with --fleet: no device is started once N failed (N%:\n"
    "                          that share of the devices, rounded up)\n"
    "      --sha256 HEX        the image must have this SHA-256 (a fleet line pins\n"
    "                          its image with sha256=HEX)\n"
    "      --retries N         try a connection again up to N times (0-100) when it\n"
    "                          fails before the first image byte; pauses 1, 2, 4 s\n"
    "                          ... at most 30 s\n"
    "      --skip-done         leave out a device whose last update on this host\n"
    "                          completed with the same image\n"
    "      --station           update one unit after another at ADDRESS:PORT: each\n"
    "                          when it answers, the next when it was taken away\n"
    "      --count N           with --station: stop after N units\n"
    "      --wait-busy S       wait up to S seconds (0-3600, default 5) while another\n"
    "                          update of the same device runs; then end as busy\n"
    "      --run NAME          the run these updates are part of, kept in their\n"
    "                          records and the history (default: $KDX_RUN)\n"
    "      --history [N]       print the last N updates of the history (default 20)\n"
    "      --version           print the version\n"
    "  -h, --help              this text\n"
    "\n"
    "Numbers are plain decimal. Options may follow the operands; an operand\n"
    "that starts with - follows --.\n"
    "\n"
    "When standard output is not a terminal, a line 'progress N%' follows each\n"
    "tenth of the transfer and of the write phase. A completed update ends with\n"
    "'kdxupdt-cli: ADDRESS:PORT completed in S s: IMAGE, N bytes, sha256 HEX'\n"
    "(not with --quiet, --json or --events). On failure the last line on\n"
    "standard error is 'kdxupdt-cli: ADDRESS:PORT: STEP: CAUSE', STEP one of\n"
    "input, connect, handshake, transfer, write; an image that cannot be used\n"
    "is named after the cause.\n"
    "\n"
    "Exit status:\n"
    "  0  the update completed (with --fleet: every device completed)\n"
    "  1  wrong command line\n"
    "  2  bad input: address, port or image refused (--fleet: a bad line)\n"
    "  3  no connection: refused, no answer, the device's mode never settled, or\n"
    "     the device busy with another update (one at a time, across processes)\n"
    "  4  the transfer failed\n"
    "  5  the device aborted the transfer\n"
    "  6  the confirmation was answered No\n"
    "  7  with --fleet: some devices failed or were not attempted (a failed\n"
    "     canary, a spent failure budget); with --station: some units failed\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (at a safe point; the\n"
    "     write phase is waited for unless the signal comes twice)\n"
    "\n"
    "After a mode switch the device restarts: refused, dropped or closed\n"
    "connections before its first answer are tried again for 60 s.\n"
    "\n"
    "History: $XDG_STATE_HOME/kdxupdt/history.jsonl (default\n"
    "~/.local/state/kdxupdt/history.jsonl): a line when an update starts and one\n"
    "when it ends; an update whose end never came shows as interrupted.\n";
