#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The process of one fleet device: this very program, started cheaply
// (posix_spawn, no copy of the fleet's memory), its standard output a pipe
// to the fleet for its event lines, input and errors on /dev/null.
struct SpawnedDevice {
  pid_t pid = -1;
  int events = -1;  // the pipe's reading end, close-on-exec, non-blocking
  int error = 0;    // why it could not be started (an errno value)
};

// `args` holds argv[0] onwards. The stop signals (INT, TERM, HUP) and the
// fleet's stop request (SIGUSR1) arrive blocked: the process first sets
// them as a fleet device must, so none can end it before it is ready.
SpawnedDevice SpawnDevice(const std::vector<std::string>& args);

// A shortage the fleet waits out (descriptors, processes, memory), not a
// fault of the device.
bool IsShortage(int error);

// In the process of a device, first thing: a signal to the fleet's process
// group (a terminal's Ctrl-C, a service manager's stop) is the fleet's to
// act on, so the stop signals are ignored here; the fleet's own stop
// request is caught, and sent too when the fleet dies. False when the
// fleet is already gone.
bool BecomeFleetDevice(pid_t fleet);
