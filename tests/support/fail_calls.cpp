// Preloaded into a program under test (LD_PRELOAD) to make one call of a
// system function fail: KDX_FAIL="pipe2:1:EMFILE epoll_wait:2:EBADF" fails
// the first pipe2 and the second epoll_wait with those errors. The setting
// is read once and taken out of the environment, so the processes the
// program starts run unharmed.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

enum Call { kPipe2, kEpollCreate1, kEpollCtl, kEpollWait, kCalls };
constexpr const char* kNames[kCalls] = {"pipe2", "epoll_create1", "epoll_ctl", "epoll_wait"};

struct Fault {
  long at = 0;  // the call that fails, from 1; 0: none
  int error = 0;
  std::atomic<long> calls{0};
};
Fault faults[kCalls];

int ErrorNamed(const std::string& name) {
  const std::pair<const char*, int> known[] = {
      {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EBADF", EBADF},
      {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC}, {"EIO", EIO}};
  for (auto [n, e] : known) {
    if (name == n) return e;
  }
  return EIO;
}

__attribute__((constructor)) void ReadFaults() {
  const char* setting = std::getenv("KDX_FAIL");
  if (setting == nullptr) return;
  std::istringstream in(setting);
  for (std::string item; in >> item;) {
    const size_t a = item.find(':'), b = item.rfind(':');
    if (a == std::string::npos || a == b) continue;
    for (int c = 0; c < kCalls; ++c) {
      if (item.compare(0, a, kNames[c]) != 0 || std::strlen(kNames[c]) != a) continue;
      faults[c].at = std::atol(item.substr(a + 1, b - a - 1).c_str());
      faults[c].error = ErrorNamed(item.substr(b + 1));
    }
  }
  unsetenv("KDX_FAIL");
}

// True when this call of `c` is the one to fail (errno set).
bool Fails(Call c) {
  Fault& f = faults[c];
  if (f.at == 0 || ++f.calls != f.at) return false;
  errno = f.error;
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int pipe2(int fds[2], int flags) {
  if (Fails(kPipe2)) return -1;
  static auto next = Next<int (*)(int*, int)>("pipe2");
  return next(fds, flags);
}

int epoll_create1(int flags) {
  if (Fails(kEpollCreate1)) return -1;
  static auto next = Next<int (*)(int)>("epoll_create1");
  return next(flags);
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
  if (Fails(kEpollCtl)) return -1;
  static auto next = Next<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
  return next(epfd, op, fd, event);
}

int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout) {
  if (Fails(kEpollWait)) return -1;
  static auto next = Next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
  return next(epfd, events, max, timeout);
}
}
