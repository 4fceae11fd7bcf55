// Hostile inputs and environments: each ends with its exit status and one
// line saying why, and either no connection at all or exactly the named
// file on the device. In a private network namespace (see in_netns.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

TEST_F(CliEndToEnd, HostileInputsNeverReachTheWrongFileOrDevice) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  const std::string port = std::to_string(device.port());
  // A decoy where a name cut at " #" would point, and the named file.
  files_.Write("kdx", "the decoy");
  files_.Write("kdx #2.bin", image_);
  files_.Write("hash.txt", "192.0.2.10 " + port + " " + files_.File("kdx") + " #2.bin\n");
  files_.Write("quoted.txt", "192.0.2.10 " + port + " \"" + files_.File("kdx #2.bin") + "\"\n");
  files_.Write("nul.txt", "192.0.2.10 " + port + " " + Image() + std::string("\0x\n", 3));
  files_.Write("b.txt", "192.0.2.10 " + port + " " + Image() + "\n");
  const std::string f = "kdxupdt-cli: " + files_.path() + "/";
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string lastErr;
    bool named;  // the update runs and the device holds exactly the named file
    std::string input = "/dev/null";
  };
  const Case cases[] = {
      {"# inside an unquoted name", "--yes --fleet " + files_.File("hash.txt"), 2,
       f + "hash.txt:1: a field starts with # (write a name that does in double quotes; a "
           "comment as '# ...')",
       false},
      {"NUL inside a line", "--yes --fleet " + files_.File("nul.txt"), 2,
       f + "nul.txt:1: control character 0x00 at byte " +
           std::to_string(("192.0.2.10 " + port + " " + Image()).size() + 1),
       false},
      {"endless input", "--fleet - --check", 2,
       "kdxupdt-cli: (standard input):1: line longer than 4096 bytes; reading stopped", false,
       "/dev/zero"},
      // Fleet "files" that are not files: one line each, never an abort.
      {"a fleet file that is a folder", "--yes --fleet " + files_.path(), 2,
       "kdxupdt-cli: " + files_.path() + ": cannot be read (a folder, not a fleet file)", false},
      {"a fleet file that cannot be read through", "--fleet /proc/self/mem --check", 2,
       "kdxupdt-cli: /proc/self/mem: cannot be read (Input/output error)", false},
      {"a device as the fleet file", "--fleet /dev/zero --check", 2,
       "kdxupdt-cli: /dev/zero: cannot be read (a device, not a fleet file)", false},
      {"two --fleet options",
       "--yes --fleet " + files_.File("hash.txt") + " --fleet " + files_.File("b.txt"), 1,
       "Try --help.", false},
      {"--history with --fleet", "--history --fleet " + files_.File("b.txt"), 1, "Try --help.",
       false},
      {"--jobs without --fleet", "--yes --jobs 4 192.0.2.10 " + port + " " + Image(), 1,
       "Try --help.", false},
      {"a hexadecimal time limit",
       "--yes --connect-timeout 0x10 192.0.2.10 " + port + " " + Image(), 1, "Try --help.", false},
      {"a port that looks like an option, after --", "--yes -- 192.0.2.10 -1 " + Image(), 2,
       "kdxupdt-cli: 192.0.2.10:-1: input: port must be 1-65535", false},
      {"a quoted name with # and a blank", "--yes --fleet " + files_.File("quoted.txt"), 0, "",
       true},
  };
  int images = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = device.Connections();
    const auto start = std::chrono::steady_clock::now();
    CliRun r = Cli(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    if (!c.lastErr.empty()) {
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.back(), c.lastErr);
    }
    if (c.named) {
      EXPECT_TRUE(device.Image(++images) == image_);
    } else {
      EXPECT_EQ(device.Connections(), before);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
  }
  EXPECT_FALSE(device.HasImage(images + 1));
  // --opt=value for every option that takes one.
  EXPECT_EQ(Cli("--history=1").status, 0);
}

// SIGHUP to the fleet's whole process group (a dropped terminal or SSH
// link) acts like one Ctrl-C: the running device ends as it would, the rest
// are accounted for.
TEST_F(CliEndToEnd, AHangupOfTheFleetsGroupActsLikeOneInterrupt) {
  DevsimProcess slow(SlowThenClosing(), "192.0.2.10");
  const std::string line = "192.0.2.10 " + std::to_string(slow.port()) + " " + Image() + "\n";
  files_.Write("fleet.txt", line + "192.0.2.10 1 " + Image() + "\n");  // never started
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const std::string command = "exec " + std::string(KDX_CLI_PATH) + " --fleet " +
                                files_.File("fleet.txt") + " --yes --json --jobs 1 >" +
                                files_.File("out") + " 2>" + files_.File("err");
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  usleep(500'000);
  kill(-pid, SIGHUP);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
  std::vector<std::string> out = Lines(files_.Read("out"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(JsonField(out[0], "cause"), "\"closed by the device\"");  // it ran its course
  EXPECT_EQ(JsonField(out[1], "end"), "\"not attempted\"");
  EXPECT_EQ(Lines(files_.Read("err")).front(),
            "kdxupdt-cli: interrupted: no further device is started; the 1 running finish "
            "(interrupt again to stop them)");
}

// A fleet that dies (SIGKILL) leaves no device's process running on
// unobserved: each stops at a safe point and records why.
TEST_F(CliEndToEnd, ADeviceStopsWhenItsFleetDies) {
  DevsimProcess slow({"--switch-requests", "0", "--fault", "query:slow:0", "--slow-ms", "20000"},
                     "192.0.2.10");
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(slow.port()) + " " + Image() + "\n");
  CliProcess fleet("--fleet " + files_.File("fleet.txt") + " --yes --json", files_.File("err"));
  usleep(700'000);  // the device's process waits on the slow answer
  fleet.Signal(SIGKILL);
  EXPECT_EQ(fleet.Wait(), -SIGKILL);
  std::string last;
  // Until the device's process has written its end line.
  for (int i = 0; i < 100 && JsonField(last, "endTime").rfind('"', 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> records = Records();
    last = records.empty() ? "" : records.back();
  }
  EXPECT_EQ(JsonField(last, "end"), "\"interrupted\"");
  EXPECT_EQ(JsonField(last, "cause"),
            "\"interrupted by a stop request from the fleet during the handshake\"");
  EXPECT_FALSE(slow.HasImage(1));
}

}  // namespace
