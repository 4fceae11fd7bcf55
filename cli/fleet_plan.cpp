#include "cli/fleet_plan.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "device/pacing.h"

namespace {

using namespace pacing;

// The transfer's pauses, pass by pass as the transfer makes them.
int64_t TransferMs(int64_t length) {
  const int64_t stepBytes = length / 11;
  int64_t ms = 0, read = 0;
  int progressStep = 1, sinceStatus = 0;
  for (;;) {
    const int64_t n = std::min<int64_t>(kChunkSize, length - read);
    read += n;
    if (progressStep < kProgressSteps && stepBytes * progressStep < read) {
      ++progressStep;
      ms += kProgressStepMs;
    }
    if (sinceStatus >= kSendsPerStatus) {
      sinceStatus = 0;
      ms += kBeforeStatusMs;
    }
    if (n == kChunkSize) {
      ms += kBeforeChunkMs;
      ++sinceStatus;
      continue;
    }
    ms += kBeforeLastChunkMs;
    if (n == 0 && progressStep < kProgressSteps) ms += kProgressStepMs;
    return ms + kBeforeStatusMs;
  }
}

}  // namespace

double PlannedUpdateSeconds(int64_t imageBytes) {
  // Two commands and their answers on each link: the query and "Q SWITCH"
  // on the first, the query and the size on the second.
  const int64_t link = 2 * (kBeforeCommandMs + kBeforeAnswerMs);
  const int64_t switched = link + kAfterSwitchMs + kAfterReconnectMs + link;
  const int64_t ms = kBeforeConnectMs + kBeforeHandshakeMs + switched + TransferMs(imageBytes) +
                     int64_t{kWriteSteps} * kWriteStepMs;
  return static_cast<double>(ms) / 1000.0;
}

double PlannedFleetSeconds(const std::vector<double>& deviceSeconds, size_t jobs, size_t canary) {
  jobs = std::max<size_t>(jobs, 1);
  // When each of the `jobs` places is free again, earliest first.
  std::priority_queue<double, std::vector<double>, std::greater<double>> free;
  for (size_t i = 0; i < jobs; ++i) free.push(0);
  double end = 0, canaryEnd = 0;
  size_t canaries = 0;
  for (double seconds : deviceSeconds) {
    if (seconds <= 0) continue;
    const bool isCanary = canaries < canary;
    double start = free.top();
    free.pop();
    if (!isCanary) start = std::max(start, canaryEnd);
    const double done = start + seconds;
    if (isCanary) {
      ++canaries;
      canaryEnd = std::max(canaryEnd, done);
    }
    free.push(done);
    end = std::max(end, done);
  }
  return end;
}
