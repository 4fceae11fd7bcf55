#pragma once

#include <cstdint>
#include <string>

// The fixed pauses of the protocol go through one replaceable clock, so tests
// can record every pause instead of waiting.
namespace platform::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The clock that really pauses (tests that race a real device use it).
Clock& Real();

// Seconds on a monotonic clock, whatever clock is installed: for reports of
// how long a phase took, never for the pauses.
double MonotonicSeconds();

// The wall-clock time in UTC, as 2026-12-12T17:54:36Z, for records.
std::string UtcNow();

// The clock in use; the real one unless a test or tool installed another.
Clock& Current();

// Installs a clock for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform::clock

// The platform's name for a pause, used by the system's own code.
inline void Sleep(uint32_t milliseconds) {
  platform::clock::Current().Sleep(milliseconds);
}
