// Each test process keeps its device locks in a folder of its own (the
// processes it starts inherit it), so tests that run at once and name the
// same device never wait for each other.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct OwnLockDir {
  std::string dir;
  OwnLockDir() {
    if (std::getenv("KDX_LOCK_DIR") != nullptr) return;
    char pattern[] = "/tmp/kdx-test-locks.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    setenv("KDX_LOCK_DIR", (dir + "/locks").c_str(), 1);
  }
  ~OwnLockDir() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
} ownLockDir;

}  // namespace
