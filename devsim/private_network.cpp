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
#include <fstream>
#include <sstream>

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

long ReadNumber(const char* path) {
  std::ifstream in(path);
  long value = -1;
  if (!(in >> value)) return -1;
  return value;
}

// The kernel makes no user namespace for a process whose root folder is
// not its mount namespace's. From inside, such a root is seen as no mount
// at "/" among this process's mounts (they are shown relative to its root).
bool InChroot() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;  // cannot tell
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/") return false;
  }
  return true;
}

}  // namespace

NamespaceFacts SeeNamespaceFacts(bool root, int error) {
  NamespaceFacts facts;
  facts.root = root;
  facts.error = error;
  facts.unprivilegedClone =
      static_cast<int>(ReadNumber("/proc/sys/kernel/unprivileged_userns_clone"));
  facts.maxUserNamespaces = ReadNumber("/proc/sys/user/max_user_namespaces");
  facts.chroot = InChroot();
  facts.container = access("/.dockerenv", F_OK) == 0 || access("/run/.containerenv", F_OK) == 0;
  return facts;
}

std::string NoNetworkWhy(const NamespaceFacts& f) {
  const std::string head =
      std::string("cannot make a private network (") + std::strerror(f.error) + "): ";
  if (f.root) {
    // Root was refused a network namespace: only a container does that.
    return head + (f.container ? "this container " : "this system ") +
           "refuses new namespaces even to root; start it with the capability CAP_SYS_ADMIN, "
           "or run the sandbox outside it";
  }
  if (f.chroot) {
    return head +
           "this runs inside a chroot, where the kernel makes no user namespace; run it as root "
           "(sudo), or outside the chroot";
  }
  if (f.unprivilegedClone == 0) {
    return head +
           "unprivileged user namespaces are off (kernel.unprivileged_userns_clone = 0); run it "
           "as root (sudo), or turn them on as root: sysctl -w kernel.unprivileged_userns_clone=1";
  }
  if (f.maxUserNamespaces == 0) {
    return head +
           "user namespaces are off (user.max_user_namespaces = 0); run it as root (sudo), or "
           "turn them on as root: sysctl -w user.max_user_namespaces=10000";
  }
  if (f.error == ENOSPC) {
    return head + "the limit of user namespaces is reached (user.max_user_namespaces = " +
           std::to_string(f.maxUserNamespaces) + "); end some, or run it as root (sudo)";
  }
  if (f.container) {
    return head +
           "this container refuses user namespaces (its seccomp filter, most likely); run it as "
           "root (sudo), or start the container with user namespaces allowed";
  }
  return head + "run as root, or allow unprivileged user namespaces";
}

bool EnterPrivateNetwork(std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int rootErrno = 0;
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) == 0) return ConfigureLoopback(why);
    rootErrno = errno;  // a container may refuse it; a user namespace may still do
  }
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    why = NoNetworkWhy(SeeNamespaceFacts(rootErrno != 0, rootErrno != 0 ? rootErrno : errno));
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
