// Fleets as large as the machine allows, inside a private network
// namespace (see in_netns.sh): many devices behind one address, low
// descriptor limits, the live table on a terminal, one read of each image.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"
#include "support/screen.h"

namespace {

// Runs a shell command line in the background, its output into files.
pid_t Start(const std::string& command, const std::string& out, const std::string& err) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string line = "exec " + command + " </dev/null >" + out + " 2>" + err;
    execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ports of 192.0.2.10 that accept a connection (the system's queue does)
// and never answer.
class SilentPorts {
 public:
  explicit SilentPorts(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      sockaddr_in at{};
      at.sin_family = AF_INET;
      inet_pton(AF_INET, "192.0.2.10", &at.sin_addr);
      socklen_t len = sizeof at;
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 4) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        ADD_FAILURE() << "cannot listen on 192.0.2.10";
      }
      fds_.push_back(fd);
      ports_.push_back(ntohs(at.sin_port));
    }
  }
  ~SilentPorts() {
    for (int fd : fds_) close(fd);
  }
  const std::vector<uint16_t>& ports() const { return ports_; }

 private:
  std::vector<int> fds_;
  std::vector<uint16_t> ports_;
};

// Eight devices behind one address run at once, with the descriptor limit
// as it comes or with a low soft limit (the fleet raises it); with a low
// hard limit they wait for one another, no more at once than the plan said,
// and still every one completes.
TEST_F(CliEndToEnd, FleetRunsDevicesBehindOneAddressAtOnceWithinAnyDescriptorLimit) {
  struct Case {
    const char* limit;  // prlimit's soft:hard
    bool allAtOnce;
    const char* plan;  // --check's last line
  };
  const Case cases[] = {
      {"8:4096", true, "the fleet: 8 devices to update, 64 at once: about 14.8 s"},
      // 12 less the 8 the fleet keeps for itself.
      {"12:12", false, "the fleet: 8 devices to update, 4 at once: about 29.6 s"}};
  std::vector<std::unique_ptr<DevsimProcess>> devices[2];
  std::unique_ptr<TempDir> states[2];
  pid_t fleets[2];
  for (int c = 0; c < 2; ++c) {
    std::string fleet;
    for (int i = 0; i < 8; ++i) {
      devices[c].push_back(std::make_unique<DevsimProcess>(
          std::vector<std::string>{"--switch-requests", "0"}, "192.0.2.10"));
      fleet += "192.0.2.10 " + std::to_string(devices[c].back()->port()) + " " + Image() + "\n";
    }
    const std::string name = "fleet" + std::to_string(c);
    files_.Write(name, fleet);
    const int planned =
        std::system(("prlimit --nofile=" + std::string(cases[c].limit) + " -- " + KDX_CLI_PATH +
                     " --fleet " + files_.File(name) + " --check >" + files_.File("plan"))
                        .c_str());
    EXPECT_EQ(WEXITSTATUS(planned), 0);
    EXPECT_EQ(Lines(files_.Read("plan")).back(), cases[c].plan);
    states[c] = std::make_unique<TempDir>();
    fleets[c] =
        Start("env XDG_STATE_HOME=" + states[c]->path() + " prlimit --nofile=" + cases[c].limit +
                  " -- " + KDX_CLI_PATH + " --fleet " + files_.File(name) + " --yes",
              files_.File(name + ".out"), files_.File(name + ".err"));
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].limit);
    EXPECT_EQ(Wait(fleets[c]), 0);
    const std::string name = "fleet" + std::to_string(c);
    std::vector<std::string> out = Lines(files_.Read(name + ".out"));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "8 of 8 devices completed");
    const std::string planned = cases[c].allAtOnce ? "14.8" : "29.6";
    EXPECT_EQ(out.back().rfind("planned " + planned + " s, took ", 0), 0u) << out.back();
    for (const auto& device : devices[c]) EXPECT_TRUE(device->Image(1) == image_);
    // The history: eight starts and eight ends, all eight started before
    // the first ended when they ran at once.
    std::vector<std::string> history = Lines(states[c]->Read("kdxupdt/history.jsonl"));
    ASSERT_EQ(history.size(), 16u);
    size_t firstEnd = 0;
    while (firstEnd < history.size() &&
           history[firstEnd].find("\"record\":\"started\"") != std::string::npos) {
      ++firstEnd;
    }
    std::vector<std::string> err = Lines(files_.Read(name + ".err"));
    if (cases[c].allAtOnce) {
      EXPECT_EQ(firstEnd, 8u);
      EXPECT_TRUE(err.empty());
    } else {
      // At most the planned four at once: a fifth starts only after one
      // ended. Whether a start also met a full table first depends on the
      // moment; when it did, it says so once, in these words.
      EXPECT_GE(firstEnd, 1u);
      EXPECT_LE(firstEnd, 4u);
      EXPECT_LE(err.size(), 1u);
      for (const std::string& line : err) {
        EXPECT_TRUE(std::regex_match(line, std::regex("kdxupdt-cli: no descriptor free \\(limit "
                                                      "12\\) with [1-4] devices running; the next "
                                                      "waits for one to end")))
            << line;
      }
    }
  }
  // More at once than the limit can ever hold is refused, naming it.
  int status = std::system(("prlimit --nofile=64:64 -- " + std::string(KDX_CLI_PATH) + " --fleet " +
                            files_.File("fleet0") + " --jobs 57 --yes >" + files_.File("out") +
                            " 2>" + files_.File("err"))
                               .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Lines(files_.Read("err")),
            std::vector<std::string>{"kdxupdt-cli: --jobs 57: the descriptor limit (64) allows "
                                     "at most 56 devices at once (see ulimit -Hn)"});
}

// Each distinct image is read once, by the fleet, however many devices it
// goes to: here to devices that refuse the connection, so no process of a
// device has a reason to read it at all.
TEST_F(CliEndToEnd, FleetReadsEachImageOnceForAllItsDevices) {
  if (std::system("strace -o /dev/null true 2>/dev/null") != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  files_.Write("other.bin", std::string(5000, 'x'));
  std::string fleet;
  for (int port = 1; port <= 6; ++port) {
    fleet += "192.0.2.10 " + std::to_string(port) + " " +
             (port % 2 == 0 ? Image() : files_.File("other.bin")) + "\n";
  }
  files_.Write("fleet", fleet);
  // (The leak checker cannot run under a tracer; the other tests keep it.)
  int status = std::system(("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                            "strace -f -qq -y -e trace=read -e signal=none -o " +
                            files_.File("trace") + " " + KDX_CLI_PATH + " --fleet " +
                            files_.File("fleet") + " --yes --quiet 2>/dev/null")
                               .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // Bytes read from each image, by any process: "read(3</path>, ...) = N".
  std::map<std::string, long> bytes;
  std::regex read(R"(read\(\d+<([^>]*)>,.*\) = (\d+)$)");
  for (const std::string& line : Lines(files_.Read("trace"))) {
    std::smatch m;
    if (std::regex_search(line, m, read)) bytes[m[1]] += std::stol(m[2]);
  }
  EXPECT_EQ(bytes[Image()], 70'000);
  EXPECT_EQ(bytes[files_.File("other.bin")], 5'000);
}

// The digest the fleet took is the one each device's bytes are held to: an
// image rewritten after the fleet read it never reaches the device whole.
TEST_F(CliEndToEnd, FleetHoldsEachDeviceToTheDigestItTook) {
  DevsimProcess device({"--switch-requests", "0", "--fault", "query:slow:0", "--slow-ms", "1500"},
                       "192.0.2.10");
  files_.Write("fleet", "192.0.2.10 " + std::to_string(device.port()) + " " + Image() + "\n");
  const std::string shown = Sha256Sum(image_);
  CliProcess fleet("--fleet " + files_.File("fleet") + " --yes --json", files_.File("err"));
  // Connected: the fleet has taken the digest; the device answers late.
  for (int i = 0; i < 200 && device.Log().find("connected") == std::string::npos; ++i) {
    usleep(10'000);
  }
  std::string rewritten = image_;
  rewritten.replace(100, 5, "EVIL!");
  {
    std::fstream f(Image(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.write("EVIL!", 5);
  }
  EXPECT_EQ(fleet.Wait(), 7);
  ASSERT_EQ(fleet.lines().size(), 1u);
  const std::string& record = fleet.lines()[0];
  EXPECT_EQ(JsonField(record, "end"), "\"failed\"");
  EXPECT_EQ(JsonField(record, "cause"), "\"the image changed: its SHA-256 is now " +
                                            Sha256Sum(rewritten) + ", not " + shown + "\"");
  EXPECT_FALSE(device.HasImage(1));
}

// 200 devices at once on a terminal of 50 rows: the table stays in place
// (never a scroll, never a wrap) and what it writes stays small.
TEST_F(CliEndToEnd, FleetLiveTableStaysInPlaceOnATerminal) {
  SilentPorts silent(200);
  std::string fleet;
  for (uint16_t port : silent.ports()) {
    fleet += "192.0.2.10 " + std::to_string(port) + " " + Image() + "\n";
  }
  files_.Write("fleet", fleet);
  int terminal = -1;
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 80;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int err = open(files_.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    execl(KDX_CLI_PATH, KDX_CLI_PATH, "--fleet", files_.File("fleet").c_str(), "--yes", "--jobs",
          "200", "--read-timeout", "3", nullptr);
    _exit(127);
  }
  std::string shown;
  char chunk[65536];
  for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, n);
  close(terminal);
  EXPECT_EQ(Wait(pid), 7);
  size_t summary = shown.find("DEVICE ");
  ASSERT_NE(summary, std::string::npos);
  const std::string live = shown.substr(0, summary);
  Screen screen(50, 80);
  screen.Write(live);
  EXPECT_EQ(screen.scrolls, 0);
  EXPECT_LT(live.size(), 128u * 1024) << "the live table wrote " << live.size() << " bytes";
  EXPECT_NE(live.find(" more running"), std::string::npos);
  EXPECT_EQ(screen.text[0], "0 waiting, 0 running, 0 completed, 200 failed");
  EXPECT_NE(shown.find("0 of 200 devices completed"), std::string::npos);
}

}  // namespace
