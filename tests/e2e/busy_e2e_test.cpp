// One update per device at a time, across processes: a second update of a
// device waits for the first to end (its write phase too) or ends as busy,
// and a re-run after an interrupt updates no device twice.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

const std::vector<std::string> kGood = {"--switch-requests", "0"};

class Busy : public CliEndToEnd {
 protected:
  // Waits up to 30 s for the emulator to have seen `n` connections.
  static bool Connected(const DevsimProcess& device, int n) {
    for (int i = 0; i < 300; ++i) {
      if (device.Connections() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(Busy, TwoUpdatesOfOneDeviceNeverRunAtOnce) {
  DevsimProcess device(kGood, "192.0.2.10");
  const std::string port = std::to_string(device.port());
  const std::string name = "192.0.2.10:" + port;
  CliProcess first("--yes --events --no-save 192.0.2.10 " + port + " " + Image(),
                   files_.File("first.err"));
  ASSERT_TRUE(first.WaitFor("\"phase\":\"transfer\""));

  // The same device: waits, and says for whom.
  CliProcess second("--yes --events --no-save --wait-busy 60 192.0.2.10 " + port + " " + Image(),
                    files_.File("second.err"));
  std::string line;
  ASSERT_TRUE(second.Next(line));
  EXPECT_EQ(line, "{\"format\":1,\"event\":\"busy\",\"pid\":" + std::to_string(first.pid()) +
                      ",\"seconds\":60}");

  // Not waited for: ends at once as busy, without a connection.
  CliRun third = Cli("--yes --no-save --wait-busy 0 192.0.2.10 " + port + " " + Image());
  EXPECT_EQ(third.status, 3);
  ASSERT_FALSE(third.err.empty());
  EXPECT_EQ(third.err.back(), "kdxupdt-cli: " + name +
                                  ": connect: device busy: another update of " + name +
                                  " is running (pid " + std::to_string(first.pid()) + ")");

  // The first one's write phase: the device gets nothing else meanwhile.
  ASSERT_TRUE(first.WaitFor("\"phase\":\"write\""));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(device.Connections(), 1);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(JsonField(second.lines().back(), "end"), "\"completed\"");
  EXPECT_EQ(device.Connections(), 2);
  EXPECT_TRUE(device.Image(1) == image_);
  EXPECT_TRUE(device.Image(2) == image_);
  EXPECT_FALSE(device.HasImage(3));
  EXPECT_EQ(Lines(files_.Read("second.err")).at(1),
            "kdxupdt-cli: " + name + ": another update of this device is running (pid " +
                std::to_string(first.pid()) + "); waiting up to 60 s");
}

// Interrupted, a fleet's running devices finish; a re-run at once waits
// for each of them and then finds it done.
TEST_F(Busy, ARerunAfterAnInterruptUpdatesNoDeviceTwice) {
  DevsimProcess a(kGood, "192.0.2.10"), b(kGood, "192.0.2.10");
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(a.port()) + " " + Image() + "\n" +
                                "192.0.2.10 " + std::to_string(b.port()) + " " + Image() + "\n");
  const std::string fleet = files_.File("fleet.txt");
  CliProcess first("--fleet " + fleet + " --yes --json --skip-done", files_.File("first.err"));
  ASSERT_TRUE(Connected(a, 1) && Connected(b, 1));
  first.Signal(SIGINT);
  CliRun rerun = Cli("--fleet " + fleet + " --yes --json --skip-done --wait-busy 120");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(rerun.status, 0);
  ASSERT_EQ(first.lines().size(), 2u);
  for (const std::string& record : first.lines()) {
    EXPECT_EQ(JsonField(record, "end"), "\"completed\"");
  }
  ASSERT_EQ(rerun.out.size(), 2u);
  for (const std::string& record : rerun.out) {
    EXPECT_EQ(JsonField(record, "end"), "\"skipped\"");
    EXPECT_EQ(JsonField(record, "cause").rfind("\"already updated with this image (", 0), 0u)
        << record;
  }
  size_t waits = 0;
  for (const std::string& line : rerun.err) {
    waits += line.find("another update of this device is running (pid ") != std::string::npos;
  }
  EXPECT_EQ(waits, 2u);
  EXPECT_EQ(a.Connections(), 1);
  EXPECT_EQ(b.Connections(), 1);
  EXPECT_TRUE(a.Image(1) == image_);
  EXPECT_TRUE(b.Image(1) == image_);
}

}  // namespace
