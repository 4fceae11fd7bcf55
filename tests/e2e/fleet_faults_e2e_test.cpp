// The fleet when its own system calls fail (a preloaded library makes one
// call fail, see support/fail_calls.cpp) or when it starts with SIGCHLD
// ignored: every device gets a true record, none is left running
// unfollowed, and the run never hangs or reports success.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

class FleetFaults : public CliEndToEnd {
 protected:
  // The fleet over `fleet.txt`, its JSON lines and errors; `before` comes
  // in front of the program on its shell line.
  CliRun Fleet(const std::string& before, int jobs = 1) {
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" timeout 120 " +
        before + " " + KDX_CLI_PATH + " --fleet " + files_.File("fleet.txt") +
        " --yes --json --jobs " + std::to_string(jobs) + " </dev/null >" + files_.File("out") +
        " 2>" + files_.File("err");
    const int rc = std::system(command.c_str());
    return CliRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Lines(files_.Read("out")),
                  Lines(files_.Read("err"))};
  }
  static std::string Preload(const std::string& fail) {
    return std::string("env LD_PRELOAD=") + KDX_FAIL_CALLS_PATH + " KDX_FAIL='" + fail + "'";
  }
  // The record printed for ADDRESS:PORT: its end and cause, or "(none)".
  static std::string EndOf(const CliRun& r, int port) {
    for (const std::string& line : r.out) {
      if (JsonField(line, "port") == std::to_string(port)) {
        return JsonField(line, "end") + " " + JsonField(line, "cause");
      }
    }
    return "(none)";
  }
};

// Each failing call, with two devices one after the other: what each
// device's record says and the fleet's last line.
TEST_F(FleetFaults, AFailedSystemCallGivesEveryDeviceATrueRecord) {
  struct Case {
    const char* fail;
    std::vector<std::string> slow;  // the first device's emulator options
    const char* first;              // its end and cause
    const char* second;
    const char* halted;  // the fleet's last error line after "FILE: "; "" for none
    int connections;     // to the first device; -1: any
  };
  const Case cases[] = {
      {"pipe2:1:EMFILE",
       {},
       "\"not attempted\" \"the fleet could not start (pipe2: Too many open files)\"",
       "\"not attempted\" \"the fleet could not start (pipe2: Too many open files)\"",
       "the fleet could not start (pipe2: Too many open files)",
       0},
      {"epoll_create1:1:ENOMEM",
       {},
       "\"not attempted\" \"the fleet could not start (epoll_create1: Cannot allocate memory)\"",
       "\"not attempted\" \"the fleet could not start (epoll_create1: Cannot allocate memory)\"",
       "the fleet could not start (epoll_create1: Cannot allocate memory)",
       0},
      // The first device's own pipe: it is given up, the next one runs.
      {"pipe2:2:EINVAL",
       {},
       "\"not attempted\" \"no update process could be started: Invalid argument\"",
       "\"completed\" null",
       "some devices failed",
       0},
      // Its pipe cannot be watched: it is stopped at once, at whichever
      // safe point before the image it has reached (the input or the
      // connection, as the machine's load has it); no image byte is sent.
      {"epoll_ctl:2:ENOSPC", SlowThenClosing(),
       "\"interrupted\" \"interrupted by a stop request from the fleet during the ",
       "\"not attempted\" \"the fleet stopped: it cannot follow its devices (epoll_ctl: No space "
       "left on device)\"",
       "the fleet stopped: it cannot follow its devices (epoll_ctl: No space left on device)", -1},
      // The poll fails while the first device runs: it is stopped at its
      // next safe point (which one depends on the timing) and its own
      // record is kept.
      {"epoll_wait:2:EBADF", SlowThenClosing(),
       "\"interrupted\" \"interrupted by a stop request from the fleet during the ",
       "\"not attempted\" \"the fleet stopped: it cannot follow its devices (epoll_wait: Bad file "
       "descriptor)\"",
       "the fleet stopped: it cannot follow its devices (epoll_wait: Bad file descriptor)", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    DevsimProcess one(c.slow.empty() ? std::vector<std::string>{"--switch-requests", "0"} : c.slow,
                      "192.0.2.10");
    DevsimProcess two({"--switch-requests", "0"}, "192.0.2.10");
    files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(one.port()) + " " + Image() +
                                  "\n192.0.2.10 " + std::to_string(two.port()) + " " + Image() +
                                  "\n");
    CliRun r = Fleet(Preload(c.fail));
    EXPECT_EQ(r.status, 7);
    const std::string first = EndOf(r, one.port());
    EXPECT_EQ(first.substr(0, std::strlen(c.first)), c.first) << first;
    EXPECT_EQ(EndOf(r, two.port()), c.second);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), "kdxupdt-cli: " + files_.File("fleet.txt") + ": " + c.halted);
    if (c.connections >= 0) {
      EXPECT_EQ(one.Connections(), c.connections);
    }
    EXPECT_EQ(two.HasImage(1), std::string(c.second) == "\"completed\" null");
    EXPECT_FALSE(one.HasImage(1));
  }
}

// A fleet started with SIGCHLD ignored (some service managers and
// scripting languages leave it so) still learns how each device ended.
TEST_F(FleetFaults, AFleetStartedWithSigchldIgnoredStillFinishes) {
  DevsimProcess one({"--switch-requests", "0"}, "192.0.2.10");
  DevsimProcess two({"--switch-requests", "0"}, "192.0.2.10");
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(one.port()) + " " + Image() +
                                "\n192.0.2.10 " + std::to_string(two.port()) + " " + Image() +
                                "\n");
  files_.Write("ignore.py",
               "import os, signal, sys\n"
               "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
               "os.execv(sys.argv[1], sys.argv[1:])\n");
  CliRun r = Fleet("/usr/bin/python3 " + files_.File("ignore.py"), 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(EndOf(r, one.port()), "\"completed\" null");
  EXPECT_EQ(EndOf(r, two.port()), "\"completed\" null");
  EXPECT_EQ(one.Image(1), image_);
  EXPECT_EQ(two.Image(1), image_);
}

}  // namespace

namespace {

// The processes whose parent is `pid`.
int ChildrenOf(pid_t pid) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        n += std::atoi(line.c_str() + 5) == pid ? 1 : 0;
        break;
      }
    }
  }
  return n;
}

// Three devices at three addresses that never answer the mode query, two
// at once with a read timeout of 1 s: never a third process at once, and
// each device's record names the fleet's timeout, not the default one.
TEST_F(FleetFaults, AtMostJobsDevicesRunAtOnceEachWithTheFleetsReadTimeout) {
  ASSERT_EQ(std::system("ip addr add 192.0.2.11/24 dev lo 2>/dev/null; ip addr add 192.0.2.12/24 "
                        "dev lo 2>/dev/null; true"),
            0);
  std::vector<std::unique_ptr<DevsimProcess>> devices;
  std::string fleet;
  for (const char* address : {"192.0.2.10", "192.0.2.11", "192.0.2.12"}) {
    devices.push_back(std::make_unique<DevsimProcess>(
        std::vector<std::string>{"--fault", "query:stall:0", "--stall-seconds", "30"}, address));
    fleet +=
        std::string(address) + " " + std::to_string(devices.back()->port()) + " " + Image() + "\n";
  }
  files_.Write("fleet.txt", fleet);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command = std::string("exec ") + KDX_CLI_PATH + " --fleet " +
                                files_.File("fleet.txt") + " --yes --json --jobs 2 " +
                                "--read-timeout 1 >" + files_.File("out") + " 2>" +
                                files_.File("err");
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  int most = 0, status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    most = std::max(most, ChildrenOf(pid));
    usleep(20'000);
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
  std::vector<std::string> out = Lines(files_.Read("out"));
  ASSERT_EQ(out.size(), 3u);
  for (const std::string& line : out) {
    EXPECT_EQ(
        JsonField(line, "end") + " " + JsonField(line, "step") + " " + JsonField(line, "cause"),
        "\"no connection\" \"handshake\" \"no answer within 1 s\"")
        << line;
  }
  for (const auto& device : devices) EXPECT_EQ(device->Connections(), 1);
}

}  // namespace
