#include "cli/station.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/exit_status.h"
#include "cli/run_one.h"
#include "device/input_refusals.h"
#include "device/sha256.h"
#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/stop/stop.h"
#include "report/update_record.h"

namespace {

namespace net = platform::net;

// How often a unit is looked for, and how long one attempt may take.
constexpr int kProbeEveryMs = 500;
constexpr int kProbeTimeoutMs = 1000;
// A unit that has not answered for this long is gone. A unit that answers
// again sooner (it restarted after its update) is the same unit.
constexpr double kGoneSeconds = 3.0;

bool Stopped() {
  return platform::stop::Count() > 0;
}

// A pause that a stop request ends early.
void Pause(int ms) {
  for (int left = ms; left > 0 && !Stopped(); left -= 100) {
    timespec slice{0, static_cast<long>(std::min(left, 100)) * 1'000'000L};
    nanosleep(&slice, nullptr);
  }
}

// True when a connection to the unit can be made; it is closed at once.
bool Answers(uint32_t address, uint16_t port) {
  net::Net& sockets = net::Current();
  net::Socket s = sockets.Open();
  if (s == net::kInvalidSocket) return false;
  const bool connected = sockets.Connect(s, address, port, kProbeTimeoutMs) == 0;
  sockets.Close(s);
  return connected;
}

}  // namespace

int RunStation(const CliOptions& o, const std::string& address, const std::string& port,
               const std::string& image) {
  for (const std::string& refusal : {AddressRefusal(address), PortRefusal(port)}) {
    if (refusal.empty()) continue;
    std::fprintf(stderr, "kdxupdt-cli: %s:%s: input: %s\n", address.c_str(), port.c_str(),
                 refusal.c_str());
    return kBadInput;
  }
  // The image is checked once up front: a station that cannot update any
  // unit says so before the first one is put on.
  const std::string sha256 = FileSha256(image);
  if (sha256.empty()) {
    std::fprintf(stderr, "kdxupdt-cli: %s:%s: input: %s cannot be read\n", address.c_str(),
                 port.c_str(), image.c_str());
    return kBadInput;
  }
  if (!o.sha256.empty() && o.sha256 != sha256) {
    std::fprintf(stderr, "kdxupdt-cli: %s:%s: input: %s has SHA-256 %s, not %s (--sha256)\n",
                 address.c_str(), port.c_str(), image.c_str(), sha256.c_str(), o.sha256.c_str());
    return kBadInput;
  }
  if (!o.yes && isatty(STDIN_FILENO) == 0) {
    // Every unit would be answered No.
    std::fprintf(stderr,
                 "kdxupdt-cli: --station: no terminal to confirm each unit on; give --yes\n");
    return kUsage;
  }
  platform::stop::CatchSignals();
  const uint32_t at = net::InetAddr(address.c_str());
  const uint16_t number = static_cast<uint16_t>(std::atoi(port.c_str()));
  FILE* says = o.json ? stderr : stdout;  // standard output holds the records alone
  const std::string device = address + ":" + port;

  long units = 0, completed = 0;
  while (!Stopped() && (o.count == 0 || units < o.count)) {
    if (!o.quiet) {
      std::fprintf(says, "waiting for a unit at %s (Ctrl-C ends the station)\n", device.c_str());
      std::fflush(says);
    }
    while (!Stopped() && !Answers(at, number)) Pause(kProbeEveryMs);
    if (Stopped()) break;

    UpdateRecord record;
    RunOne(o, address, port, image, &record);
    ++units;
    completed += record.end == UpdateEnd::Completed ? 1 : 0;
    if (!o.quiet) {
      std::fprintf(says, "unit %ld: %s; %ld completed, %ld failed\n", units, EndName(record.end),
                   completed, units - completed);
      std::fflush(says);
    }
    if (Stopped() || (o.count > 0 && units >= o.count)) break;

    // The unit is taken away: nothing answers for a while.
    if (!o.quiet) {
      std::fprintf(says, "take the unit away from %s\n", device.c_str());
      std::fflush(says);
    }
    double silentSince = -1;
    while (!Stopped()) {
      const bool answers = Answers(at, number);
      const double now = platform::clock::MonotonicSeconds();
      if (answers) {
        silentSince = -1;
      } else if (silentSince < 0) {
        silentSince = now;
      } else if (now - silentSince >= kGoneSeconds) {
        break;
      }
      Pause(kProbeEveryMs);
    }
  }
  if (!o.quiet) {
    std::fprintf(says, "station %s: %ld units, %ld completed, %ld failed\n", device.c_str(), units,
                 completed, units - completed);
    std::fflush(says);
  }
  return completed == units ? kCompleted : kSomeFailed;
}
