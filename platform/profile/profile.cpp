#include "platform/profile/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/profile/ini_text.h"

namespace platform::profile {
namespace {

// A settings file is a few lines; anything larger is not one of ours and
// reads as missing rather than being loaded whole.
constexpr off_t kMaxFileSize = 1 << 20;

// Set for a run that must neither read nor write the files.
bool disabled = false;

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

enum class ReadState { Read, Missing, Unreadable };

// The whole file, or why not.
ReadState ReadFile(const std::string& path, std::string& out) {
  out.clear();
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return errno == ENOENT ? ReadState::Missing : ReadState::Unreadable;
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    return ReadState::Unreadable;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(f.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadState::Unreadable;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > static_cast<size_t>(kMaxFileSize)) return ReadState::Unreadable;
  }
  return ReadState::Read;
}

bool MakeDirectories(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file a settings path stands for: a symbolic link is followed, so that
// the file it points to is updated and the link stays a link.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    char target[4096];
    ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) return at;  // not a link (or gone): this is the file
    std::string next(target, static_cast<size_t>(n));
    if (next.empty()) return at;
    if (next[0] != '/') next = at.substr(0, at.rfind('/') + 1) + next;
    at = next;
  }
  return at;
}

// Temporary files of an earlier write that was killed before its rename:
// "NAME.XXXXXX" beside the file. Called under the writers' lock, so no
// other write's temporary file is among them.
void RemoveLeftovers(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash);
  std::string prefix = path.substr(slash + 1) + ".";
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    std::string full = dir + "/" + name;
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(full.c_str());
  }
  closedir(d);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // Without HOME (a service, a bare sudo): the user's home from the password
  // database, never the current folder.
  const passwd* user = getpwuid(getuid());
  if (user != nullptr && user->pw_dir != nullptr && *user->pw_dir != '\0') return user->pw_dir;
  return "/";
}

std::string ProfileDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = HomeDirectory();
  return (home == "/" ? "" : home) + "/.config";
}

void DisableProfiles() {
  disabled = true;
}

std::string ProfilePath(const char* fileName) {
  return ProfileDirectory() + "/" + fileName;
}

int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* out, int size, const char* fileName) {
  if (out == nullptr || size <= 0) return 0;
  std::string text;
  std::optional<std::string> value;
  if (!disabled && ReadFile(ProfilePath(fileName), text) == ReadState::Read) {
    value = FindValue(text, section, key);
  }
  std::string result = value ? *value : std::string(defaultValue != nullptr ? defaultValue : "");
  size_t n = std::min({result.size(), static_cast<size_t>(size - 1), std::strlen(result.c_str())});
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
  if (disabled || section == nullptr || key == nullptr || value == nullptr) return false;
  // A line break in a value would end its line and start another key.
  if (std::strpbrk(value, "\r\n") != nullptr) return false;
  std::string dir = ProfileDirectory();
  if (!MakeDirectories(dir)) return false;
  // Writers in other instances take the same lock, so no update is lost
  // between one's read and its rename.
  Fd dirLock(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirLock.fd < 0) return false;
  while (flock(dirLock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  std::string path = FollowLinks(dir + "/" + fileName);
  std::string text;
  ReadState state = ReadFile(path, text);
  if (state == ReadState::Unreadable) return false;  // never clobber what we cannot read
  // A file its user may not write (or made read-only) is left as it is,
  // even where the folder would allow replacing it.
  struct stat current {};
  if (state == ReadState::Read && stat(path.c_str(), &current) == 0 &&
      (access(path.c_str(), W_OK) != 0 || (current.st_mode & 0222) == 0)) {
    return false;
  }
  RemoveLeftovers(path);
  std::string updated = SetValue(text, section, key, value);

  std::string temp = path + ".XXXXXX";
  Fd out(mkstemp(temp.data()));
  if (out.fd < 0) return false;
  mode_t mode = state == ReadState::Read ? (current.st_mode & 07777) : 0600;
  bool ok = fchmod(out.fd, mode) == 0 && WriteAll(out.fd, updated) && fsync(out.fd) == 0;
  ok = close(out.fd) == 0 && ok;
  out.fd = -1;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  fsync(dirLock.fd);
  return true;
}

}  // namespace platform::profile
