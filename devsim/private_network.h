#pragma once

#include <string>

namespace devsim {

// Moves this process into a network of its own, with only loopback, which
// also carries 192.0.2.0/24. As root a plain network namespace does; else
// an unprivileged user namespace maps the user to itself. Nothing in it
// reaches any other network. False with why (one line).
bool EnterPrivateNetwork(std::string& why);

// What stood in the way of a private network, as far as can be seen.
struct NamespaceFacts {
  bool root = false;            // tried as root first
  int error = 0;                // what the kernel said
  int unprivilegedClone = -1;   // kernel.unprivileged_userns_clone; -1: no such setting
  long maxUserNamespaces = -1;  // user.max_user_namespaces; -1: unknown
  bool chroot = false;          // the root folder is not the system's
  bool container = false;       // a container's marker file is there
};

NamespaceFacts SeeNamespaceFacts(bool root, int error);

// One line naming the one thing that blocks, with what would help.
std::string NoNetworkWhy(const NamespaceFacts& facts);

}  // namespace devsim
