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

#include "platform/file/folder_trust.h"

namespace platform::lock {
namespace {

// The locks this process holds: a second take of the same device shares
// the descriptor; the last release closes it, which lets the lock go.
struct Held {
  int fd = -1;
  int count = 0;
  bool writes = false;  // the pid is written: the file is this user's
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

std::string FolderRefusal(const std::string& path, const struct stat& st) {
  const std::string distrust = file::FolderDistrust(st);
  if (distrust.empty()) return {};
  return "the lock folder " + path + " is " + distrust + " " + file::OwnerAndMode(st) +
         ": remove it, or set KDX_LOCK_DIR to a folder of your own";
}

// Opens the folder of lock files, making it (sticky, for every user) if it
// is missing. -1: `error` says why it cannot be made, or `refusal` why it
// cannot be trusted.
int OpenFolder(const std::string& path, std::string& error, std::string& refusal) {
  const bool made = mkdir(path.c_str(), 01777) == 0;
  if (!made && errno != EEXIST) {
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) {
    if ((errno == ELOOP || errno == ENOTDIR) && lstat(path.c_str(), &st) == 0) {
      refusal = FolderRefusal(path, st);
    } else {
      error = path + ": " + std::strerror(errno);
    }
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Not narrowed by the umask; only the folder just made here.
  if (made && st.st_uid == geteuid() && fchmod(fd, 01777) == 0) st.st_mode |= 01777;
  refusal = FolderRefusal(path, st);
  if (!refusal.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string NotALockFile(const std::string& path, const struct stat& st) {
  return "the lock file " + path + " is not a lock file (owner " + file::OwnerName(st.st_uid) + ")";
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
  const int dir = OpenFolder(folder, lock.error_, lock.refusal_);
  if (dir < 0) return lock;
  const std::string file = name + ".lock";
  const std::string path = folder + "/" + file;
  // Made here, or one that was there: opened as it is, never through a
  // link, never waiting on what is not a file.
  int fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  const bool made = fd >= 0;
  if (!made && errno == EEXIST) {
    fd = openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
      fd = openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
  }
  struct stat st {};
  if (fd < 0) {
    // Something there that cannot be opened as a lock: a link, a socket,
    // another user's file kept from this one.
    const int failed = errno;
    if (!made && fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      lock.refusal_ = NotALockFile(path, st);
    } else {
      lock.error_ = path + ": " + std::strerror(failed);
    }
    close(dir);
    return lock;
  }
  close(dir);
  // Only a regular file of one link is a lock: a planted hard link would
  // make another file the lock, and it would be written.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    lock.refusal_ = NotALockFile(path, st);
    close(fd);
    return lock;
  }
  // Made here it is readable by all (its pid is for reading), whatever the
  // umask; one of another user's is used as it is, never written.
  if (made) fchmod(fd, 0644);
  const bool writes = st.st_uid == geteuid();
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
  if (writes) {
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
      [[maybe_unused]] ssize_t n = pwrite(fd, pid.data(), pid.size(), 0);
    }
  }
  held[name] = Held{fd, 1, writes};
  lock.key_ = name;
  return lock;
}

void DeviceLock::Release() {
  if (key_.empty()) return;
  std::lock_guard<std::mutex> guard(heldMutex);
  auto& held = HeldLocks();
  if (auto it = held.find(key_); it != held.end() && --it->second.count == 0) {
    // The pid goes first, so a waiter never names a process that is done.
    if (it->second.writes) {
      [[maybe_unused]] int rc = ftruncate(it->second.fd, 0);
    }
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
    refusal_ = std::move(other.refusal_);
    other.key_.clear();
  }
  return *this;
}

}  // namespace platform::lock
