#include "devsim/private_network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using devsim::NamespaceFacts;
using devsim::NoNetworkWhy;

// What the user is told when no private network can be made: the one
// thing that blocks, and the command that would help.
TEST(NoNetworkWhyTest, NamesTheOneThingThatBlocks) {
  struct Case {
    NamespaceFacts facts;
    std::string advice;  // after "cannot make a private network (...): "
  };
  const Case cases[] = {
      {{false, EPERM, -1, 15000, true, false},
       "this runs inside a chroot, where the kernel makes no user namespace; run it as root "
       "(sudo), or outside the chroot"},
      // The chroot is named even where the settings are off as well: it is
      // what blocks first, and turning them on would not help.
      {{false, EPERM, 0, 0, true, true},
       "this runs inside a chroot, where the kernel makes no user namespace; run it as root "
       "(sudo), or outside the chroot"},
      {{false, EPERM, 0, 15000, false, false},
       "unprivileged user namespaces are off (kernel.unprivileged_userns_clone = 0); run it as "
       "root (sudo), or turn them on as root: sysctl -w kernel.unprivileged_userns_clone=1"},
      {{false, ENOSPC, 1, 0, false, false},
       "user namespaces are off (user.max_user_namespaces = 0); run it as root (sudo), or turn "
       "them on as root: sysctl -w user.max_user_namespaces=10000"},
      {{false, ENOSPC, -1, 4, false, false},
       "the limit of user namespaces is reached (user.max_user_namespaces = 4); end some, or run "
       "it as root (sudo)"},
      {{false, EPERM, 1, 15000, false, true},
       "this container refuses user namespaces (its seccomp filter, most likely); run it as root "
       "(sudo), or start the container with user namespaces allowed"},
      {{true, EPERM, -1, 15000, false, true},
       "this container refuses new namespaces even to root; start it with the capability "
       "CAP_SYS_ADMIN, or run the sandbox outside it"},
      {{true, EPERM, -1, 15000, false, false},
       "this system refuses new namespaces even to root; start it with the capability "
       "CAP_SYS_ADMIN, or run the sandbox outside it"},
      {{false, EINVAL, 1, 15000, false, false},
       "run as root, or allow unprivileged user namespaces"},
  };
  for (const Case& c : cases) {
    const std::string head =
        std::string("cannot make a private network (") + std::strerror(c.facts.error) + "): ";
    EXPECT_EQ(NoNetworkWhy(c.facts), head + c.advice);
  }
}

}  // namespace
