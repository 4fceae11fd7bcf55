#include "cli/fleet.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "cli/done_devices.h"
#include "cli/exit_status.h"
#include "cli/fleet_plan.h"
#include "cli/fleet_spawn.h"
#include "cli/fleet_table.h"
#include "device/sha256.h"
#include "platform/stop/stop.h"
#include "report/history.h"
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
// those are for people, in Japanese, and change with the locale. A retry
// is said on standard error: `said` gets its line.
void Follow(Device& r, const std::string& line, const std::string& device, std::string& said) {
  std::optional<Json> event = ParseJson(line);
  if (!event || !event->isObject()) return;
  const Json* kind = event->Find("event");
  if (kind == nullptr || !kind->isString()) return;
  if (kind->text() == "retry") {
    auto text = [&](const char* key) {
      const Json* v = event->Find(key);
      return v != nullptr && v->isString() ? v->text() : std::string("?");
    };
    auto number = [&](const char* key) {
      const Json* v = event->Find(key);
      return v != nullptr ? std::to_string(v->integer().value_or(0)) : std::string("?");
    };
    said = "kdxupdt-cli: " + device + ": " + text("step") + ": " + text("cause") + "; retry " +
           number("retry") + " of " + number("retries") + " in " + number("seconds") + " s";
    return;
  }
  if (kind->text() == "busy") {
    const Json* pid = event->Find("pid");
    const Json* seconds = event->Find("seconds");
    const int64_t holder = pid != nullptr ? pid->integer().value_or(0) : 0;
    said = "kdxupdt-cli: " + device + ": another update of this device is running" +
           (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
           "; waiting up to " +
           std::to_string(seconds != nullptr ? seconds->integer().value_or(0) : 0) + " s";
    r.phase = "busy";
    return;
  }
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

struct Image {
  std::string sha256;  // empty: it could not be read
  int64_t size = -1;
};

// Reads the file and checks it whole before any device is contacted: every
// line, each distinct image read once for its digest, every pin. False
// with the errors said.
bool LoadFleet(const CliOptions& o, std::vector<FleetDevice>& devices,
               std::map<std::string, Image>& images) {
  std::vector<std::string> errors;
  const std::string name = o.fleetFile == "-" ? "(standard input)" : o.fleetFile;
  if (o.fleetFile == "-") {
    ParseFleet(std::cin, name, devices, errors);
  } else {
    std::ifstream file(o.fleetFile);
    if (!file) {
      errors.push_back("kdxupdt-cli: " + o.fleetFile + ": cannot be read");
    } else {
      ParseFleet(file, o.fleetFile, devices, errors);
    }
  }
  if (errors.empty()) {
    for (const FleetDevice& d : devices) {
      if (images.count(d.image) != 0) continue;
      Image& image = images[d.image];
      image.sha256 = FileSha256(d.image);
      struct stat st {};
      if (stat(d.image.c_str(), &st) == 0) image.size = st.st_size;
    }
    for (const FleetDevice& d : devices) {
      const Image& image = images[d.image];
      const std::string at = "kdxupdt-cli: " + name + ":" + std::to_string(d.line) + ": ";
      if (image.sha256.empty()) {
        errors.push_back(at + d.image + " cannot be read");
      } else if (!d.sha256.empty() && d.sha256 != image.sha256) {
        errors.push_back(at + d.image + " has SHA-256 " + image.sha256 + ", not the pinned " +
                         d.sha256);
      }
    }
  }
  for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
  return errors.empty();
}

std::string Seconds(double seconds) {
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s (%.1f s)", whole / 60, whole % 60, seconds);
  }
  return text;
}

// --check: what would be done and how long it would take.
void PrintPlan(const CliOptions& o, const std::vector<FleetDevice>& devices,
               const std::vector<double>& planned, const std::vector<UpdateRecord>& skipped,
               double fleetSeconds, std::map<std::string, Image>& images) {
  size_t toUpdate = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const FleetDevice& d = devices[i];
    const bool skip = skipped[i].end == UpdateEnd::Skipped;
    toUpdate += skip ? 0 : 1;
    if (o.json) {
      Json line = Json::Object();
      line.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
      line.Set("address", Json::String(d.address));
      line.Set("port", Json::Number(int64_t{std::stoi(d.port)}));
      line.Set("image", Json::String(d.image));
      line.Set("size", Json::Number(images[d.image].size));
      line.Set("sha256", Json::String(images[d.image].sha256));
      line.Set("skip", Json::Bool(skip));
      line.Set("seconds", Json::Number(planned[i], 1));
      std::printf("%s\n", line.Write().c_str());
    } else if (!o.quiet) {
      if (skip) {
        std::printf("would skip %s:%s %s: %s\n", d.address.c_str(), d.port.c_str(), d.image.c_str(),
                    skipped[i].cause.c_str());
      } else {
        std::printf("would update %s:%s %s: %lld bytes, about %s\n", d.address.c_str(),
                    d.port.c_str(), d.image.c_str(), static_cast<long long>(images[d.image].size),
                    Seconds(planned[i]).c_str());
      }
    }
  }
  if (o.json) {
    Json line = Json::Object();
    line.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
    line.Set("devices", Json::Number(static_cast<int64_t>(toUpdate)));
    line.Set("jobs", Json::Number(int64_t{o.jobs}));
    line.Set("seconds", Json::Number(fleetSeconds, 1));
    std::printf("%s\n", line.Write().c_str());
  } else if (!o.quiet) {
    std::printf("the fleet: %zu device%s to update, %d at once%s: about %s\n", toUpdate,
                toUpdate == 1 ? "" : "s", o.jobs,
                o.canary > 0 ? (", the first " + std::to_string(o.canary) + " first").c_str() : "",
                Seconds(fleetSeconds).c_str());
  }
}

}  // namespace

int RunFleet(const CliOptions& o, const char* self) {
  std::vector<FleetDevice> devices;
  std::map<std::string, Image> images;
  if (!LoadFleet(o, devices, images)) return kBadInput;
  if (static_cast<size_t>(o.canary) > devices.size()) {
    std::fprintf(stderr, "kdxupdt-cli: --canary %d: the fleet has %zu devices\n", o.canary,
                 devices.size());
    return kUsage;
  }

  // --skip-done: the history read once for the whole fleet.
  std::vector<UpdateRecord> skipped(devices.size());
  std::optional<size_t> historySeen;
  if (o.skipDone) {
    DoneDevices done = DoneDevices::Read(HistoryPath());
    if (!done.error().empty()) {
      std::fprintf(stderr, "kdxupdt-cli: --skip-done: the history cannot be read (%s); updating\n",
                   done.error().c_str());
    } else {
      historySeen = done.size();
    }
    for (size_t i = 0; i < devices.size(); ++i) {
      const FleetDevice& d = devices[i];
      if (const UpdateRecord* last = done.Done(d.address, d.port, images[d.image].sha256)) {
        skipped[i] = SkippedRecord(d.address, d.port, d.image, *last);
      }
    }
  }
  std::vector<double> planned(devices.size(), 0);
  size_t toUpdate = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (skipped[i].end == UpdateEnd::Skipped) continue;
    planned[i] = PlannedUpdateSeconds(images[devices[i].image].size);
    ++toUpdate;
  }
  const size_t canary = std::min<size_t>(static_cast<size_t>(o.canary), toUpdate);
  const double plannedSeconds = PlannedFleetSeconds(planned, static_cast<size_t>(o.jobs), canary);
  if (o.check) {
    PrintPlan(o, devices, planned, skipped, plannedSeconds, images);
    return kCompleted;
  }
  // The failure budget: a count, or a share of the devices to update.
  size_t budget = static_cast<size_t>(o.maxFailures);
  if (o.maxFailuresPercent) {
    budget = std::max<size_t>(1, (toUpdate * static_cast<size_t>(o.maxFailures) + 99) / 100);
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
  const Clock::time_point began = Clock::now();

  // Rollouts. The canary: the first `canary` devices to update; the rest
  // start when all of them completed. A failed canary or a spent failure
  // budget starts no further device; each left gets `halted` as its cause.
  size_t lastCanary = 0, canariesLeft = canary;
  for (size_t i = 0, n = 0; i < devices.size() && n < canary; ++i) {
    if (skipped[i].end == UpdateEnd::Skipped) continue;
    lastCanary = i;
    ++n;
  }
  std::string halted;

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
    const std::string name = d.address + ":" + d.port;
    if (halted.empty() && !result.completed && canariesLeft > 0 && i <= lastCanary) {
      halted = "the canary failed: " + name + " " + EndName(result.record.end) +
               (result.record.cause.empty() ? "" : ": " + result.record.cause);
    }
    if (halted.empty() && !result.completed && budget > 0 && failed >= budget) {
      halted = "the failure budget was spent: " + std::to_string(failed) +
               " devices failed (--max-failures " + std::to_string(o.maxFailures) +
               (o.maxFailuresPercent ? "%" : "") + ")";
    }
    if (i <= lastCanary && canariesLeft > 0 && skipped[i].end != UpdateEnd::Skipped) {
      --canariesLeft;
    }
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

  // Skipped devices end before anything starts.
  for (size_t i = 0; i < devices.size(); ++i) {
    if (skipped[i].end != UpdateEnd::Skipped) continue;
    results[i].started = true;
    results[i].completed = true;
    results[i].record = skipped[i];
    results[i].json = RecordToJson(skipped[i]);
    state[i].state = State::Done;
    report(i);
  }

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
    if (o.retries > 0) args.push_back("--retries=" + std::to_string(o.retries));
    if (o.waitBusyGiven) args.push_back("--wait-busy=" + std::to_string(o.waitBusyMs / 1000));
    // Checked again by the device's process once it holds the device: an
    // update of it by another run may have ended since the fleet looked.
    if (historySeen) {
      args.push_back("--skip-done");
      args.push_back("--history-seen=" + std::to_string(*historySeen));
    }
    // Each distinct image was read once; every device's process checks the
    // bytes it sends against this digest.
    args.push_back("--image-sha256=" + images[d.image].sha256);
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
    result.completed =
        WIFEXITED(status) && WEXITSTATUS(status) == kCompleted &&
        (result.record.end == UpdateEnd::Completed || result.record.end == UpdateEnd::Skipped);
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
    const bool mayStart =
        interrupts == 0 && halted.empty() && (!short_ || (running == 0 && Clock::now() >= retryAt));
    while (next < devices.size() && state[next].state == State::Done) ++next;  // skipped
    while (mayStart && halted.empty() && next < devices.size() && running < jobs &&
           (next <= lastCanary || canariesLeft == 0)) {
      if (state[next].state == State::Done) {
        ++next;
        continue;
      }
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
    if (running == 0 && (next >= devices.size() || interrupts > 0 || !halted.empty())) break;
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
        std::string said;
        Follow(r, r.buffer.substr(from, nl - from), devices[i].address + ":" + devices[i].port,
               said);
        if (!said.empty() && !o.quiet) {
          if (table) view.Forget();
          std::fprintf(stderr, "%s\n", said.c_str());
        }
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
  size_t notAttempted = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    FleetResult& r = results[i];
    if (!r.started) {
      ++notAttempted;
      r.record = FleetRecord(
          devices[i], UpdateEnd::NotAttempted,
          !halted.empty() ? halted : "the fleet was interrupted before this device started");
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
    size_t skips = 0;
    for (const FleetResult& r : results) skips += r.record.end == UpdateEnd::Skipped ? 1 : 0;
    std::printf("%zu of %zu devices completed%s\n", done - skips, devices.size(),
                skips > 0 ? (", " + std::to_string(skips) + " skipped (done before)").c_str() : "");
    if (!halted.empty())
      std::printf("%s; %zu devices not attempted\n", halted.c_str(), notAttempted);
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("planned %s, took %s\n", Seconds(plannedSeconds).c_str(), Seconds(took).c_str());
  }
  std::fflush(stdout);
  if (!halted.empty()) {
    std::fprintf(stderr, "kdxupdt-cli: %s: %s\n", o.fleetFile.c_str(), halted.c_str());
  } else if (!all) {
    std::fprintf(stderr, "kdxupdt-cli: %s: some devices failed\n", o.fleetFile.c_str());
  }
  return all ? kCompleted : kSomeFailed;
}
