#pragma once

#include <string>

namespace devsim {

// Moves this process into a network of its own, with only loopback, which
// also carries 192.0.2.0/24. As root a plain network namespace does; else
// an unprivileged user namespace maps the user to itself. Nothing in it
// reaches any other network. False with why (one line).
bool EnterPrivateNetwork(std::string& why);

}  // namespace devsim
