#include "cli/fleet.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "cli/done_devices.h"
#include "cli/exit_status.h"
#include "cli/fleet_launcher.h"
#include "cli/fleet_plan.h"
#include "cli/fleet_summary.h"
#include "device/sha256.h"
#include "report/history.h"
#include "report/record_json.h"

namespace {

// Descriptors the fleet keeps for itself besides one per device at once.
constexpr rlim_t kOwnDescriptors = 8;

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

// Reads the file and checks it whole before any device is contacted: every
// line, each distinct image read once for its digest, every pin. False
// with the errors said.
bool LoadFleet(const CliOptions& o, std::vector<FleetDevice>& devices,
               std::map<std::string, FleetImage>& images) {
  std::vector<std::string> errors;
  const std::string name = o.fleetFile == "-" ? "(standard input)" : o.fleetFile;
  if (ReadFleetFile(o.fleetFile, devices, errors)) {
    for (const FleetDevice& d : devices) {
      if (images.count(d.image) != 0) continue;
      FleetImage& image = images[d.image];
      image.sha256 = FileSha256(d.image);
      struct stat st {};
      if (stat(d.image.c_str(), &st) == 0) image.size = st.st_size;
    }
    for (const FleetDevice& d : devices) {
      const FleetImage& image = images[d.image];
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

// --skip-done: the history read once for the whole fleet.
void FindDone(FleetPlan& plan) {
  std::set<DoneDevices::Key> devices;
  for (const FleetDevice& d : plan.devices) devices.insert(DoneDevices::KeyOf(d.address, d.port));
  DoneDevices done = DoneDevices::Read(HistoryPath(), devices);
  if (!done.error().empty()) {
    std::fprintf(stderr, "kdxupdt-cli: --skip-done: the history cannot be read (%s); updating\n",
                 done.error().c_str());
  } else {
    plan.historySeen = done.size();
  }
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    const FleetDevice& d = plan.devices[i];
    if (const UpdateRecord* last = done.Done(d.address, d.port, plan.images[d.image].sha256)) {
      plan.skipped[i] = SkippedRecord(d.address, d.port, d.image, *last);
    }
  }
}

// The times, the canary and the failure budget for what is to be updated.
void PlanTimes(const CliOptions& o, FleetPlan& plan) {
  plan.seconds.assign(plan.devices.size(), 0);
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    if (plan.skipped[i].end == UpdateEnd::Skipped) continue;
    plan.seconds[i] = PlannedUpdateSeconds(plan.images[plan.devices[i].image].size);
    ++plan.toUpdate;
  }
  plan.canary = std::min<size_t>(static_cast<size_t>(o.canary), plan.toUpdate);
  plan.fleetSeconds = PlannedFleetSeconds(plan.seconds, static_cast<size_t>(o.jobs), plan.canary);
  // The failure budget: a count, or a share of the devices to update.
  plan.budget = static_cast<size_t>(o.maxFailures);
  if (o.maxFailuresPercent) {
    plan.budget =
        std::max<size_t>(1, (plan.toUpdate * static_cast<size_t>(o.maxFailures) + 99) / 100);
  }
}

}  // namespace

int RunFleet(const CliOptions& given, const char* self) {
  // Each device at once holds one descriptor here (its event pipe): no
  // more run at once than the limit allows, and the plan counts as many.
  const rlim_t descriptors = RaiseDescriptorLimit();
  const rlim_t room = descriptors > kOwnDescriptors ? descriptors - kOwnDescriptors : 0;
  if (given.jobsGiven && static_cast<rlim_t>(given.jobs) > room) {
    std::fprintf(stderr,
                 "kdxupdt-cli: --jobs %d: the descriptor limit (%llu) allows at most %llu devices "
                 "at once (see ulimit -Hn)\n",
                 given.jobs, static_cast<unsigned long long>(descriptors),
                 static_cast<unsigned long long>(room));
    return kUsage;
  }
  CliOptions o = given;
  if (!o.jobsGiven && static_cast<rlim_t>(o.jobs) > room) {
    o.jobs = static_cast<int>(std::max<rlim_t>(room, 1));
  }
  FleetPlan plan;
  if (!LoadFleet(o, plan.devices, plan.images)) return kBadInput;
  if (static_cast<size_t>(o.canary) > plan.devices.size()) {
    std::fprintf(stderr, "kdxupdt-cli: --canary %d: the fleet has %zu devices\n", o.canary,
                 plan.devices.size());
    return kUsage;
  }
  plan.skipped.resize(plan.devices.size());
  if (o.skipDone) FindDone(plan);
  PlanTimes(o, plan);
  if (o.check) {
    PrintPlan(o, plan);
    return kCompleted;
  }

  const auto began = std::chrono::steady_clock::now();
  LaunchOutcome run = LaunchFleet(o, plan, self, descriptors);
  // Every device of the file has its record, those never started too.
  bool all = true;
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    FleetResult& r = run.results[i];
    if (!r.started) {
      r.record =
          FleetRecord(plan.devices[i], o.run, UpdateEnd::NotAttempted,
                      !run.halted.empty() ? run.halted
                                          : "the fleet was interrupted before this device started");
      r.json = RecordToJson(r.record);
      if (o.json) std::printf("%s\n", r.json.Write().c_str());
    }
    all = all && r.completed;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  PrintSummary(o, plan, run.results, run.halted, took);
  return all ? kCompleted : kSomeFailed;
}
