#include "cli/fleet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "cli/exit_status.h"
#include "platform/stop/stop.h"
#include "report/json.h"
#include "report/record_json.h"

namespace {

using Clock = std::chrono::steady_clock;

int interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  char one = 1;
  [[maybe_unused]] ssize_t n = write(interruptPipe[1], &one, 1);
}

struct Running {
  size_t device;
  int events = -1;  // the child's standard output: its JSON event lines
  std::string buffer;
  std::string phase = "starting";
  int percent = 0;
  std::optional<Json> end;  // the end event: the child's record
  Clock::time_point start;
};

// What one event line of a child says. Never its screen texts: those are
// for people, in Japanese, and change with the locale.
void Follow(Running& r, const std::string& line) {
  std::optional<Json> event = ParseJson(line);
  if (!event || !event->isObject()) return;
  const Json* kind = event->Find("event");
  if (kind == nullptr || !kind->isString()) return;
  const Json* phase = event->Find("phase");
  if (kind->text() == "phase" && phase != nullptr && phase->isString()) {
    r.phase = phase->text();
    r.percent = 0;
  } else if (kind->text() == "progress") {
    if (const Json* percent = event->Find("percent")) {
      r.percent = static_cast<int>(percent->integer().value_or(r.percent));
    }
  } else if (kind->text() == "end") {
    event->Remove("event");
    r.end = std::move(*event);
  }
}

// Reads what is there; false at the end of the stream.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// The fleet's own record of a device whose process gave none.
UpdateRecord FleetRecord(const FleetDevice& d, UpdateEnd end, const std::string& cause) {
  UpdateRecord r;
  r.frontEnd = "cli";
  r.address = d.address;
  r.port = d.port;
  r.image = d.image;
  r.end = end;
  r.step = end == UpdateEnd::NotAttempted ? "input" : "unknown";
  r.cause = cause;
  return r;
}

}  // namespace

int RunFleet(const CliOptions& o, const char* self) {
  std::vector<FleetDevice> devices;
  std::vector<std::string> errors;
  if (o.fleetFile == "-") {
    ParseFleet(std::cin, "(standard input)", devices, errors);
  } else {
    std::ifstream file(o.fleetFile);
    if (!file) {
      errors.push_back("kdxupdt-cli: " + o.fleetFile + ": cannot be read");
    } else {
      ParseFleet(file, o.fleetFile, devices, errors);
    }
  }
  if (!errors.empty()) {
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return kBadInput;
  }
  if (o.check) {
    for (const FleetDevice& d : devices) {
      if (!o.quiet) {
        std::printf("would update %s:%s %s\n", d.address.c_str(), d.port.c_str(), d.image.c_str());
      }
    }
    return kCompleted;
  }

  // Ctrl-C, SIGTERM, SIGHUP: the first starts no further device, the
  // second stops the running ones at a safe point.
  if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kUsage;
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = OnInterrupt;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    if (!platform::stop::IgnoredAtStart(s)) sigaction(s, &onInterrupt, nullptr);
  }
  int interrupts = 0;

  const bool table = isatty(STDOUT_FILENO) != 0 && !o.quiet && !o.json;
  const bool lines = !table && !o.quiet && !o.json;
  std::vector<FleetResult> results(devices.size());
  std::map<pid_t, Running> running;
  std::set<std::string> busy;  // addresses being updated
  size_t next = 0;
  size_t tableRows = 0;

  auto startDevice = [&](size_t i) {
    const FleetDevice& d = devices[i];
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {self, "--events", "--no-save"};
    if (o.yes) args.push_back("--yes");
    if (o.connectTimeoutMs > 0) {
      args.push_back("--connect-timeout=" + std::to_string(o.connectTimeoutMs / 1000));
    }
    if (o.readTimeoutMs > 0) {
      args.push_back("--read-timeout=" + std::to_string(o.readTimeoutMs / 1000));
    }
    args.insert(args.end(), {"--", d.address, d.port, d.image});
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // In the fleet's process group, so whatever signals the group finds
      // every device; but a device's process acts only on the fleet's own
      // stop request (SIGUSR1): the fleet decides, once for all. It gets
      // that request too when the fleet dies, and never runs on unobserved.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_IGN);
      signal(SIGUSR1, SIG_DFL);
      prctl(PR_SET_PDEATHSIG, SIGUSR1);
      if (getppid() != parent) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      int devNull = open("/dev/null", O_RDWR);
      if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv("/proc/self/exe", argv.data());  // this very program, argv[0] as given
      _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      return false;
    }
    Running r;
    r.device = i;
    r.events = out[0];
    r.start = Clock::now();
    running[pid] = r;
    busy.insert(d.address);
    results[i].started = true;
    if (lines) std::printf("start %s:%s %s\n", d.address.c_str(), d.port.c_str(), d.image.c_str());
    std::fflush(stdout);
    return true;
  };

  auto drawTable = [&] {
    if (!table) return;
    for (size_t k = 0; k < tableRows; ++k) std::fputs("\033[A\033[K", stdout);
    tableRows = 0;
    for (const auto& [pid, r] : running) {
      const FleetDevice& d = devices[r.device];
      std::printf("%-21s %-9s %3d%%\n", (d.address + ":" + d.port).c_str(), r.phase.c_str(),
                  r.percent);
      ++tableRows;
    }
    std::fflush(stdout);
  };

  auto report = [&](size_t i) {
    FleetResult& result = results[i];
    const FleetDevice& d = devices[i];
    if (o.json) {
      std::printf("%s\n", result.json.Write().c_str());
    } else if (lines) {
      std::printf("end %s:%s %s %.1f s%s%s\n", d.address.c_str(), d.port.c_str(),
                  EndName(result.record.end), result.seconds,
                  result.record.cause.empty() ? "" : ": ", result.record.cause.c_str());
    }
    std::fflush(stdout);
  };

  auto finishDevice = [&](pid_t pid, int status, const rusage& usage) {
    Running& r = running[pid];
    FleetResult& result = results[r.device];
    const FleetDevice& d = devices[r.device];
    result.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
    result.maxRssKiB = usage.ru_maxrss;
    std::optional<UpdateRecord> record;
    if (r.end) record = RecordFromJson(*r.end);
    if (record) {
      result.record = *record;
      result.json = std::move(*r.end);
    } else {
      std::string why = WIFSIGNALED(status) ? "the update process was stopped by signal " +
                                                  std::to_string(WTERMSIG(status))
                                            : "the update process ended without a record (exit " +
                                                  std::to_string(WEXITSTATUS(status)) + ")";
      result.record = FleetRecord(d, UpdateEnd::Interrupted, why);
      result.json = RecordToJson(result.record);
    }
    result.completed = WIFEXITED(status) && WEXITSTATUS(status) == kCompleted &&
                       result.record.end == UpdateEnd::Completed;
    report(r.device);
    if (r.events >= 0) close(r.events);
    busy.erase(d.address);
    running.erase(pid);
  };

  for (;;) {
    // Start what may start: within the job limit, one at a time per address.
    if (interrupts == 0) {
      for (size_t i = next; i < devices.size() && static_cast<int>(running.size()) < o.jobs; ++i) {
        if (results[i].started || busy.count(devices[i].address) != 0) continue;
        if (!startDevice(i)) {
          results[i].started = true;
          results[i].record = FleetRecord(
              devices[i], UpdateEnd::NotAttempted,
              std::string("no update process could be started: ") + std::strerror(errno));
          results[i].json = RecordToJson(results[i].record);
          report(i);
        }
      }
      while (next < devices.size() && results[next].started) ++next;
    }
    drawTable();
    if (running.empty() && (next >= devices.size() || interrupts > 0)) break;

    std::vector<pollfd> fds = {{interruptPipe[0], POLLIN, 0}};
    std::vector<pid_t> owners = {0};
    for (auto& [pid, r] : running) {
      if (r.events >= 0) fds.push_back({r.events, POLLIN, 0}), owners.push_back(pid);
    }
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char c;
      while (read(interruptPipe[0], &c, 1) == 1) {
      }
      ++interrupts;
      if (table) tableRows = 0;
      if (interrupts == 1) {
        std::fprintf(stderr,
                     "kdxupdt-cli: interrupted: no further device is started; the %zu running "
                     "finish (interrupt again to stop them)\n",
                     running.size());
      } else {
        if (interrupts == 2) {
          std::fprintf(stderr, "kdxupdt-cli: stopping the %zu running devices\n", running.size());
        }
        // Each child stops at its next safe point; one in its write phase
        // waits for the device unless told twice.
        for (auto& [pid, r] : running) kill(pid, SIGUSR1);
      }
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Running& r = running[owners[k]];
      bool open = Drain(r.events, r.buffer);
      for (size_t nl; (nl = r.buffer.find('\n')) != std::string::npos; r.buffer.erase(0, nl + 1)) {
        Follow(r, r.buffer.substr(0, nl));
      }
      if (!open) {
        close(r.events);
        r.events = -1;
      }
    }
    // Reap the children whose streams have ended.
    for (auto it = running.begin(); it != running.end();) {
      if (it->second.events >= 0) {
        ++it;
        continue;
      }
      int status = 0;
      rusage usage{};
      pid_t pid = it->first;
      ++it;
      if (wait4(pid, &status, 0, &usage) == pid) finishDevice(pid, status, usage);
    }
  }
  drawTable();

  // Every device of the file has its record, those never started too.
  bool all = true;
  for (size_t i = 0; i < devices.size(); ++i) {
    FleetResult& r = results[i];
    if (!r.started) {
      r.record = FleetRecord(devices[i], UpdateEnd::NotAttempted,
                             "the fleet was interrupted before this device started");
      r.json = RecordToJson(r.record);
      if (o.json) std::printf("%s\n", r.json.Write().c_str());
    }
    all = all && r.completed;
  }
  if (!o.json && !o.quiet) {
    std::printf("\n%-21s %-28s %-15s %8s  %s\n", "DEVICE", "IMAGE", "END", "SECONDS", "CAUSE");
    for (size_t i = 0; i < devices.size(); ++i) {
      const FleetDevice& d = devices[i];
      std::printf("%-21s %-28s %-15s %8.1f  %s\n", (d.address + ":" + d.port).c_str(),
                  d.image.c_str(), EndName(results[i].record.end), results[i].seconds,
                  results[i].record.cause.c_str());
    }
    size_t done = 0;
    for (const FleetResult& r : results) done += r.completed ? 1 : 0;
    std::printf("%zu of %zu devices completed\n", done, devices.size());
  }
  std::fflush(stdout);
  if (!all) {
    std::fprintf(stderr, "kdxupdt-cli: %s: some devices failed\n", o.fleetFile.c_str());
  }
  return all ? kCompleted : kSomeFailed;
}
