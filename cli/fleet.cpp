#include "cli/fleet.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "cli/exit_status.h"
#include "cli/fleet_spawn.h"
#include "cli/fleet_table.h"
#include "device/sha256.h"
#include "platform/stop/stop.h"
#include "report/json.h"
#include "report/record_json.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fleet short of descriptors or processes with no device of its own
// running waits this long for one before it gives a device up.
constexpr auto kShortageWait = std::chrono::seconds(30);
// The live table is redrawn at most this often.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr auto kBatch = std::chrono::milliseconds(20);
// Descriptors the fleet keeps for itself besides one per device at once.
constexpr rlim_t kOwnDescriptors = 8;
constexpr uint64_t kInterruptKey = UINT64_MAX;

int interruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
  char one = 1;
  [[maybe_unused]] ssize_t n = write(interruptPipe[1], &one, 1);
}

enum class State { Waiting, Running, Ending, Done };

struct Device {
  State state = State::Waiting;
  pid_t pid = -1;
  int events = -1;  // the process's standard output: its JSON event lines
  std::string buffer;
  std::string phase = "starting";
  int percent = 0;
  std::optional<Json> end;  // the end event: the process's record
  Clock::time_point start;
};

// What one event line of a device's process says. Never its screen texts:
// those are for people, in Japanese, and change with the locale.
void Follow(Device& r, const std::string& line) {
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

// Reads all that is there; false at the end of the stream.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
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

// Raises the soft descriptor limit to the hard one, for as many devices at
// once as the system lets this user have; the limit now.
rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

void TerminalSize(int& rows, int& columns) {
  winsize size{};
  rows = columns = 0;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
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

  // Each device at once holds one descriptor here (its event pipe).
  const rlim_t descriptors = RaiseDescriptorLimit();
  if (o.jobsGiven && static_cast<rlim_t>(o.jobs) + kOwnDescriptors > descriptors) {
    std::fprintf(stderr,
                 "kdxupdt-cli: --jobs %d: the descriptor limit (%llu) allows at most %llu devices "
                 "at once (see ulimit -Hn)\n",
                 o.jobs, static_cast<unsigned long long>(descriptors),
                 static_cast<unsigned long long>(
                     descriptors > kOwnDescriptors ? descriptors - kOwnDescriptors : 0));
    return kUsage;
  }
  const size_t jobs = static_cast<size_t>(o.jobs);

  // Each distinct image is read once here; every device's process checks
  // the bytes it sends against this digest.
  std::map<std::string, std::string> digests;
  for (const FleetDevice& d : devices) {
    if (digests.count(d.image) == 0) digests[d.image] = FileSha256(d.image);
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
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return kUsage;
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = kInterruptKey;
  epoll_ctl(poller, EPOLL_CTL_ADD, interruptPipe[0], &watch);

  const bool table = isatty(STDOUT_FILENO) != 0 && !o.quiet && !o.json;
  const bool lines = !table && !o.quiet && !o.json;
  std::vector<FleetResult> results(devices.size());
  std::vector<Device> state(devices.size());
  size_t next = 0;             // the first device not yet started
  size_t running = 0;          // started and not yet reaped
  std::vector<size_t> ending;  // their streams ended; not yet reaped
  size_t completed = 0, failed = 0;
  const std::string fleetPid = std::to_string(getpid());

  // Short of descriptors or processes: no device fails for it; the next
  // one waits for a running one to end, or, with none running, retries.
  bool short_ = false;
  bool saidShort = false;
  Clock::time_point shortSince;
  Clock::time_point retryAt;

  LiveTable view;
  bool changed = true;
  Clock::time_point drawn;
  auto draw = [&](bool now) {
    if (!table || !changed) return;
    if (!now && Clock::now() - drawn < kRedrawEvery) return;
    FleetCounts counts{devices.size() - next, running, completed, failed};
    std::vector<RunningDevice> shown;
    for (size_t i = 0; i < next && shown.size() < 512; ++i) {
      if (state[i].state != State::Running && state[i].state != State::Ending) continue;
      shown.push_back(
          {devices[i].address + ":" + devices[i].port, state[i].phase, state[i].percent});
    }
    int rows = 0, columns = 0;
    TerminalSize(rows, columns);
    std::fputs(view.Redraw(counts, shown, rows, columns).c_str(), stdout);
    std::fflush(stdout);
    drawn = Clock::now();
    changed = false;
  };

  auto report = [&](size_t i) {
    FleetResult& result = results[i];
    const FleetDevice& d = devices[i];
    (result.completed ? completed : failed) += 1;
    changed = true;
    if (o.json) {
      std::printf("%s\n", result.json.Write().c_str());
    } else if (lines) {
      std::printf("end %s:%s %s %.1f s%s%s\n", d.address.c_str(), d.port.c_str(),
                  EndName(result.record.end), result.seconds,
                  result.record.cause.empty() ? "" : ": ", result.record.cause.c_str());
    }
    std::fflush(stdout);
  };

  auto giveUp = [&](size_t i, const std::string& cause) {
    results[i].started = true;
    results[i].record = FleetRecord(devices[i], UpdateEnd::NotAttempted, cause);
    results[i].json = RecordToJson(results[i].record);
    state[i].state = State::Done;
    report(i);
  };

  // Starts device i; 0, or why it could not start.
  auto start = [&](size_t i) {
    const FleetDevice& d = devices[i];
    std::vector<std::string> args = {self, "--events", "--no-save", "--fleet-device=" + fleetPid};
    if (o.yes) args.push_back("--yes");
    if (o.connectTimeoutMs > 0) {
      args.push_back("--connect-timeout=" + std::to_string(o.connectTimeoutMs / 1000));
    }
    if (o.readTimeoutMs > 0) {
      args.push_back("--read-timeout=" + std::to_string(o.readTimeoutMs / 1000));
    }
    const std::string& digest = digests[d.image];
    if (!digest.empty()) args.push_back("--image-sha256=" + digest);
    args.insert(args.end(), {"--", d.address, d.port, d.image});
    SpawnedDevice spawned = SpawnDevice(args);
    if (spawned.pid < 0) return spawned.error;
    Device& r = state[i];
    r.state = State::Running;
    r.pid = spawned.pid;
    r.events = spawned.events;
    r.start = Clock::now();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    epoll_ctl(poller, EPOLL_CTL_ADD, r.events, &e);
    results[i].started = true;
    ++running;
    changed = true;
    return 0;
  };

  auto finish = [&](size_t i, int status, const rusage& usage) {
    Device& r = state[i];
    FleetResult& result = results[i];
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
      result.record = FleetRecord(devices[i], UpdateEnd::Interrupted, why);
      result.json = RecordToJson(result.record);
    }
    result.completed = WIFEXITED(status) && WEXITSTATUS(status) == kCompleted &&
                       result.record.end == UpdateEnd::Completed;
    r = Device{};
    r.state = State::Done;
    --running;
    short_ = false;  // what it held is free again
    report(i);
  };

  // Reaps what has ended; the rest stay for the next turn.
  auto reap = [&] {
    for (auto it = ending.begin(); it != ending.end();) {
      int status = 0;
      rusage usage{};
      if (wait4(state[*it].pid, &status, WNOHANG, &usage) == state[*it].pid) {
        finish(*it, status, usage);
        it = ending.erase(it);
      } else {
        ++it;
      }
    }
  };

  std::vector<epoll_event> ready(1024);
  Clock::time_point lastBatch;
  for (;;) {
    // What ended first: what it held is free for the next device.
    reap();
    const bool mayStart = interrupts == 0 && (!short_ || (running == 0 && Clock::now() >= retryAt));
    while (mayStart && next < devices.size() && running < jobs) {
      int error = start(next);
      if (error == 0) {
        ++next;
        short_ = false;
        continue;
      }
      if (!IsShortage(error)) {
        giveUp(next++, std::string("no update process could be started: ") + std::strerror(error));
        continue;
      }
      if (!short_ || running > 0) shortSince = Clock::now();
      short_ = true;
      retryAt = Clock::now() + std::chrono::milliseconds(100);
      if (!saidShort && !o.quiet) {
        if (table) view.Forget();
        const std::string what =
            error == EMFILE || error == ENFILE
                ? "no descriptor free (limit " + std::to_string(descriptors) + ")"
                : std::string("no process can be started now (") + std::strerror(error) + ")";
        std::fprintf(stderr,
                     "kdxupdt-cli: %s with %zu devices running; the next waits for one to end\n",
                     what.c_str(), running);
        saidShort = true;
      }
      if (running == 0 && Clock::now() - shortSince >= kShortageWait) {
        giveUp(next++, "no update process could be started for " +
                           std::to_string(std::chrono::seconds(kShortageWait).count()) +
                           " s: " + std::strerror(error));
        short_ = false;
        continue;
      }
      break;
    }
    if (running == 0 && (next >= devices.size() || interrupts > 0)) break;
    draw(false);

    int timeout = -1;
    if (!ending.empty()) timeout = 10;
    if (short_ && running == 0) timeout = 100;
    if (table && changed) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(drawn + kRedrawEvery - Clock::now())
              .count();
      int wait = static_cast<int>(std::max<long long>(left, 0) + 1);
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    int n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    // Events are for the table and the records, never urgent: taken in
    // batches at most every kBatch, a thousand devices cost few wakeups.
    const Clock::time_point woke = Clock::now();
    if (n > 0 && woke - lastBatch < kBatch) {
      std::this_thread::sleep_for(kBatch - (woke - lastBatch));
      n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 0);
    }
    lastBatch = Clock::now();
    for (int k = 0; k < n; ++k) {
      if (ready[k].data.u64 == kInterruptKey) {
        char c;
        while (read(interruptPipe[0], &c, 1) == 1) {
        }
        ++interrupts;
        if (table) view.Forget();
        if (interrupts == 1) {
          std::fprintf(stderr,
                       "kdxupdt-cli: interrupted: no further device is started; the %zu running "
                       "finish (interrupt again to stop them)\n",
                       running);
        } else {
          if (interrupts == 2) {
            std::fprintf(stderr, "kdxupdt-cli: stopping the %zu running devices\n", running);
          }
          // Each process stops at its next safe point; one in its write
          // phase waits for the device unless told twice.
          for (const Device& r : state) {
            if (r.state == State::Running || r.state == State::Ending) kill(r.pid, SIGUSR1);
          }
        }
        changed = true;
        continue;
      }
      const size_t i = static_cast<size_t>(ready[k].data.u64);
      Device& r = state[i];
      if (r.state != State::Running) continue;
      bool open = Drain(r.events, r.buffer);
      size_t from = 0;
      for (size_t nl; (nl = r.buffer.find('\n', from)) != std::string::npos; from = nl + 1) {
        Follow(r, r.buffer.substr(from, nl - from));
      }
      r.buffer.erase(0, from);
      changed = true;
      if (!open) {
        close(r.events);  // and so out of the poll set
        r.events = -1;
        r.state = State::Ending;
        ending.push_back(i);
      }
    }
  }
  draw(true);
  close(poller);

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
