// Each test process has folders of its own, which the processes it starts
// inherit: its device locks, so tests that run at once and name the same
// device never wait for each other; and its settings, history and data, so
// no test ever reads or writes the user's own, whatever the environment.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct OwnFolders {
  std::string dir;
  pid_t owner = getpid();  // a forked child that exits leaves them be
  OwnFolders() {
    char pattern[] = "/tmp/kdx-test-home.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    if (std::getenv("KDX_LOCK_DIR") == nullptr) {
      setenv("KDX_LOCK_DIR", (dir + "/locks").c_str(), 1);
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
      const std::string folder = dir + "/" + name;
      std::filesystem::create_directory(folder);
      setenv(name, folder.c_str(), 1);
    }
  }
  ~OwnFolders() {
    if (getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
} ownFolders;

}  // namespace
