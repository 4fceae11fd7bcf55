// Rollouts against emulated devices: the canary, the failure budget, pinned
// images, retries, a device's restart, skip-done, the time plan, a station.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

std::string Name(const DevsimProcess& device) {
  return "192.0.2.10:" + std::to_string(device.port());
}

// The emulators' options: one that completes, one that aborts every
// transfer after its first 64 KiB.
const std::vector<std::string> kGood = {"--switch-requests", "0"};
const std::vector<std::string> kAborts = {"--switch-requests", "0", "--periodic-status", "6"};

class Rollout : public CliEndToEnd {
 protected:
  // A fleet file of these devices, all with the test's image.
  std::string Fleet(const std::vector<const DevsimProcess*>& devices,
                    const std::string& name = "fleet.txt") {
    std::string text;
    for (const DevsimProcess* d : devices) {
      text += "192.0.2.10 " + std::to_string(d->port()) + " " + Image() + "\n";
    }
    files_.Write(name, text);
    return files_.File(name);
  }
  // The records of a --json run by device.
  static std::map<std::string, std::string> Ends(const CliRun& r) {
    std::map<std::string, std::string> ends;
    for (const std::string& line : r.out) {
      ends["192.0.2.10:" + JsonField(line, "port")] = JsonField(line, "end");
    }
    return ends;
  }
};

// A failed canary: no other device is contacted, each has its record and
// the cause names the canary.
TEST_F(Rollout, ACanaryThatFailsStopsTheRollout) {
  DevsimProcess canary(kAborts, "192.0.2.10");
  DevsimProcess a(kGood, "192.0.2.10"), b(kGood, "192.0.2.10"), c(kGood, "192.0.2.10");
  const std::string fleet = Fleet({&canary, &a, &b, &c});
  CliRun r = Cli("--fleet " + fleet + " --yes --json --jobs 4 --canary 1");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(canary.Connections(), 1);
  EXPECT_EQ(a.Connections() + b.Connections() + c.Connections(), 0);
  ASSERT_EQ(r.out.size(), 4u);
  EXPECT_EQ(Ends(r), (std::map<std::string, std::string>{{Name(canary), "\"aborted\""},
                                                         {Name(a), "\"not attempted\""},
                                                         {Name(b), "\"not attempted\""},
                                                         {Name(c), "\"not attempted\""}}));
  const std::string cause = "\"the canary failed: " + Name(canary) +
                            " aborted: the device aborted the transfer (status 6) after 65536 of "
                            "70000 bytes\"";
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(JsonField(r.out[i], "cause"), cause);
  EXPECT_EQ(r.err.back(), "kdxupdt-cli: " + fleet + ": " + cause.substr(1, cause.size() - 2));

  // Canaries that complete let the rest start, and only when both ended.
  const std::string second = Fleet({&a, &b, &canary, &c}, "second.txt");
  r = Cli("--fleet " + second + " --yes --json --jobs 4 --canary 2");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(Ends(r), (std::map<std::string, std::string>{{Name(a), "\"completed\""},
                                                         {Name(b), "\"completed\""},
                                                         {Name(canary), "\"aborted\""},
                                                         {Name(c), "\"completed\""}}));
  std::map<std::string, std::string> starts, ends;
  for (const std::string& line : r.out) {
    starts["192.0.2.10:" + JsonField(line, "port")] = JsonField(line, "startTime");
    ends["192.0.2.10:" + JsonField(line, "port")] = JsonField(line, "endTime");
  }
  for (const DevsimProcess* later : {&canary, &c}) {
    EXPECT_GE(starts[Name(*later)], std::max(ends[Name(a)], ends[Name(b)]));
  }
  EXPECT_EQ(starts[Name(a)], starts[Name(b)]);  // the canaries at once

  // A canary larger than the fleet is a wrong command line.
  r = Cli("--fleet " + fleet + " --yes --canary 5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::vector<std::string>{"kdxupdt-cli: --canary 5: the fleet has 4 devices"});
  EXPECT_EQ(canary.Connections(), 2);
}

// A budget of two with four failing devices: the third and later devices
// are never contacted.
TEST_F(Rollout, TheFailureBudgetStopsNewDevices) {
  std::vector<std::unique_ptr<DevsimProcess>> devices;
  std::vector<const DevsimProcess*> all;
  for (int i = 0; i < 6; ++i) {
    devices.push_back(std::make_unique<DevsimProcess>(i < 4 ? kAborts : kGood, "192.0.2.10"));
    all.push_back(devices.back().get());
  }
  const std::string fleet = Fleet(all);
  CliRun r = Cli("--fleet " + fleet + " --yes --jobs 1 --max-failures 2");
  EXPECT_EQ(r.status, 7);
  std::vector<int> contacted;
  for (const auto& d : devices) contacted.push_back(d->Connections());
  EXPECT_EQ(contacted, (std::vector<int>{1, 1, 0, 0, 0, 0}));
  const std::string spent = "the failure budget was spent: 2 devices failed (--max-failures 2)";
  ASSERT_GE(r.out.size(), 3u);
  EXPECT_EQ(r.out[r.out.size() - 2], spent + "; 4 devices not attempted");
  EXPECT_EQ(r.err.back(), "kdxupdt-cli: " + fleet + ": " + spent);

  // As a share: 34 % of six devices, rounded up, is three.
  r = Cli("--fleet " + fleet + " --yes --json --jobs 1 --max-failures 34%");
  EXPECT_EQ(r.status, 7);
  contacted.clear();
  for (const auto& d : devices) contacted.push_back(d->Connections());
  EXPECT_EQ(contacted, (std::vector<int>{2, 2, 1, 0, 0, 0}));
  ASSERT_EQ(r.out.size(), 6u);
  EXPECT_EQ(JsonField(r.out[5], "cause"),
            "\"the failure budget was spent: 3 devices failed (--max-failures 34%)\"");
}

// A pin that the image does not match: refused before any connection,
// with both digests; the digest is sha256sum's, not the tool's.
TEST_F(Rollout, AWrongPinContactsNothing) {
  DevsimProcess device(kGood, "192.0.2.10");
  const std::string actual = Sha256Sum(image_);
  const std::string wrong = std::string(63, '0') + "1";
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(device.port()) + " " + Image() +
                                " sha256=" + wrong + "\n");
  CliRun r = Cli("--fleet " + files_.File("fleet.txt") + " --yes");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            std::vector<std::string>{"kdxupdt-cli: " + files_.File("fleet.txt") + ":1: " + Image() +
                                     " has SHA-256 " + actual + ", not the pinned " + wrong});
  r = Cli("--yes --json --sha256 " + wrong + " 192.0.2.10 " + std::to_string(device.port()) + " " +
          Image());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.back(), "kdxupdt-cli: " + Name(device) + ": input: " + Image() + " has SHA-256 " +
                              actual + ", not " + wrong + " (--sha256)");
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(JsonField(r.out[0], "end"), "\"bad input\"");
  EXPECT_EQ(device.Connections(), 0);
  EXPECT_TRUE(History().empty());

  // The right pin, written in capitals, updates the device.
  std::string upper = actual;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(device.port()) + " " + Image() +
                                " sha256=" + upper + "\n");
  r = Cli("--fleet " + files_.File("fleet.txt") + " --yes --json");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(device.Image(1) == image_);
}

// Retries: a connection dropped in the handshake is tried again with
// pauses of 1 s and 2 s; after the first image byte, never.
TEST_F(Rollout, RetriesComeBeforeTheFirstImageByteOnly) {
  DevsimProcess flaky(
      {"--switch-requests", "0", "--fault", "query:close:1", "--fault", "query:reset:2"},
      "192.0.2.10");
  const std::string port = std::to_string(flaky.port());
  CliRun r = Cli("--yes --json --retries 3 192.0.2.10 " + port + " " + Image());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(JsonField(r.out.at(0), "attempts"), "3");
  EXPECT_TRUE(flaky.Image(1) == image_);
  std::vector<std::string> retries;
  for (const std::string& line : r.err) {
    if (line.find("; retry ") != std::string::npos) retries.push_back(line);
  }
  EXPECT_EQ(retries, (std::vector<std::string>{
                         "kdxupdt-cli: 192.0.2.10:" + port +
                             ": handshake: closed by the device; retry 1 of 3 in 1 s",
                         "kdxupdt-cli: 192.0.2.10:" + port +
                             ": handshake: reset by the device; retry 2 of 3 in 2 s"}));

  // Without --retries the first drop ends the update.
  DevsimProcess once({"--switch-requests", "0", "--fault", "query:close:1"}, "192.0.2.10");
  r = Cli("--yes --json 192.0.2.10 " + std::to_string(once.port()) + " " + Image());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(JsonField(r.out.at(0), "attempts"), "1");
  EXPECT_EQ(once.Connections(), 1);

  // Dropped in the transfer: failed, and not tried again.
  DevsimProcess late({"--switch-requests", "0", "--fault", "periodic:close:1"}, "192.0.2.10");
  r = Cli("--yes --json --retries 3 192.0.2.10 " + std::to_string(late.port()) + " " + Image());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(JsonField(r.out.at(0), "attempts"), "1");
  EXPECT_EQ(late.Connections(), 1);
  for (const std::string& line : r.err) EXPECT_EQ(line.find("; retry "), std::string::npos);

  // A fleet passes the retries on and says them on its own standard error.
  DevsimProcess again({"--switch-requests", "0", "--fault", "query:close:1"}, "192.0.2.10");
  r = Cli("--fleet " + Fleet({&again}) + " --yes --json --retries 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(JsonField(r.out.at(0), "attempts"), "2");
  EXPECT_NE(std::find(r.err.begin(), r.err.end(),
                      "kdxupdt-cli: " + Name(again) +
                          ": handshake: closed by the device; retry 1 of 1 in 1 s"),
            r.err.end());
}

// After a mode switch the device restarts for 12 s, refusing connections:
// the update waits for it and completes, with no retry asked for.
TEST_F(Rollout, ADeviceThatRestartsAfterItsModeSwitchIsWaitedFor) {
  DevsimProcess device({"--reboot-seconds", "12", "--reboot-as", "refuse"}, "192.0.2.10");
  CliRun r = Cli("--yes --json 192.0.2.10 " + std::to_string(device.port()) + " " + Image());
  EXPECT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  EXPECT_EQ(JsonField(r.out.at(0), "attempts"), "1");
  EXPECT_TRUE(device.Image(1) == image_);
  EXPECT_NE(device.Log().find("rebooting, connection attempts refused for 12 s"),
            std::string::npos);

  // Accepting and closing while it restarts is the same.
  DevsimProcess closing({"--reboot-seconds", "3", "--reboot-as", "close"}, "192.0.2.10");
  r = Cli("--yes --json 192.0.2.10 " + std::to_string(closing.port()) + " " + Image());
  EXPECT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err.back());
  EXPECT_TRUE(closing.Image(1) == image_);
  EXPECT_NE(closing.Log().find("rebooting: a connection closed"), std::string::npos);
}

// A re-run with --skip-done contacts only what did not complete, and a
// device whose image changed.
TEST_F(Rollout, SkipDoneContactsOnlyWhatIsNotDone) {
  DevsimProcess a(kGood, "192.0.2.10"), b(kAborts, "192.0.2.10"), c(kGood, "192.0.2.10");
  const std::string fleet = Fleet({&a, &b, &c});
  CliRun r = Cli("--fleet " + fleet + " --yes --json --skip-done");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(a.Connections() + b.Connections() + c.Connections(), 3);

  r = Cli("--fleet " + fleet + " --yes --json --skip-done");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ((std::vector<int>{a.Connections(), b.Connections(), c.Connections()}),
            (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(Ends(r),
            (std::map<std::string, std::string>{
                {Name(a), "\"skipped\""}, {Name(b), "\"aborted\""}, {Name(c), "\"skipped\""}}));
  // With a canary: a device skipped is no canary. The first to update (b)
  // is, and its failure leaves the next one (d) untouched.
  DevsimProcess d(kGood, "192.0.2.10");
  r = Cli("--fleet " + Fleet({&a, &b, &d}, "canary.txt") + " --yes --json --skip-done --canary 1");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ((std::vector<int>{a.Connections(), b.Connections(), d.Connections()}),
            (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(Ends(r), (std::map<std::string, std::string>{{Name(a), "\"skipped\""},
                                                         {Name(b), "\"aborted\""},
                                                         {Name(d), "\"not attempted\""}}));
  // One device alone, as the fleet found it.
  r = Cli("--yes --skip-done --json 192.0.2.10 " + std::to_string(a.port()) + " " + Image());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(JsonField(r.out.at(0), "end"), "\"skipped\"");
  EXPECT_EQ(a.Connections(), 1);

  // Another image for a: updated again.
  std::string other = image_;
  other[5] ^= 1;
  files_.Write("fw.bin", other);
  r = Cli("--fleet " + Fleet({&a}, "a.txt") + " --yes --json --skip-done");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(a.Connections(), 2);
  EXPECT_TRUE(a.Image(2) == other);
}

// The plan of a four-device fleet with two images, two at once, is within
// a tenth of the run's time.
TEST_F(Rollout, ThePlanIsWithinATenthOfTheRun) {
  std::string big(300'000, 'x');
  files_.Write("big.bin", big);
  DevsimProcess a({}, "192.0.2.10"), b({}, "192.0.2.10"), c({}, "192.0.2.10"), d({}, "192.0.2.10");
  std::string text;
  for (const DevsimProcess* device : {&a, &b, &c, &d}) {
    text += "192.0.2.10 " + std::to_string(device->port()) + " " +
            (device == &a || device == &c ? files_.File("big.bin") : Image()) + "\n";
  }
  files_.Write("fleet.txt", text);
  CliRun plan = Cli("--fleet " + files_.File("fleet.txt") + " --check --json --jobs 2");
  EXPECT_EQ(plan.status, 0);
  ASSERT_EQ(plan.out.size(), 5u);
  // 300,000 bytes: 292 full chunks (5840 ms), 4 status reads, 9 advances,
  // 150 ms at the end: 7290 ms; with 12,300 ms around it, 19.6 s.
  EXPECT_EQ(JsonField(plan.out[0], "seconds"), "19.6");
  EXPECT_EQ(JsonField(plan.out[1], "seconds"), "14.8");
  EXPECT_EQ(plan.out[4], "{\"format\":1,\"devices\":4,\"jobs\":2,\"seconds\":34.4}");
  const double planned = 34.4;

  const auto start = std::chrono::steady_clock::now();
  CliRun r = Cli("--fleet " + files_.File("fleet.txt") + " --yes --jobs 2");
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(took, planned * 0.9);
  EXPECT_LT(took, planned * 1.1);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back().rfind("planned 34.4 s, took ", 0), 0u) << r.out.back();
}

// A station: the first unit is updated and taken away, the second put on
// and updated; two units, both completed.
TEST_F(Rollout, AStationUpdatesOneUnitAfterAnother) {
  auto first = std::make_unique<DevsimProcess>(
      std::vector<std::string>{"--switch-requests", "0", "--exit-after-image"}, "192.0.2.10");
  const std::string port = std::to_string(first->port());
  // Without --yes and no terminal, every unit would be answered No.
  CliRun refused = Cli("--station 192.0.2.10 " + port + " " + Image());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::vector<std::string>{
                             "kdxupdt-cli: --station: no terminal to confirm each unit on; give "
                             "--yes"});
  const std::string command = std::string(KDX_CLI_PATH) + " --station --count 2 --yes 192.0.2.10 " +
                              port + " " + Image() + " >" + files_.File("out") + " 2>" +
                              files_.File("err");
  pid_t station = fork();
  if (station == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    _exit(127);
  }
  auto waitingLines = [&] {
    std::vector<std::string> out = Lines(files_.Read("out"));
    return std::count_if(out.begin(), out.end(), [](const std::string& l) {
      return l.rfind("waiting for a unit at ", 0) == 0;
    });
  };
  // The second unit is put on once the station waits for it.
  for (int i = 0; i < 600 && waitingLines() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(waitingLines(), 2);
  EXPECT_TRUE(first->Image(1) == image_);
  DevsimProcess second({"--switch-requests", "0", "--port", port}, "192.0.2.10");
  int status = 0;
  waitpid(station, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_TRUE(second.Image(1) == image_);
  std::vector<std::string> out = Lines(files_.Read("out"));
  std::vector<std::string> said;
  for (const std::string& line : out) {
    if (line.rfind("unit ", 0) == 0 || line.rfind("station ", 0) == 0 ||
        line.rfind("waiting ", 0) == 0 || line.rfind("take ", 0) == 0) {
      said.push_back(line);
    }
  }
  const std::string at = "192.0.2.10:" + port;
  EXPECT_EQ(said, (std::vector<std::string>{
                      "waiting for a unit at " + at + " (Ctrl-C ends the station)",
                      "unit 1: completed; 1 completed, 0 failed", "take the unit away from " + at,
                      "waiting for a unit at " + at + " (Ctrl-C ends the station)",
                      "unit 2: completed; 2 completed, 0 failed",
                      "station " + at + ": 2 units, 2 completed, 0 failed"}));
  EXPECT_EQ(Records().size(), 2u);
}

// A unit whose connection drops for a second now and then (a loose
// cable) is not taken away: the station waits for 3 s of silence in a
// row, so it never updates the same unit again.
TEST_F(Rollout, AStationTakesNoShortDropForTheUnitsRemoval) {
  auto unit = std::make_unique<DevsimProcess>(
      std::vector<std::string>{"--switch-requests", "0", "--exit-after-image"}, "192.0.2.10");
  const std::string port = std::to_string(unit->port());
  const std::string command = std::string(KDX_CLI_PATH) + " --station --yes 192.0.2.10 " + port +
                              " " + Image() + " >" + files_.File("out") + " 2>" +
                              files_.File("err");
  pid_t station = fork();
  if (station == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    _exit(127);
  }
  auto count = [&](const std::string& prefix) {
    std::vector<std::string> out = Lines(files_.Read("out"));
    return std::count_if(out.begin(), out.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  for (int i = 0; i < 600 && count("take the unit away") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(count("take the unit away"), 1);
  unit.reset();
  // Up for a second, down for a second, four times: 7 s from the first
  // drop to the last, never 3 s of silence in a row.
  for (int i = 0; i < 4; ++i) {
    {
      DevsimProcess again({"--switch-requests", "0", "--port", port}, "192.0.2.10");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(count("waiting for a unit at "), 1) << files_.Read("out");
  EXPECT_EQ(count("unit 2:"), 0);
  kill(station, SIGINT);
  int status = 0;
  waitpid(station, &status, 0);
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
