// kdxupdt-bench: the transfer's pacing overhead, CPU share, peak memory and
// unpaced throughput, measured on the tool's own link and transfer code
// against the emulator. Run through scripts/bench.sh, which puts the
// emulator on 192.0.2.10 in a private network namespace.
//   kdxupdt-bench PORT OUT.json [CLI FLEET_PORT]   the whole benchmark; with
//       CLI, also a fleet of emulators on 192.0.2.100-149:FLEET_PORT updated
//       by kdxupdt-cli --fleet, beside one device updated alone
//   kdxupdt-bench --unpaced PORT SIZE   one unpaced run (a child of the above)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/resources/resources.h"
#include "app/update_dlg.h"
#include "platform/clock/clock.h"
#include "platform/window/console/console_backend.h"

using namespace platform::window;
using Clock = std::chrono::steady_clock;

namespace {

// Adds up the pauses asked for (the budget); sleeps them only when paced.
class BudgetClock final : public platform::clock::Clock {
 public:
  explicit BudgetClock(bool paced) : paced_(paced) {}
  void Sleep(uint32_t ms) override {
    budgetMs += ms;
    if (paced_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  uint64_t budgetMs = 0;

 private:
  bool paced_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Transfer {
  bool ok = false;
  double wallMs = 0;
  double budgetMs = 0;
  double cpuMs = 0;
};

// Handshake, then the timed transfer of a sparse image of the given size.
Transfer RunTransfer(int port, uint64_t size, bool paced) {
  std::string path = "/tmp/kdxupdt-bench-" + std::to_string(getpid()) + ".bin";
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, size);
  ToolState state;
  CUpdateDlg dlg(state);
  // The console window, writing nowhere: the measurement sees the tool's
  // own work.
  static FILE* nowhere = std::fopen("/dev/null", "w");
  ConsoleOptions quiet;
  quiet.out = quiet.err = nowhere;
  ConsoleWindow window(app::resources::UpdateDialogTemplate(), dlg, quiet);
  dlg.InitDialog(window);
  std::strcpy(state.host, "192.0.2.10");
  std::snprintf(state.port, sizeof state.port, "%d", port);
  std::strcpy(state.filePath, path.c_str());
  state.imagePath = path;
  BudgetClock clock(paced);
  platform::clock::ScopedClock scope(clock);
  Transfer t;
  if (dlg.ConnectDevice() == 0 && dlg.NegotiateMode() == 0) {
    clock.budgetMs = 0;
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    t.ok = dlg.TransferImage() == TransferResult::Finished;
    t.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t.cpuMs = (CpuSeconds() - cpu0) * 1000;
    t.budgetMs = static_cast<double>(clock.budgetMs);
  }
  std::filesystem::remove(path);
  return t;
}

// Runs an unpaced transfer in a child process, for its own peak memory.
bool Unpaced(const char* self, int port, uint64_t size, double& wallMs, long& peakKiB) {
  int out[2];
  if (pipe(out) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::string p = std::to_string(port), s = std::to_string(size);
    execl(self, self, "--unpaced", p.c_str(), s.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[256] = {};
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return n > 0 && std::sscanf(buf, "%lf %ld", &wallMs, &peakKiB) == 2 && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct ChildRun {
  bool ok = false;
  double wallS = 0;
  double cpuS = 0;   // the process and all it waited for
  long peakKiB = 0;  // the largest of those processes
};

// Runs a command with standard output and error thrown away, for its wall
// time, CPU time and peak memory (wait4 counts its reaped children too).
ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun r;
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (child < 0 || wait4(child, &status, 0, &u) != child) return r;
  r.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpuS = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.peakKiB = u.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// One device alone, then 50 at once with --fleet --jobs 50, each 64 KiB
// (handshake, paced transfer and the write phase): the fleet should take
// hardly longer than the single device.
std::string FleetBench(const std::string& cli, const std::string& port, bool& ok) {
  constexpr int kDevices = 50;
  std::string image = "/tmp/kdxupdt-bench-fleet-" + std::to_string(getpid()) + ".bin";
  std::string fleet = image + ".fleet";
  std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\x5a');
  {
    std::ofstream f(fleet);
    for (int i = 0; i < kDevices; ++i)
      f << "192.0.2." << 100 + i << " " << port << " " << image << "\n";
  }
  ChildRun one = RunChild({cli, "--yes", "--no-save", "--quiet", "192.0.2.100", port, image});
  ChildRun all =
      RunChild({cli, "--fleet", fleet, "--jobs", std::to_string(kDevices), "--yes", "--quiet"});
  std::filesystem::remove(image);
  std::filesystem::remove(fleet);
  ok = ok && one.ok && all.ok;
  double ratio = one.wallS > 0 ? all.wallS / one.wallS : 0;
  std::printf("\n%-14s %10s %10s %10s %12s\n", "64 KiB", "wall s", "vs one", "cpu s", "peak KiB");
  std::printf("%-14s %10.2f %10s %10.2f %12ld%s\n", "one device", one.wallS, "", one.cpuS,
              one.peakKiB, one.ok ? "" : "  FAILED");
  std::printf("%-14s %10.2f %9.3fx %10.2f %12ld%s\n", "fleet of 50", all.wallS, ratio, all.cpuS,
              all.peakKiB, all.ok ? "" : "  FAILED");
  char json[512];
  std::snprintf(json, sizeof json,
                "  \"fleet\": {\"devices\": %d, \"jobs\": %d, \"bytes\": 65536, "
                "\"single_wall_s\": %.2f, \"fleet_wall_s\": %.2f, \"ratio\": %.3f, "
                "\"single_cpu_s\": %.2f, \"fleet_cpu_s\": %.2f, "
                "\"single_peak_rss_kib\": %ld, \"fleet_peak_rss_kib_per_process\": %ld, "
                "\"completed\": %s}\n",
                kDevices, kDevices, one.wallS, all.wallS, ratio, one.cpuS, all.cpuS, one.peakKiB,
                all.peakKiB, one.ok && all.ok ? "true" : "false");
  return json;
}

}  // namespace

int main(int argc, char** argv) {
  // A settings folder of its own, never the user's.
  char config[] = "/tmp/kdxupdt-bench-config-XXXXXX";
  if (mkdtemp(config) != nullptr) setenv("XDG_CONFIG_HOME", config, 1);
  if (argc == 4 && std::strcmp(argv[1], "--unpaced") == 0) {
    Transfer t = RunTransfer(std::atoi(argv[2]), std::stoull(argv[3]), false);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%.3f %ld\n", t.wallMs, u.ru_maxrss);
    return t.ok ? 0 : 1;
  }
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr,
                 "usage: kdxupdt-bench PORT OUT.json [CLI FLEET_PORT] (run by scripts/bench.sh)\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::string json = "{\n  \"paced\": [\n";
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%-10s %12s %12s %10s %10s\n", "paced", "wall ms", "pauses ms", "overhead", "cpu");
  const uint64_t paced[] = {64 * 1024, 1024 * 1024, 4 * 1024 * 1024};
  bool ok = true;
  for (size_t i = 0; i < 3; ++i) {
    Transfer t = RunTransfer(port, paced[i], true);
    ok = ok && t.ok;
    double overhead = t.budgetMs > 0 ? (t.wallMs - t.budgetMs) / t.budgetMs : 0;
    double cpu = t.wallMs > 0 ? t.cpuMs / t.wallMs : 0;
    std::printf("%-10llu %12.1f %12.0f %9.3f%% %9.3f%%%s\n",
                static_cast<unsigned long long>(paced[i]), t.wallMs, t.budgetMs, overhead * 100,
                cpu * 100, t.ok ? "" : "  FAILED");
    char line[256];
    std::snprintf(line, sizeof line,
                  "    {\"bytes\": %llu, \"wall_ms\": %.1f, \"pause_budget_ms\": %.0f, "
                  "\"ratio\": %.5f, \"cpu_share\": %.5f, \"finished\": %s}%s\n",
                  static_cast<unsigned long long>(paced[i]), t.wallMs, t.budgetMs,
                  t.budgetMs > 0 ? t.wallMs / t.budgetMs : 0, cpu, t.ok ? "true" : "false",
                  i + 1 < 3 ? "," : "");
    json += line;
  }
  json += "  ],\n  \"unpaced\": [\n";
  std::printf("\n%-12s %12s %12s %12s\n", "unpaced", "wall ms", "MB/s", "peak KiB");
  const uint64_t unpaced[] = {1ull << 20, 1ull << 30};
  for (size_t i = 0; i < 2; ++i) {
    double wallMs = 0;
    long peak = 0;
    bool done = Unpaced(argv[0], port, unpaced[i], wallMs, peak);
    ok = ok && done;
    double mbps = wallMs > 0 ? static_cast<double>(unpaced[i]) / 1e6 / (wallMs / 1000) : 0;
    std::printf("%-12llu %12.1f %12.1f %12ld%s\n", static_cast<unsigned long long>(unpaced[i]),
                wallMs, mbps, peak, done ? "" : "  FAILED");
    char line[256];
    std::snprintf(line, sizeof line,
                  "    {\"bytes\": %llu, \"wall_ms\": %.1f, \"mb_per_s\": %.1f, "
                  "\"peak_rss_kib\": %ld, \"finished\": %s}%s\n",
                  static_cast<unsigned long long>(unpaced[i]), wallMs, mbps, peak,
                  done ? "true" : "false", i + 1 < 2 ? "," : "");
    json += line;
  }
  json += "  ]";
  json += argc == 5 ? ",\n" + FleetBench(argv[3], argv[4], ok) : "\n";
  json += "}\n";
  std::ofstream(argv[2]) << json;
  std::printf("\nwritten %s\n", argv[2]);
  return ok ? 0 : 1;
}
