#include "platform/clock/clock.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/wait/wait.h"

namespace platform::clock {
namespace {

class RealClock final : public Clock {
 public:
  // The kernel may stretch a sleep by its timer slack (50 us by default);
  // over a thousand paced sends that adds up, so ask for none.
  RealClock() { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }
  void Sleep(uint32_t ms) override {
    if (!wait::HasTurn()) {
      timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      return;
    }
    // The same length, measured from the start, with turns for the window
    // system between slices; no turn starts in the last moments, so none
    // can stretch the pause.
    const int64_t deadline = NowNs() + int64_t{ms} * 1'000'000;
    for (;;) {
      int64_t left = deadline - NowNs();
      if (left <= 0) return;
      if (left > kQuietNs) wait::GiveTurn();
      int64_t until = std::min(deadline, NowNs() + int64_t{wait::kTurnIntervalMs} * 1'000'000);
      timespec at{static_cast<time_t>(until / 1'000'000'000),
                  static_cast<long>(until % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
  }

 private:
  static constexpr int64_t kQuietNs = 5'000'000;
  static int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }
};

RealClock realClock;
Clock* current = &realClock;

}  // namespace

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Clock& Real() {
  return realClock;
}

Clock& Current() {
  return *current;
}

ScopedClock::ScopedClock(Clock& clock) : previous_(current) {
  current = &clock;
}
ScopedClock::~ScopedClock() {
  current = previous_;
}

}  // namespace platform::clock
