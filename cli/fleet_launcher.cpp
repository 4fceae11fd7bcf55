#include "cli/fleet_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/exit_status.h"
#include "cli/fleet_events.h"
#include "cli/fleet_spawn.h"
#include "cli/fleet_table.h"
#include "platform/stop/stop.h"
#include "report/record_json.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fleet short of descriptors or processes with no device of its own
// running waits this long for one before it gives a device up.
constexpr auto kShortageWait = std::chrono::seconds(30);
// The live table is redrawn at most this often.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr auto kBatch = std::chrono::milliseconds(20);
constexpr uint64_t kInterruptKey = UINT64_MAX;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int interruptWrite = -1;

void OnInterrupt(int) {
  const int saved = errno;
  char one = 1;
  [[maybe_unused]] ssize_t n = write(interruptWrite, &one, 1);
  errno = saved;
}

std::string Failed(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

void TerminalSize(int& rows, int& columns) {
  winsize size{};
  rows = columns = 0;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
}

// Reads all that is there; false at the end of the stream (or a read
// error, which ends it too).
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

enum class State { Waiting, Running, Ending, Done };

struct Device {
  State state = State::Waiting;
  pid_t pid = -1;
  int events = -1;    // the process's standard output: its JSON event lines
  DeviceEvents seen;  // what its event lines said so far
  Clock::time_point start;
};

class Launcher {
 public:
  Launcher(const CliOptions& o, const FleetPlan& plan, const char* self, rlim_t descriptors)
      : o_(o),
        plan_(plan),
        self_(self),
        descriptors_(descriptors),
        table_(isatty(STDOUT_FILENO) != 0 && !o.quiet && !o.json),
        lines_(!table_ && !o.quiet && !o.json),
        fleetPid_(std::to_string(getpid())),
        results_(plan.devices.size()),
        state_(plan.devices.size()),
        canariesLeft_(plan.canary) {
    for (size_t i = 0, n = 0; i < plan.devices.size() && n < plan.canary; ++i) {
      if (Skipped(i)) continue;
      lastCanary_ = i;
      ++n;
    }
  }
  ~Launcher();
  LaunchOutcome Run();

 private:
  bool Skipped(size_t i) const { return plan_.skipped[i].end == UpdateEnd::Skipped; }
  bool SetUp();
  void StartWhatMay();
  int Start(size_t i);
  bool OutOfRoom(int error);
  void GiveUp(size_t i, const std::string& cause);
  void Report(size_t i);
  void Finish(size_t i, int status, bool statusKnown);
  void Reap();
  void Draw(bool now);
  int Timeout() const;
  int Poll(int timeout);
  bool Wait();
  void Interrupted();
  void Read(size_t i);
  void StopRunning();
  void Abandon(const std::string& cause);

  const CliOptions& o_;
  const FleetPlan& plan_;
  const char* self_;
  const rlim_t descriptors_;
  const bool table_;  // the live table on a terminal
  const bool lines_;  // a line for each device's end
  const std::string fleetPid_;
  std::vector<FleetResult> results_;
  std::vector<Device> state_;

  int interruptPipe_[2] = {-1, -1};
  int poller_ = -1;
  struct sigaction before_[3] = {};
  bool handled_[3] = {};
  int interrupts_ = 0;

  size_t next_ = 0;             // the first device not yet started
  size_t running_ = 0;          // started and not yet reaped
  std::vector<size_t> ending_;  // their streams ended; not yet reaped
  size_t completed_ = 0, failed_ = 0;

  // Rollouts. The canary: the first `plan.canary` devices to update; the
  // rest start when all of them completed. A failed canary or a spent
  // failure budget starts no further device; each left gets `halted_`.
  size_t lastCanary_ = 0, canariesLeft_;
  std::string halted_;

  // Short of descriptors or processes: no device fails for it; the next
  // one waits for a running one to end, or, with none running, retries.
  bool outOfRoom_ = false;
  bool saidOutOfRoom_ = false;
  Clock::time_point outOfRoomSince_, retryAt_;

  LiveTable view_;
  bool changed_ = true;
  Clock::time_point drawn_, lastBatch_;
  std::vector<epoll_event> ready_ = std::vector<epoll_event>(1024);
};

Launcher::~Launcher() {
  // The handlers go before the pipe they write to.
  for (size_t k = 0; k < std::size(kStopSignals); ++k) {
    if (handled_[k]) sigaction(kStopSignals[k], &before_[k], nullptr);
  }
  interruptWrite = -1;
  for (int fd : {interruptPipe_[0], interruptPipe_[1], poller_}) {
    if (fd >= 0) close(fd);
  }
}

// Ctrl-C, SIGTERM, SIGHUP: the first starts no further device, the second
// stops the running ones at a safe point. False with `halted_` set.
bool Launcher::SetUp() {
  auto cannot = [this](const char* call) {
    halted_ = "the fleet could not start (" + Failed(call) + ")";
    return false;
  };
  if (pipe2(interruptPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return cannot("pipe2");
  poller_ = epoll_create1(EPOLL_CLOEXEC);
  if (poller_ < 0) return cannot("epoll_create1");
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = kInterruptKey;
  if (epoll_ctl(poller_, EPOLL_CTL_ADD, interruptPipe_[0], &watch) != 0) {
    return cannot("epoll_ctl");
  }
  interruptWrite = interruptPipe_[1];
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = OnInterrupt;
  for (size_t k = 0; k < std::size(kStopSignals); ++k) {
    if (platform::stop::IgnoredAtStart(kStopSignals[k])) continue;
    handled_[k] = sigaction(kStopSignals[k], &onInterrupt, &before_[k]) == 0;
  }
  // Inherited as ignored, SIGCHLD would have the system reap the devices'
  // processes, and their ends would never be learned.
  signal(SIGCHLD, SIG_DFL);
  return true;
}

LaunchOutcome Launcher::Run() {
  // Skipped devices end before anything starts.
  for (size_t i = 0; i < plan_.devices.size(); ++i) {
    if (!Skipped(i)) continue;
    results_[i].started = true;
    results_[i].completed = true;
    results_[i].record = plan_.skipped[i];
    results_[i].record.run = o_.run;
    results_[i].json = RecordToJson(results_[i].record);
    state_[i].state = State::Done;
    Report(i);
  }
  if (SetUp()) {
    for (;;) {
      Reap();  // what ended first: what it held is free for the next device
      StartWhatMay();
      if (running_ == 0 && (next_ >= plan_.devices.size() || interrupts_ > 0 || !halted_.empty()))
        break;
      Draw(false);
      if (!Wait()) break;
    }
  }
  Draw(true);
  return {std::move(results_), std::move(halted_)};
}

void Launcher::StartWhatMay() {
  const bool mayStart = interrupts_ == 0 && halted_.empty() &&
                        (!outOfRoom_ || (running_ == 0 && Clock::now() >= retryAt_));
  while (next_ < plan_.devices.size() && state_[next_].state == State::Done) ++next_;  // skipped
  while (mayStart && halted_.empty() && next_ < plan_.devices.size() &&
         running_ < static_cast<size_t>(o_.jobs) && (next_ <= lastCanary_ || canariesLeft_ == 0)) {
    if (state_[next_].state == State::Done) {
      ++next_;
      continue;
    }
    const int error = Start(next_);
    if (error == 0) {
      ++next_;
      outOfRoom_ = false;
    } else if (!IsShortage(error)) {
      GiveUp(next_++, std::string("no update process could be started: ") + std::strerror(error));
    } else if (OutOfRoom(error)) {
      break;
    }
  }
}

// Short of something to start device `next_` with. True when it waits;
// false when it was given up after waiting too long with none running.
bool Launcher::OutOfRoom(int error) {
  if (!outOfRoom_ || running_ > 0) outOfRoomSince_ = Clock::now();
  outOfRoom_ = true;
  retryAt_ = Clock::now() + std::chrono::milliseconds(100);
  if (!saidOutOfRoom_ && !o_.quiet) {
    if (table_) view_.Forget();
    const std::string what =
        error == EMFILE || error == ENFILE
            ? "no descriptor free (limit " + std::to_string(descriptors_) + ")"
            : std::string("no process can be started now (") + std::strerror(error) + ")";
    std::fprintf(stderr,
                 "kdxupdt-cli: %s with %zu devices running; the next waits for one to end\n",
                 what.c_str(), running_);
    saidOutOfRoom_ = true;
  }
  if (running_ > 0 || Clock::now() - outOfRoomSince_ < kShortageWait) return true;
  GiveUp(next_++, "no update process could be started for " +
                      std::to_string(std::chrono::seconds(kShortageWait).count()) +
                      " s: " + std::strerror(error));
  outOfRoom_ = false;
  return false;
}

// Starts device i; 0, or why it could not start (an errno value).
int Launcher::Start(size_t i) {
  const FleetDevice& d = plan_.devices[i];
  std::vector<std::string> args = {self_, "--events", "--no-save", "--fleet-device=" + fleetPid_};
  if (o_.yes) args.push_back("--yes");
  if (o_.connectTimeoutMs > 0) {
    args.push_back("--connect-timeout=" + std::to_string(o_.connectTimeoutMs / 1000));
  }
  if (o_.readTimeoutMs > 0) {
    args.push_back("--read-timeout=" + std::to_string(o_.readTimeoutMs / 1000));
  }
  if (o_.retries > 0) args.push_back("--retries=" + std::to_string(o_.retries));
  if (o_.waitBusyGiven) args.push_back("--wait-busy=" + std::to_string(o_.waitBusyMs / 1000));
  if (!o_.run.empty()) args.push_back("--run=" + o_.run);
  // Checked again by the device's process once it holds the device: an
  // update of it by another run may have ended since the fleet looked.
  if (plan_.historySeen) {
    args.push_back("--skip-done");
    args.push_back("--history-seen=" + std::to_string(*plan_.historySeen));
  }
  // Each distinct image was read once; every device's process checks the
  // bytes it sends against this digest.
  args.push_back("--image-sha256=" + plan_.images.at(d.image).sha256);
  args.insert(args.end(), {"--", d.address, d.port, d.image});
  SpawnedDevice spawned = SpawnDevice(args);
  if (spawned.pid < 0) return spawned.error;
  Device& r = state_[i];
  r.state = State::Running;
  r.pid = spawned.pid;
  r.events = spawned.events;
  r.start = Clock::now();
  results_[i].started = true;
  ++running_;
  changed_ = true;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = i;
  if (epoll_ctl(poller_, EPOLL_CTL_ADD, r.events, &e) != 0) Abandon(Failed("epoll_ctl"));
  return 0;
}

void Launcher::GiveUp(size_t i, const std::string& cause) {
  results_[i].started = true;
  results_[i].record = FleetRecord(plan_.devices[i], o_.run, UpdateEnd::NotAttempted, cause);
  results_[i].json = RecordToJson(results_[i].record);
  state_[i].state = State::Done;
  Report(i);
}

// A device ended: counted, said, and weighed for the canary and the budget.
void Launcher::Report(size_t i) {
  const FleetResult& result = results_[i];
  const FleetDevice& d = plan_.devices[i];
  (result.completed ? completed_ : failed_) += 1;
  const std::string name = d.address + ":" + d.port;
  if (halted_.empty() && !result.completed && canariesLeft_ > 0 && i <= lastCanary_) {
    halted_ = "the canary failed: " + name + " " + EndName(result.record.end) +
              (result.record.cause.empty() ? "" : ": " + result.record.cause);
  }
  if (halted_.empty() && !result.completed && plan_.budget > 0 && failed_ >= plan_.budget) {
    halted_ = "the failure budget was spent: " + std::to_string(failed_) +
              " devices failed (--max-failures " + std::to_string(o_.maxFailures) +
              (o_.maxFailuresPercent ? "%" : "") + ")";
  }
  if (i <= lastCanary_ && canariesLeft_ > 0 && !Skipped(i)) --canariesLeft_;
  changed_ = true;
  if (o_.json) {
    std::printf("%s\n", result.json.Write().c_str());
  } else if (lines_) {
    std::printf("end %s:%s %s %.1f s%s%s\n", d.address.c_str(), d.port.c_str(),
                EndName(result.record.end), result.seconds, result.record.cause.empty() ? "" : ": ",
                result.record.cause.c_str());
  }
  std::fflush(stdout);
}

// `status` as waitpid gave it; not known when the process was reaped by
// someone else. The device's own record decides, and a process that gave
// none or ended badly never completed.
void Launcher::Finish(size_t i, int status, bool statusKnown) {
  Device& r = state_[i];
  FleetResult& result = results_[i];
  result.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
  std::optional<UpdateRecord> record;
  if (r.seen.end) record = RecordFromJson(*r.seen.end);
  if (record) {
    result.record = *record;
    result.json = std::move(*r.seen.end);
  } else {
    const std::string why =
        !statusKnown ? "the update process ended without a record (its exit status is unknown)"
        : WIFSIGNALED(status)
            ? "the update process was stopped by signal " + std::to_string(WTERMSIG(status))
            : "the update process ended without a record (exit " +
                  std::to_string(WEXITSTATUS(status)) + ")";
    result.record = FleetRecord(plan_.devices[i], o_.run, UpdateEnd::Interrupted, why);
    result.json = RecordToJson(result.record);
  }
  const bool exitedWell = !statusKnown || (WIFEXITED(status) && WEXITSTATUS(status) == kCompleted);
  result.completed = exitedWell && (result.record.end == UpdateEnd::Completed ||
                                    result.record.end == UpdateEnd::Skipped);
  if (r.events >= 0) close(r.events);
  r = Device{};
  r.state = State::Done;
  --running_;
  outOfRoom_ = false;  // what it held is free again
  Report(i);
}

// Reaps what has ended; the rest stay for the next turn.
void Launcher::Reap() {
  for (auto it = ending_.begin(); it != ending_.end();) {
    int status = 0;
    const pid_t pid = waitpid(state_[*it].pid, &status, WNOHANG);
    if (pid == state_[*it].pid || (pid < 0 && errno == ECHILD)) {
      Finish(*it, status, pid > 0);
      it = ending_.erase(it);
    } else {
      ++it;
    }
  }
}

void Launcher::Draw(bool now) {
  if (!table_ || !changed_) return;
  if (!now && Clock::now() - drawn_ < kRedrawEvery) return;
  FleetCounts counts{plan_.devices.size() - next_, running_, completed_, failed_};
  std::vector<RunningDevice> shown;
  for (size_t i = 0; i < next_ && shown.size() < 512; ++i) {
    const Device& r = state_[i];
    if (r.state != State::Running && r.state != State::Ending) continue;
    shown.push_back(
        {plan_.devices[i].address + ":" + plan_.devices[i].port, r.seen.phase, r.seen.percent});
  }
  int rows = 0, columns = 0;
  TerminalSize(rows, columns);
  std::fputs(view_.Redraw(counts, shown, rows, columns).c_str(), stdout);
  std::fflush(stdout);
  drawn_ = Clock::now();
  changed_ = false;
}

int Launcher::Timeout() const {
  int timeout = -1;
  if (!ending_.empty()) timeout = 10;
  if (outOfRoom_ && running_ == 0) timeout = 100;
  if (table_ && changed_) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(drawn_ + kRedrawEvery - Clock::now())
            .count();
    int wait = static_cast<int>(std::max<long long>(left, 0) + 1);
    timeout = timeout < 0 ? wait : std::min(timeout, wait);
  }
  return timeout;
}

// One epoll_wait: how many events are ready (none when a signal came
// first), or -1 when it failed and the devices were stopped.
int Launcher::Poll(int timeout) {
  const int n = epoll_wait(poller_, ready_.data(), static_cast<int>(ready_.size()), timeout);
  if (n >= 0 || errno == EINTR) return std::max(n, 0);
  Abandon(Failed("epoll_wait"));
  return -1;
}

// Waits for events and takes them; false when the fleet can no longer
// follow its devices (they were stopped and gathered).
bool Launcher::Wait() {
  int n = Poll(Timeout());
  if (n < 0) return false;
  // Events are for the table and the records, never urgent: taken in
  // batches at most every kBatch, a thousand devices cost few wakeups.
  const Clock::time_point woke = Clock::now();
  if (n > 0 && woke - lastBatch_ < kBatch) {
    std::this_thread::sleep_for(kBatch - (woke - lastBatch_));
    n = Poll(0);
    if (n < 0) return false;
  }
  lastBatch_ = Clock::now();
  for (int k = 0; k < n; ++k) {
    if (ready_[k].data.u64 == kInterruptKey) {
      Interrupted();
    } else {
      Read(static_cast<size_t>(ready_[k].data.u64));
    }
  }
  return true;
}

void Launcher::Interrupted() {
  char c;
  while (read(interruptPipe_[0], &c, 1) == 1) {
  }
  ++interrupts_;
  if (table_) view_.Forget();
  if (interrupts_ == 1) {
    std::fprintf(stderr,
                 "kdxupdt-cli: interrupted: no further device is started; the %zu running "
                 "finish (interrupt again to stop them)\n",
                 running_);
  } else {
    if (interrupts_ == 2) {
      std::fprintf(stderr, "kdxupdt-cli: stopping the %zu running devices\n", running_);
    }
    StopRunning();
  }
  changed_ = true;
}

// Each process stops at its next safe point; one in its write phase waits
// for the device unless told twice.
void Launcher::StopRunning() {
  for (const Device& r : state_) {
    if (r.state == State::Running || r.state == State::Ending) kill(r.pid, SIGUSR1);
  }
}

void Launcher::Read(size_t i) {
  Device& r = state_[i];
  if (r.state != State::Running) return;
  std::string bytes;
  const bool open = Drain(r.events, bytes);
  const FleetDevice& d = plan_.devices[i];
  for (const std::string& line : ReadEvents(r.seen, bytes, d.address + ":" + d.port)) {
    if (o_.quiet) continue;
    if (table_) view_.Forget();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  changed_ = true;
  if (!open) {
    close(r.events);  // and so out of the poll set
    r.events = -1;
    r.state = State::Ending;
    ending_.push_back(i);
  }
}

// The fleet cannot follow its devices any more: none is left running
// unwatched. Each running one is told to stop and read to its end without
// the poll set, so its own record is kept; no further device starts.
void Launcher::Abandon(const std::string& cause) {
  halted_ = "the fleet stopped: it cannot follow its devices (" + cause + ")";
  if (table_) view_.Forget();
  std::fprintf(stderr, "kdxupdt-cli: %s; stopping the %zu running devices\n", halted_.c_str(),
               running_);
  StopRunning();
  for (size_t i = 0; i < state_.size(); ++i) {
    Device& r = state_[i];
    if (r.state == State::Running) {
      fcntl(r.events, F_SETFL, 0);  // blocking: read until the process closes it
      std::string bytes;
      Drain(r.events, bytes);
      ReadEvents(r.seen, bytes, "");
      close(r.events);
      r.events = -1;
      r.state = State::Ending;
      ending_.push_back(i);
    }
  }
  for (size_t i : ending_) {
    int status = 0;
    pid_t pid;
    do {
      pid = waitpid(state_[i].pid, &status, 0);
    } while (pid < 0 && errno == EINTR);
    Finish(i, status, pid > 0);
  }
  ending_.clear();
}

}  // namespace

LaunchOutcome LaunchFleet(const CliOptions& o, const FleetPlan& plan, const char* self,
                          rlim_t descriptors) {
  Launcher launcher(o, plan, self, descriptors);
  return launcher.Run();
}
