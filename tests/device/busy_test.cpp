// One update per device at a time: the lock seen from another process, and
// the window's update when the device is busy.
#include "device/busy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/dialog_fixture.h"
#include "support/fake_net.h"
#include "support/journal_lines.h"
#include "support/temp_dir.h"

namespace {

// Another process that holds a device's lock until told to let go.
class OtherHolder {
 public:
  OtherHolder(const std::string& address, const std::string& port) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      platform::lock::DeviceLock lock = LockDevice(address, port, 0, nullptr);
      char c = lock.held() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(go[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    go_ = go[1];
  }
  ~OtherHolder() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    close(go_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

TEST(DeviceLock, OneProcessAtATimeForTheSameDeviceByValue) {
  OtherHolder other("192.0.2.10", "4000");
  ASSERT_TRUE(other.held());
  struct Case {
    const char* address;
    const char* port;
    bool busy;
  };
  // The same device however its port is written; its neighbours are free.
  const Case cases[] = {{"192.0.2.10", "4000", true},
                        {"192.0.2.10", "04000", true},
                        {"192.0.2.10", "4001", false},
                        {"192.0.2.11", "4000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + c.port);
    long told = -1;
    platform::lock::DeviceLock lock =
        LockDevice(c.address, c.port, 0, [&](long pid) { told = pid; });
    EXPECT_EQ(lock.error(), "");
    EXPECT_EQ(lock.held(), !c.busy);
    EXPECT_EQ(lock.holder(), c.busy ? other.pid() : 0);
    EXPECT_EQ(told, -1);  // no wait was asked for
  }
  // Waited for: taken as soon as the other lets go.
  long told = -1;
  std::thread release([&] {
    usleep(300'000);
    other.Release();
  });
  const pid_t holder = other.pid();
  platform::lock::DeviceLock lock =
      LockDevice("192.0.2.10", "4000", 20'000, [&](long pid) { told = pid; });
  release.join();
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(told, holder);

  // Held here, it is taken again here (the command line, then the update),
  // and only the last release lets another process have it.
  {
    platform::lock::DeviceLock again = LockDevice("192.0.2.10", "4000", 0, nullptr);
    EXPECT_TRUE(again.held());
  }
  OtherHolder meanwhile("192.0.2.10", "4000");
  EXPECT_FALSE(meanwhile.held());
  meanwhile.Release();
  lock = platform::lock::DeviceLock();
  OtherHolder after("192.0.2.10", "4000");
  EXPECT_TRUE(after.held());
}

// What is planted where the lock file goes is no lock: said, never waited on.
TEST(DeviceLock, OnlyARegularFileInAUsableFolderIsALock) {
  TempDir dir;
  const std::string saved = std::getenv("KDX_LOCK_DIR");
  setenv("KDX_LOCK_DIR", dir.path().c_str(), 1);
  // The lock file's name, from a lock taken and let go.
  LockDevice("192.0.2.10", "4000", 0, nullptr);
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    name = entry.path().string();
  }
  ASSERT_NE(name.find("192.0.2.10-4000.lock"), std::string::npos) << name;
  unlink(name.c_str());
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), name + ": not a regular file");
  unlink(name.c_str());
  ASSERT_EQ(symlink("/etc/passwd", name.c_str()), 0);
  lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), name + ": Too many levels of symbolic links");
  setenv("KDX_LOCK_DIR", (dir.path() + "/fw.bin/locks").c_str(), 1);
  dir.Write("fw.bin", "x");
  lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), dir.path() + "/fw.bin/locks: Not a directory");
  setenv("KDX_LOCK_DIR", saved.c_str(), 1);
}

TEST(DeviceLock, BusyCauseNamesTheDeviceAndTheProcess) {
  EXPECT_EQ(BusyCause("192.0.2.10", "4000", 4242),
            "device busy: another update of 192.0.2.10:4000 is running (pid 4242)");
  EXPECT_EQ(BusyCause("192.0.2.10", "4000", 0),
            "device busy: another update of 192.0.2.10:4000 is running");
  EXPECT_TRUE(IsBusyCause(BusyCause("192.0.2.10", "4000", 1)));
  EXPECT_FALSE(IsBusyCause("connection refused"));
}

class BusyWindow : public DialogFixture {
 protected:
  void SetUp() override { Open(); }
};

// The window waits the limit's time in pauses of 0.1 s, then says the
// device is busy without connecting; the record names the other process.
TEST_F(BusyWindow, AnUpdateOfABusyDeviceNeverConnects) {
  TempDir images;
  images.Write("fw.bin", std::string(10, 'x'));
  FakeNet net(journal_);
  platform::net::ScopedNet netScope(net);
  OtherHolder other("192.0.2.10", "4000");
  ASSERT_TRUE(other.held());
  LinkLimits limits;
  limits.busyWaitMs = 300;
  dlg_.SetLinkLimits(limits);
  window_->Type(IDC_ADDRESS, "192.0.2.10");
  window_->Type(IDC_PORT, "4000");
  window_->Type(IDC_FILENAME, images.File("fw.bin"));
  journal_.Clear();
  window_->Click(IDC_UPDATE);
  const Lines lines = Take();
  const Lines expected = {
      "box \"バージョンアップを開始しますか。\" \"バージョンアップ\" MB_YESNO|MB_ICONQUESTION -> "
      "IDYES",
      "sleep 100",
      "sleep 100",
      "sleep 100",
      "text IDC_MESSAGE <62 spaces>",
      "text IDC_MESSAGE \"接続エラー\"",
      "update",
      "box \"このデバイスは他のバージョンアップ中です\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK"};
  ASSERT_GE(lines.size(), expected.size() + 1);
  const auto at = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(Lines(at, at + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(net.opened, 0);
  EXPECT_EQ(dlg_.lastUpdateEnd(), UpdateEnd::NoConnection);
  EXPECT_EQ(dlg_.lastRecord().step, "connect");
  EXPECT_EQ(dlg_.lastRecord().cause,
            "device busy: another update of 192.0.2.10:4000 is running "
            "(pid " +
                std::to_string(other.pid()) + ")");
}

}  // namespace
