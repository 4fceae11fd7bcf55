#include "devsim/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Loopback up, and 192.0.2.1/24 on it: on loopback the whole prefix is
// local, so any of its addresses can be listened on.
bool ConfigureLoopback(std::string& why) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq up{};
  std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &up) == 0;
  ifreq address{};
  std::strncpy(address.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&address.ifr_addr);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &in->sin_addr);
  ok = ok && ioctl(s, SIOCSIFADDR, &address) == 0;
  ifreq mask{};
  std::strncpy(mask.ifr_name, "lo:1", IFNAMSIZ - 1);
  in = reinterpret_cast<sockaddr_in*>(&mask.ifr_netmask);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, "255.255.255.0", &in->sin_addr);
  ok = ok && ioctl(s, SIOCSIFNETMASK, &mask) == 0;
  if (!ok) why = std::string("cannot set up loopback: ") + std::strerror(errno);
  close(s);
  return ok;
}

}  // namespace

bool EnterPrivateNetwork(std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int rootErrno = 0;
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) == 0) return ConfigureLoopback(why);
    rootErrno = errno;  // a container may refuse it; a user namespace may still do
  }
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    why = std::string("cannot make a private network (") +
          std::strerror(rootErrno != 0 ? rootErrno : errno) + "): run as root, or allow " +
          "unprivileged user namespaces";
    return false;
  }
  // The user stays itself inside; files it makes are its own.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map",
                     std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    why = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
    return false;
  }
  return ConfigureLoopback(why);
}

}  // namespace devsim
