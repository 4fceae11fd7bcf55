#include "devsim/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/resources/version.h"
#include "platform/text/decimal.h"

namespace devsim {
namespace {

const char kUsage[] =
    "usage: kdxupdt-devsim [options]\n"
    "       kdxupdt-devsim --sandbox [--devices N] [options] [-- COMMAND [ARG...]]\n"
    "A device emulator for the KDX update tool: listens, answers the mode\n"
    "handshake, takes the image and stores it.\n"
    "\n"
    "  --address ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N              port (default 55550; 0 lets the system choose)\n"
    "  --store DIR           folder for received images (default .)\n"
    "  --discard             take images without storing them (for benchmarks)\n"
    "  --log FILE            log, one line per frame (default standard error)\n"
    "  --connections N       exit after N connections\n"
    "  --exit-after-image    exit once an image has been received and its\n"
    "                        connection closed\n"
    "  --switch-requests N   first N connections ask for a mode switch (default 1)\n"
    "  --query-answer HEX    the whole 8-byte answer to the mode query\n"
    "  --switch-answer S     status answering \"Q SWITCH\" (default 3)\n"
    "  --size-answer S       status answering the size frame (default 0)\n"
    "  --periodic-status S   status after each 64 KiB (default 0)\n"
    "  --periodic-at N=S     status S for the N-th periodic status only\n"
    "  --final-status S[,S]  statuses for successive final reads (default 3)\n"
    "  --fault STEP:KIND[:N] misbehave at the N-th STEP (default the first; 0 every)\n"
    "                        STEP: connect query switch size periodic final\n"
    "                        KIND: close reset partial stall garbage refuse\n"
    "                        slow (answer late) extra (answer twice)\n"
    "  --stall-seconds N     how long a stall lasts (default 60)\n"
    "  --slow-ms N           how late a slow answer comes (default 1500)\n"
    "  --reboot-seconds N    after a mode switch, drop connection attempts for N s\n"
    "  --reboot-as KIND      how they are treated meanwhile: drop (no answer,\n"
    "                        the default), refuse, or close (accepted, closed)\n"
    "                        (as a device that is still restarting)\n"
    "  --idle-seconds N      drop a connection silent this long (default 120)\n"
    "  --sandbox             emulated devices and a command together (below)\n"
    "  --devices N           with --sandbox: how many devices (default 1)\n"
    "  --version             print the version\n"
    "  --help                print this text\n"
    "\n"
    "kdxupdt-devsim --sandbox [--devices N] [options] [-- COMMAND [ARG...]]\n"
    "  Starts N emulated devices (default 1, at most 245) at 192.0.2.10, .11, ...\n"
    "  on --port (default 55550) in a private network of their own, runs COMMAND\n"
    "  there (default: your shell), then stops them and exits with COMMAND's\n"
    "  status. COMMAND finds the programs beside kdxupdt-devsim first on PATH,\n"
    "  and gets settings and a history of its own, filled for the first device:\n"
    "  $KDX_SANDBOX/sample.bin is a sample image, $KDX_SANDBOX/fleet.txt a fleet\n"
    "  file naming every device. Images go to --store DIR/ADDRESS/ when given,\n"
    "  else to a temporary folder; what each device received is listed at the end.\n"
    "\n"
    "Numbers are plain decimal (09 is nine); a value may follow '=' (--port=4000).\n"
    "The first line on standard output is \"listening ADDR:PORT\".\n";

// Numbers are plain decimal, as on the tool's command line: 09 is nine and
// 010 ten, never octal.
bool ParseInt(const char* text, long min, long max, long& out) {
  int64_t v = 0;
  if (!platform::text::ParseDecimal(text, min, max, v)) return false;
  out = static_cast<long>(v);
  return true;
}

bool ParseByte(const char* text, uint8_t& out) {
  long v;
  if (!ParseInt(text, 0, 255, v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

bool ParseHexFrame(const char* text, std::vector<uint8_t>& out) {
  std::string hex;
  for (const char* p = text; *p; ++p) {
    if (*p != ' ' && *p != ':') hex += *p;
  }
  if (hex.size() != 16) return false;
  out.clear();
  for (size_t i = 0; i < 16; i += 2) {
    char* end = nullptr;
    std::string byte = hex.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// "S[,S...]": successive statuses, none empty.
bool ParseStatusList(const char* text, std::vector<uint8_t>& out) {
  std::vector<uint8_t> list;
  const std::string all = text;
  for (size_t pos = 0;;) {
    const size_t comma = all.find(',', pos);
    uint8_t s;
    if (!ParseByte(all.substr(pos, comma == std::string::npos ? comma : comma - pos).c_str(), s)) {
      return false;
    }
    list.push_back(s);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  out = list;
  return true;
}

bool ParseFault(const char* text, FaultRule& rule) {
  static const std::pair<const char*, Step> steps[] = {
      {"connect", Step::Connect}, {"query", Step::Query},       {"switch", Step::Switch},
      {"size", Step::Size},       {"periodic", Step::Periodic}, {"final", Step::Final}};
  static const std::pair<const char*, Fault> kinds[] = {
      {"close", Fault::Close}, {"reset", Fault::Reset},     {"partial", Fault::Partial},
      {"stall", Fault::Stall}, {"garbage", Fault::Garbage}, {"refuse", Fault::Refuse},
      {"slow", Fault::Slow},   {"extra", Fault::Extra}};
  std::string s = text;
  size_t c1 = s.find(':');
  if (c1 == std::string::npos) return false;
  size_t c2 = s.find(':', c1 + 1);
  std::string step = s.substr(0, c1);
  std::string kind = s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  rule.occurrence = 1;
  if (c2 != std::string::npos) {
    long n;
    if (!ParseInt(s.c_str() + c2 + 1, 0, 1'000'000, n)) return false;
    rule.occurrence = static_cast<int>(n);
  }
  bool okStep = false, okKind = false;
  for (auto& [name, value] : steps) {
    if (step == name) rule.step = value, okStep = true;
  }
  for (auto& [name, value] : kinds) {
    if (kind == name) rule.fault = value, okKind = true;
  }
  return okStep && okKind;
}

enum {
  kAddress = 256,
  kPort,
  kStore,
  kDiscard,
  kLog,
  kConnections,
  kExitAfterImage,
  kSwitchRequests,
  kQueryAnswer,
  kSwitchAnswer,
  kSizeAnswer,
  kPeriodicStatus,
  kPeriodicAt,
  kFinalStatus,
  kFault,
  kStallSeconds,
  kSlowMs,
  kRebootSeconds,
  kRebootAs,
  kIdleSeconds,
  kSandbox,
  kDevices,
  kVersion
};
const option kLongOptions[] = {
    {"address", required_argument, nullptr, kAddress},
    {"port", required_argument, nullptr, kPort},
    {"store", required_argument, nullptr, kStore},
    {"discard", no_argument, nullptr, kDiscard},
    {"log", required_argument, nullptr, kLog},
    {"connections", required_argument, nullptr, kConnections},
    {"exit-after-image", no_argument, nullptr, kExitAfterImage},
    {"switch-requests", required_argument, nullptr, kSwitchRequests},
    {"query-answer", required_argument, nullptr, kQueryAnswer},
    {"switch-answer", required_argument, nullptr, kSwitchAnswer},
    {"size-answer", required_argument, nullptr, kSizeAnswer},
    {"periodic-status", required_argument, nullptr, kPeriodicStatus},
    {"periodic-at", required_argument, nullptr, kPeriodicAt},
    {"final-status", required_argument, nullptr, kFinalStatus},
    {"fault", required_argument, nullptr, kFault},
    {"stall-seconds", required_argument, nullptr, kStallSeconds},
    {"slow-ms", required_argument, nullptr, kSlowMs},
    {"reboot-seconds", required_argument, nullptr, kRebootSeconds},
    {"reboot-as", required_argument, nullptr, kRebootAs},
    {"idle-seconds", required_argument, nullptr, kIdleSeconds},
    {"sandbox", no_argument, nullptr, kSandbox},
    {"devices", required_argument, nullptr, kDevices},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct Given {
  bool address = false, devices = false;
};

// A count or duration from `min` to `max`, into `field`.
bool Number(const char* text, long min, long max, int& field) {
  long n;
  if (!ParseInt(text, min, max, n)) return false;
  field = static_cast<int>(n);
  return true;
}

// Takes option `id`'s value `v` into `o`; what is wrong with it, or null.
const char* Take(int id, const char* v, Options& o, Given& given) {
  long n;
  switch (id) {
    case kAddress:
      o.address = v;
      given.address = true;
      return nullptr;
    case kPort:
      if (!ParseInt(v, 0, 65535, n)) return "port";
      o.port = static_cast<uint16_t>(n);
      return nullptr;
    case kStore:
      o.storeDir = v;
      o.storeGiven = true;
      return nullptr;
    case kLog:
      o.logFile = v;
      return nullptr;
    case kConnections:
      return Number(v, 0, 1'000'000, o.connections) ? nullptr : "connection count";
    case kDiscard:
      o.discard = true;
      return nullptr;
    case kExitAfterImage:
      o.exitAfterImage = true;
      return nullptr;
    case kSwitchRequests:
      return Number(v, 0, 1'000'000, o.switchRequests) ? nullptr : "switch request count";
    case kQueryAnswer: {
      std::vector<uint8_t> frame;
      if (!ParseHexFrame(v, frame)) return "query answer (16 hex digits)";
      o.queryAnswer = frame;
      return nullptr;
    }
    case kSwitchAnswer:
      return ParseByte(v, o.switchAnswer) ? nullptr : "switch answer";
    case kSizeAnswer:
      return ParseByte(v, o.sizeAnswer) ? nullptr : "size answer";
    case kPeriodicStatus:
      return ParseByte(v, o.periodicStatus) ? nullptr : "periodic status";
    case kPeriodicAt: {
      const char* eq = std::strchr(v, '=');
      uint8_t s;
      if (!eq || !ParseInt(std::string(v, eq).c_str(), 1, 1'000'000, n) || !ParseByte(eq + 1, s)) {
        return "periodic-at (N=S)";
      }
      o.periodicAt[static_cast<int>(n)] = s;
      return nullptr;
    }
    case kFinalStatus:
      return ParseStatusList(v, o.finalStatuses) ? nullptr : "final status";
    case kFault: {
      FaultRule rule{};
      if (!ParseFault(v, rule)) return "fault";
      o.faults.push_back(rule);
      return nullptr;
    }
    case kStallSeconds:
      return Number(v, 0, 86400, o.stallSeconds) ? nullptr : "stall seconds";
    case kSlowMs:
      return Number(v, 0, 86'400'000, o.slowMs) ? nullptr : "slow ms";
    case kRebootSeconds:
      return Number(v, 0, 3600, o.rebootSeconds) ? nullptr : "reboot seconds";
    case kRebootAs:
      if (!std::strcmp(v, "drop")) {
        o.rebootAs = Options::RebootAs::Drop;
      } else if (!std::strcmp(v, "refuse")) {
        o.rebootAs = Options::RebootAs::Refuse;
      } else if (!std::strcmp(v, "close")) {
        o.rebootAs = Options::RebootAs::Close;
      } else {
        return "reboot kind (drop, refuse, close)";
      }
      return nullptr;
    case kIdleSeconds:
      return Number(v, 1, 86400, o.idleSeconds) ? nullptr : "idle seconds";
    case kSandbox:
      o.sandbox = true;
      return nullptr;
    case kDevices:
      given.devices = true;
      return Number(v, 1, kMaxSandboxDevices, o.devices) ? nullptr : "device count (1-245)";
  }
  return "option";
}

}  // namespace

const char* StepName(Step step) {
  switch (step) {
    case Step::Connect:
      return "connect";
    case Step::Query:
      return "query";
    case Step::Switch:
      return "switch";
    case Step::Size:
      return "size";
    case Step::Periodic:
      return "periodic";
    case Step::Final:
      return "final";
  }
  return "?";
}

std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options o;
  exitCode = 0;
  // The first "--" ends the options: what follows is the sandbox's
  // command, as it stands, options of its own included.
  int options = 1;
  while (options < argc && std::strcmp(argv[options], "--") != 0) ++options;
  const bool dashes = options < argc;
  for (int k = options + 1; k < argc; ++k) o.command.push_back(argv[k]);
  auto bad = [&](const std::string& what, const char* value) {
    std::fprintf(stderr, "kdxupdt-devsim: bad %s: %s\n%s", what.c_str(),
                 value ? value : "(missing)", "Try --help.\n");
    exitCode = 2;
    return std::nullopt;
  };
  Given given;
  opterr = 0;  // our own one-line errors
  optind = 1;
  for (int c; (c = getopt_long(options, argv, "+:h", kLongOptions, nullptr)) != -1;) {
    if (c == 'h') {
      std::fputs(kUsage, stdout);
      return std::nullopt;
    }
    if (c == kVersion) {
      std::printf("kdxupdt-devsim %s\n", KDX_VERSION);
      return std::nullopt;
    }
    if (c == ':') return bad(std::string("value for ") + argv[optind - 1], nullptr);
    if (c == '?') return bad("option", argv[optind - 1]);  // unknown, or a value it takes none of
    if (const char* what = Take(c, optarg, o, given)) return bad(what, optarg);
  }
  if (optind < options) return bad("option", argv[optind]);  // a stray word
  if (!o.sandbox && (dashes || given.devices)) {
    return bad("option without --sandbox", dashes ? "--" : "--devices");
  }
  if (o.sandbox && given.address) {
    return bad("option with --sandbox (it chooses the addresses)", "--address");
  }
  if (o.sandbox && o.port == 0) {
    return bad("port with --sandbox (the devices share one port)", "0");
  }
  return o;
}

}  // namespace devsim
