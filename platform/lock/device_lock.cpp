#include "platform/lock/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::lock {
namespace {

// The locks this process holds: a second take of the same device shares
// the descriptor; the last release closes it, which lets the lock go.
struct Held {
  int fd = -1;
  int count = 0;
};
std::mutex heldMutex;
std::map<std::string, Held>& HeldLocks() {
  static std::map<std::string, Held> held;
  return held;
}

// A forked child is another process: it holds none of the parent's locks
// (its copies of their descriptors close when it runs another program).
void ForgetInChild() {
  HeldLocks().clear();
  heldMutex.unlock();
}
void OnFork() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { heldMutex.lock(); }, [] { heldMutex.unlock(); }, ForgetInChild);
  });
}

// The same address in another network namespace is another device.
std::string NetworkNamespace() {
  char link[64] = {};
  ssize_t n = readlink("/proc/self/ns/net", link, sizeof link - 1);
  if (n <= 0) return {};
  std::string id;
  for (ssize_t i = 0; i < n; ++i) {
    if (link[i] >= '0' && link[i] <= '9') id += link[i];
  }
  return id.empty() ? std::string() : "net" + id + "-";
}

// A folder every user may make lock files in, each keeping its own.
bool UsableFolder(const std::string& path, std::string& why) {
  if (mkdir(path.c_str(), 01777) == 0) {
    chmod(path.c_str(), 01777);  // not narrowed by the umask
    return true;
  }
  if (errno == EEXIST) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  why = path + ": " + std::strerror(errno);
  return false;
}

long ReadHolder(int fd) {
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return std::strtol(text, nullptr, 10);
}

}  // namespace

std::string LockDirectory() {
  if (const char* own = std::getenv("KDX_LOCK_DIR"); own != nullptr && *own != '\0') return own;
  struct stat st {};
  if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && access("/run/lock", W_OK) == 0) {
    return "/run/lock/kdxupdt";
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::string(runtime) + "/kdxupdt";
  }
  return "/tmp/kdxupdt-lock";
}

DeviceLock DeviceLock::TryAcquire(const std::string& key) {
  DeviceLock lock;
  const std::string name = NetworkNamespace() + key;
  OnFork();
  std::lock_guard<std::mutex> guard(heldMutex);
  auto& held = HeldLocks();
  if (auto it = held.find(name); it != held.end()) {
    ++it->second.count;
    lock.key_ = name;
    return lock;
  }
  const std::string folder = LockDirectory();
  if (!UsableFolder(folder, lock.error_)) return lock;
  const std::string path = folder + "/" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  bool writable = fd >= 0;
  if (fd < 0 && errno == EACCES) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    lock.error_ = path + ": " + std::strerror(errno);
    return lock;
  }
  // Only a regular file is a lock: anything else planted there is refused.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    lock.error_ = path + ": not a regular file";
    close(fd);
    return lock;
  }
  if (writable) fchmod(fd, 0666);  // another user's update writes its pid too
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      lock.holder_ = ReadHolder(fd);
    } else {
      lock.error_ = path + ": " + std::strerror(errno);
    }
    close(fd);
    return lock;
  }
  if (writable) {
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
      [[maybe_unused]] ssize_t n = pwrite(fd, pid.data(), pid.size(), 0);
    }
  }
  held[name] = Held{fd, 1};
  lock.key_ = name;
  return lock;
}

void DeviceLock::Release() {
  if (key_.empty()) return;
  std::lock_guard<std::mutex> guard(heldMutex);
  auto& held = HeldLocks();
  if (auto it = held.find(key_); it != held.end() && --it->second.count == 0) {
    // The pid goes first, so a waiter never names a process that is done.
    [[maybe_unused]] int rc = ftruncate(it->second.fd, 0);
    close(it->second.fd);
    held.erase(it);
  }
  key_.clear();
}

DeviceLock::~DeviceLock() {
  Release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept {
  *this = std::move(other);
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::move(other.key_);
    holder_ = other.holder_;
    error_ = std::move(other.error_);
    other.key_.clear();
  }
  return *this;
}

}  // namespace platform::lock
