#pragma once

#include <string>

// One update per device at a time, across processes: an exclusive flock on
// a file named after the device, held for the whole update. A process that
// holds a device's lock may take it again (the command line takes it before
// its own checks, the update procedure takes it once more).
namespace platform::lock {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock();
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Takes the lock of `key` (a device, as "192.0.2.10-4000") without
  // waiting. Not held: another process has it (holder() its pid, 0 when
  // unknown), the lock cannot be trusted (refusal() says why: a folder
  // another user controls, or something not a lock file at its path; the
  // device counts as busy), or no lock file could be made (error()).
  static DeviceLock TryAcquire(const std::string& key);

  bool held() const { return !key_.empty(); }
  long holder() const { return holder_; }
  const std::string& refusal() const { return refusal_; }
  const std::string& error() const { return error_; }

 private:
  void Release();
  std::string key_;  // set while held
  long holder_ = 0;
  std::string refusal_;
  std::string error_;
};

// Where the lock files are: /run/lock/kdxupdt, else
// $XDG_RUNTIME_DIR/kdxupdt, else /tmp/kdxupdt-lock; KDX_LOCK_DIR overrides
// them. Each is held to the same rules (a real folder, root's or this
// user's, sticky if others may write in it).
std::string LockDirectory();

}  // namespace platform::lock
