#include "cli/fleet_plan.h"

#include <gtest/gtest.h>

namespace {

// Each figure worked out by hand from the protocol's pauses: 300 ms before
// the handshake, 1900 ms of handshake with one mode switch (two commands
// on each link at 300 ms, 500 ms for the restart, 200 ms after it), the
// transfer, 10,100 ms of write phase.
TEST(FleetPlanTest, OneUpdateIsThePausesOfTheProtocol) {
  struct Case {
    int64_t bytes;
    double seconds;
  };
  const Case cases[] = {
      // Nothing to send: 50 ms, one advance (100 ms), 100 ms, the final read.
      {0, 12.300 + 0.250},
      // One short chunk: one advance, 50 ms, 100 ms.
      {1000, 12.300 + 0.250},
      // One full chunk: an advance and 20 ms; the empty pass advances by
      // the rule and again as empty: 100+20 + 100+50+100+100.
      {1024, 12.300 + 0.470},
      // 1 MiB: the published figure, 23,130 ms of pauses.
      {1'048'576, 12.300 + 23.130},
      // 70,000 bytes: 68 full chunks (1360), one status read (100), nine
      // advances (900), 50 + 100.
      {70'000, 12.300 + 2.510},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_NEAR(PlannedUpdateSeconds(c.bytes), c.seconds, 1e-9);
  }
}

TEST(FleetPlanTest, TheFleetRunsInFileOrderAtMostJobsAtOnce) {
  struct Case {
    std::vector<double> devices;
    size_t jobs, canary;
    double seconds;
  };
  const Case cases[] = {
      {{10, 10, 10, 10}, 2, 0, 20},
      {{10, 10, 10, 10}, 4, 0, 10},
      {{10, 10, 10, 10}, 100, 0, 10},
      {{10, 10, 10, 10}, 1, 0, 40},
      // A long one first: the others share the second place.
      {{30, 10, 10, 10}, 2, 0, 30},
      // The canary ends before the rest start.
      {{10, 10, 10, 10}, 4, 1, 20},
      {{10, 5, 10, 10}, 4, 2, 20},
      // Skipped devices (0 s) take no place and are no canary.
      {{0, 10, 0, 10, 10}, 2, 1, 20},
      {{}, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.devices.size() << " devices, " << c.jobs << " at once, canary " << c.canary);
    EXPECT_DOUBLE_EQ(PlannedFleetSeconds(c.devices, c.jobs, c.canary), c.seconds);
  }
}

}  // namespace
