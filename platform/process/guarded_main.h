#pragma once

#include <functional>

namespace platform::process {

// Runs a program's main. An exception that would leave it (and end the
// program with an abort and a core) is said as one line instead,
// "PROGRAM: CAUSE", and the program ends with `failedStatus`.
int GuardedMain(const char* program, int failedStatus, const std::function<int()>& body);

}  // namespace platform::process
