// One update per device at a time: the lock seen from another process, and
// the window's update when the device is busy.
#include "device/busy.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/stop/stop.h"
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

// A stop request (Ctrl-C) ends a long wait for a busy device at once: the
// lock is not held, and the wait took nowhere near its limit.
TEST(DeviceLock, AStopRequestEndsTheWaitForABusyDevice) {
  OtherHolder other("192.0.2.10", "4000");
  ASSERT_TRUE(other.held());
  platform::stop::Reset();
  std::thread stop([] {
    usleep(300'000);
    platform::stop::Request(SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 60'000, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  stop.join();
  platform::stop::Reset();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), "");
  EXPECT_LT(took, std::chrono::seconds(30)) << "the wait went on after the stop request";
}

// KDX_LOCK_DIR set for a test, restored after.
class LockDirFor {
 public:
  explicit LockDirFor(const std::string& path) : saved_(std::getenv("KDX_LOCK_DIR")) {
    setenv("KDX_LOCK_DIR", path.c_str(), 1);
  }
  ~LockDirFor() { setenv("KDX_LOCK_DIR", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr uid_t kOtherUser = 65534;  // nobody: another local user

// A folder of lock files is used only if nobody else controls it: a real
// folder, root's or this user's, sticky where others may write. Anything
// else makes every device busy, with the folder, its owner and its mode.
TEST(DeviceLock, OnlyAFolderNobodyElseControlsHoldsLocks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
  struct Case {
    const char* name;
    std::function<void(const std::string& path, TempDir& dir)> plant;
    const char* refusal;  // after the path; "" when the lock is taken
  };
  const Case cases[] = {
      {"missing: made sticky for every user", [](const std::string&, TempDir&) {}, ""},
      {"root's, sticky", [](const std::string& p, TempDir&) { mkdir(p.c_str(), 01777); }, ""},
      {"root's, for root alone", [](const std::string& p, TempDir&) { mkdir(p.c_str(), 0700); },
       ""},
      {"root's, writable by all, not sticky",
       [](const std::string& p, TempDir&) {
         mkdir(p.c_str(), 0);
         chmod(p.c_str(), 0777);
       },
       " is writable by others and not sticky (owner root, mode 0777)"},
      {"root's, writable by its group, not sticky",
       [](const std::string& p, TempDir&) {
         mkdir(p.c_str(), 0);
         chmod(p.c_str(), 0770);
       },
       " is writable by others and not sticky (owner root, mode 0770)"},
      {"another user's, sticky",
       [](const std::string& p, TempDir&) {
         mkdir(p.c_str(), 0);
         chmod(p.c_str(), 01777);
         ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       " is another user's (owner nobody, mode 1777)"},
      {"a link to a folder of root's",
       [](const std::string& p, TempDir& dir) {
         mkdir(dir.File("roots").c_str(), 0755);
         ASSERT_EQ(symlink(dir.File("roots").c_str(), p.c_str()), 0);
         ASSERT_EQ(lchown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       " is a link (owner nobody, mode 0777)"},
      {"a file", [](const std::string&, TempDir& dir) { dir.Write("locks", "x"); },
       " is not a folder (owner root, mode 0600)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("locks");
    const mode_t umaskWas = umask(077);
    c.plant(path, dir);
    LockDirFor lockDir(path);
    platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
    umask(umaskWas);
    EXPECT_EQ(lock.error(), "");
    if (*c.refusal == '\0') {
      EXPECT_EQ(lock.refusal(), "");
      EXPECT_TRUE(lock.held());
      continue;
    }
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.refusal(), "the lock folder " + path + c.refusal +
                                  ": remove it, or set KDX_LOCK_DIR to a folder of your own");
    EXPECT_EQ(BusyCause(lock, "192.0.2.10", "4000", 0), "device busy: " + lock.refusal());
    // Nothing made through the link.
    if (std::filesystem::exists(dir.File("roots"))) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.File("roots")));
    }
  }
  // Made here, the folder is sticky and open to all whatever the umask;
  // the lock file is readable by all and holds the holder's pid.
  TempDir dir;
  const std::string path = dir.File("locks");
  LockDirFor lockDir(path);
  const mode_t umaskWas = umask(077);
  platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 0, nullptr);
  umask(umaskWas);
  ASSERT_TRUE(lock.held());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(path)) file = entry.path().string();
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Read(file), std::to_string(getpid()) + "\n");
}

// What is planted at a lock file's path is no lock: the device counts as
// busy, said at once, and nothing there is written or waited on. Another
// user's regular file is a lock like any (flock needs no writing), used
// as it is.
TEST(DeviceLock, OnlyARegularFileOfOneLinkIsALock) {
  TempDir dir;
  LockDirFor lockDir(dir.path());
  // The lock file's name, from a lock taken and let go.
  LockDevice("192.0.2.10", "4000", 0, nullptr);
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    name = entry.path().string();
  }
  ASSERT_NE(name.find("192.0.2.10-4000.lock"), std::string::npos) << name;
  const bool root = geteuid() == 0;
  const std::string me = root ? "root" : getpwuid(geteuid())->pw_name;
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool isLock;
  };
  const std::string other = dir.File("other");
  std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, false},
      {"a folder", [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); }, false},
      {"a link to a file of one's own",
       [&] {
         dir.Write("other", "one's own\n");
         ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
       },
       false},
      {"a second link to a file of one's own",
       [&] {
         dir.Write("other", "one's own\n");
         ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
       },
       false},
  };
  if (root) {
    cases.push_back({"another user's file",
                     [&] {
                       dir.Write(std::filesystem::path(name).filename().string(), "theirs\n");
                       chmod(name.c_str(), 0640);
                       ASSERT_EQ(chown(name.c_str(), kOtherUser, kOtherUser), 0);
                     },
                     true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(name);
    std::filesystem::remove(other);
    c.plant();
    platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
    EXPECT_EQ(lock.error(), "");
    EXPECT_EQ(lock.held(), c.isLock);
    if (!c.isLock) {
      EXPECT_EQ(lock.refusal(), "the lock file " + name + " is not a lock file (owner " + me + ")");
    }
    lock = platform::lock::DeviceLock();
    if (std::filesystem::exists(other)) {
      EXPECT_EQ(Read(other), "one's own\n");
    }
  }
  if (root) {
    // The other user's file: never written, its mode kept.
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(name), "theirs\n");
  }
  // No folder can be made where a file is.
  dir.Write("fw.bin", "x");
  LockDirFor under(dir.path() + "/fw.bin/locks");
  platform::lock::DeviceLock lock = LockDevice("192.0.2.10", "4000", 1000, nullptr);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.error(), dir.path() + "/fw.bin/locks: Not a directory");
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

// The window says it waits, waits the limit's time in pauses of 0.1 s,
// then says the device is busy without connecting; the record names the
// other process.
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
      "text IDC_MESSAGE <62 spaces>",
      "text IDC_MESSAGE \"他のバージョンアップの終了を待っています...\"",
      "update",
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
