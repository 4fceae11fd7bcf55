#pragma once

#include <functional>
#include <string>

#include "platform/lock/device_lock.h"

// One update per device at a time. The device is its address and port by
// value (192.0.2.10:04000 is 192.0.2.10:4000), whichever process updates it.

// Takes the device's lock, waiting up to `waitMs` for another update of it
// to end (in slices of the current clock; a stop request ends the wait).
// `onWait` is told the other process's pid (0: unknown) before the wait.
// Not held and no error(): still busy, stopped while waiting, or the lock
// cannot be trusted (refusal(), said at once).
platform::lock::DeviceLock LockDevice(const std::string& address, const std::string& port,
                                      int waitMs, const std::function<void(long pid)>& onWait);

// The cause of an update that found its device busy.
std::string BusyCause(const std::string& address, const std::string& port, long pid);
// The cause of an update whose lock is not held and has no error(): the
// refusal, or the holder (else `waitedFor`, the pid told before a wait).
std::string BusyCause(const platform::lock::DeviceLock& lock, const std::string& address,
                      const std::string& port, long waitedFor);
bool IsBusyCause(const std::string& cause);
