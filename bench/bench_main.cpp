// kdxupdt-bench: the transfer's pacing overhead, CPU share, peak memory and
// unpaced throughput, measured on the tool's own link and transfer code
// against the emulator. Run through scripts/bench.sh, which puts the
// emulator on 192.0.2.10 in a private network namespace.
//   kdxupdt-bench PORT OUT.json [CLI FLEET_PORT]   the whole benchmark; with
//       CLI, also fleets of 1 to 1000 emulators (192.0.2.100-199, ports
//       FLEET_PORT to FLEET_PORT+9) updated at once by kdxupdt-cli --fleet
//       and by xargs -P of single updates, beside one device alone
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
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/resources/resources.h"
#include "app/update_dlg.h"
#include "device/sha256.h"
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
  int exit = -1;
  double wallS = 0;
  double cpuS = 0;      // the process and all it waited for
  long peakKiB = 0;     // the largest of those processes
  long peakPssKiB = 0;  // the most the process and its descendants held at once
};

// The proportional set size of each process from /proc (the share of
// memory it holds, shared pages divided among their users).
long PssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; in >> key;) {
    long value = 0;
    if (key == "Pss:" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// The summed PSS of `root` and all its descendants now.
long TreePssKiB(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2) {
      children[ppid].push_back(std::stoi(name));
    }
  }
  long total = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    total += PssKiB(p);
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return total;
}

// Runs a command with standard output and error thrown away, for its wall
// time, CPU time and memory (wait4 counts its reaped children too; the
// tree's PSS is sampled every half second while it runs).
ChildRun RunChild(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  ChildRun r;
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int devNull = open("/dev/null", O_RDWR);
    dup2(in, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return r;
  int status = 0;
  rusage u{};
  for (;;) {
    pid_t done = wait4(child, &status, WNOHANG, &u);
    if (done == child) break;
    r.peakPssKiB = std::max(r.peakPssKiB, TreePssKiB(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  r.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpuS = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.peakKiB = u.ru_maxrss;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.ok = r.exit == 0;
  return r;
}

// The emulated devices of scripts/bench.sh: 192.0.2.100-199, ten ports
// each from FLEET_PORT.
std::string DeviceLine(int i, int port, const std::string& image) {
  return "192.0.2." + std::to_string(100 + i / 10) + " " + std::to_string(port + i % 10) + " " +
         image + "\n";
}

std::string Json1(const char* key, double value) {
  char text[96];
  std::snprintf(text, sizeof text, "\"%s\": %.3f", key, value);
  return text;
}

// N devices at once (64 KiB each: handshake, paced transfer, the write
// phase), by one fleet and by xargs -P N of single updates, beside one
// device alone; then the cost of starting a device's process (N devices
// that refuse the connection); then one large image for devices that
// refuse: read once by the fleet, once per device by single updates.
std::string ScaleBench(const std::string& cli, int port, bool& ok) {
  const std::string dir = "/tmp/kdxupdt-bench-fleet-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string image = dir + "/fw.bin";
  std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\x5a');
  auto fleetFile = [&](int n, const std::string& img, int portBase) {
    std::string name = dir + "/fleet-" + std::to_string(n) + "-" + std::to_string(portBase);
    std::ofstream f(name);
    for (int i = 0; i < n; ++i) f << DeviceLine(i, portBase, img);
    return name;
  };
  auto xargs = [&](int n, const std::string& file) {
    return RunChild(
        {"xargs", "-P", std::to_string(n), "-L", "1", cli, "--yes", "--no-save", "--quiet"}, file);
  };

  std::string json = "  \"fleet\": {\n    \"bytes\": 65536,\n";
  ChildRun one =
      RunChild({cli, "--yes", "--no-save", "--quiet", "192.0.2.100", std::to_string(port), image});
  ok = ok && one.ok;
  std::printf("\n64 KiB each    %8s %8s %8s %10s %12s   (one device alone: %.2f s, %.2f s CPU)\n",
              "wall s", "vs one", "cpu s", "pss MiB", "pss KiB/dev", one.wallS, one.cpuS);
  json += "    " + Json1("single_wall_s", one.wallS) + ", " + Json1("single_cpu_s", one.cpuS) +
          ", \"single_pss_kib\": " + std::to_string(one.peakPssKiB) + ",\n    \"at_once\": [\n";
  const int sizes[] = {1, 50, 200, 1000};
  for (size_t k = 0; k < 4; ++k) {
    const int n = sizes[k];
    const std::string file = fleetFile(n, image, port);
    ChildRun fleet =
        RunChild({cli, "--fleet", file, "--jobs", std::to_string(n), "--yes", "--quiet"});
    ChildRun single = xargs(n, file);
    ok = ok && fleet.ok && single.ok;
    for (const auto& [name, r] :
         {std::pair<const char*, const ChildRun&>{"fleet", fleet}, {"xargs -P", single}}) {
      std::printf("%-8s %5d %8.2f %7.3fx %8.2f %10.1f %12ld%s\n", name, n, r.wallS,
                  r.wallS / one.wallS, r.cpuS, r.peakPssKiB / 1024.0, r.peakPssKiB / n,
                  r.ok ? "" : "  FAILED");
    }
    json += "      {\"devices\": " + std::to_string(n) + ", " + Json1("fleet_wall_s", fleet.wallS) +
            ", " + Json1("fleet_ratio", fleet.wallS / one.wallS) + ", " +
            Json1("fleet_cpu_s", fleet.cpuS) +
            ", \"fleet_pss_kib\": " + std::to_string(fleet.peakPssKiB) + ", " +
            Json1("xargs_wall_s", single.wallS) + ", " +
            Json1("xargs_ratio", single.wallS / one.wallS) + ", " +
            Json1("xargs_cpu_s", single.cpuS) +
            ", \"xargs_pss_kib\": " + std::to_string(single.peakPssKiB) +
            ", \"completed\": " + (fleet.ok && single.ok ? "true" : "false") + "}" +
            (k + 1 < 4 ? ",\n" : "\n");
  }
  json += "    ],\n";

  // Starting a device's process: 1000 devices where nothing listens.
  {
    const std::string file = fleetFile(1000, image, 1);
    ChildRun fleet = RunChild({cli, "--fleet", file, "--jobs", "1000", "--yes", "--quiet"});
    ChildRun single = xargs(1000, file);
    std::printf(
        "\n1000 refusing  %8s %8s\nfleet          %8.2f %8.2f\nxargs -P 1000  %8.2f %8.2f\n",
        "wall s", "cpu s", fleet.wallS, fleet.cpuS, single.wallS, single.cpuS);
    json += "    \"refusing_1000\": {" + Json1("fleet_wall_s", fleet.wallS) + ", " +
            Json1("fleet_cpu_s", fleet.cpuS) + ", " + Json1("xargs_wall_s", single.wallS) + ", " +
            Json1("xargs_cpu_s", single.cpuS) + "},\n";
  }

  // A 256 MiB image for 20 devices where nothing listens.
  {
    const std::string big = dir + "/big.bin";
    {
      std::ofstream f(big, std::ios::binary);
      std::string block(1 << 20, '\x3c');
      for (int i = 0; i < 256; ++i) f << block;
    }
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    FileSha256(big);
    const double hashWall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double hashCpu = CpuSeconds() - cpu0;
    const std::string file = fleetFile(20, big, 1);
    ChildRun fleet = RunChild({cli, "--fleet", file, "--jobs", "20", "--yes", "--quiet"});
    ChildRun single = xargs(20, file);
    std::printf(
        "\n256 MiB, 20 refusing %8s %8s\none digest           %8.2f %8.2f\n"
        "fleet                %8.2f %8.2f\nxargs -P 20          %8.2f %8.2f\n",
        "wall s", "cpu s", hashWall, hashCpu, fleet.wallS, fleet.cpuS, single.wallS, single.cpuS);
    json += "    \"image_256mib_20_refusing\": {" + Json1("one_digest_wall_s", hashWall) + ", " +
            Json1("one_digest_cpu_s", hashCpu) + ", " + Json1("fleet_wall_s", fleet.wallS) + ", " +
            Json1("fleet_cpu_s", fleet.cpuS) + ", " + Json1("xargs_wall_s", single.wallS) + ", " +
            Json1("xargs_cpu_s", single.cpuS) + "}\n  }\n";
  }
  std::filesystem::remove_all(dir);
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
  json += argc == 5 ? ",\n" + ScaleBench(argv[3], std::atoi(argv[4]), ok) : "\n";
  json += "}\n";
  std::ofstream(argv[2]) << json;
  std::printf("\nwritten %s\n", argv[2]);
  return ok ? 0 : 1;
}
