#pragma once

#include "devsim/options.h"

namespace devsim {

// Emulated devices and a command, together in a private network of their
// own; returns the command's exit status (128 + the signal that ended it).
int RunSandbox(const Options& options);

}  // namespace devsim
