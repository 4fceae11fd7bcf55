#include "cli/fleet_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A device's event lines, written by hand as its process writes them,
// fed in pieces of every size: what the fleet shows and says.
TEST(FleetEventsTest, LinesInAnyPiecesGiveThePhaseTheSayingsAndTheRecord) {
  const std::string stream =
      "{\"format\":1,\"event\":\"phase\",\"phase\":\"connect\"}\n"
      "{\"format\":1,\"event\":\"busy\",\"pid\":4242,\"seconds\":30}\n"
      "not json at all\n"
      "[1,2]\n"
      "{\"format\":1,\"phase\":\"transfer\"}\n"
      "{\"format\":1,\"event\":\"retry\",\"step\":\"connect\",\"cause\":\"no answer\","
      "\"retry\":1,\"retries\":3,\"seconds\":2}\n"
      "{\"format\":1,\"event\":\"phase\",\"phase\":\"transfer\"}\n"
      "{\"format\":1,\"event\":\"progress\",\"phase\":\"transfer\",\"percent\":40}\n"
      "{\"format\":1,\"event\":\"end\",\"address\":\"192.0.2.10\",\"end\":\"completed\"}\n"
      "{\"format\":1,\"event\":\"progress\",\"percent\":7";  // not yet whole
  const std::vector<std::string> expected = {
      "kdxupdt-cli: 192.0.2.10:4000: another update of this device is running (pid 4242); "
      "waiting up to 30 s",
      "kdxupdt-cli: 192.0.2.10:4000: connect: no answer; retry 1 of 3 in 2 s"};
  for (size_t piece : {1u, 2u, 7u, 64u, 10000u}) {
    SCOPED_TRACE(piece);
    DeviceEvents d;
    std::vector<std::string> said;
    for (size_t at = 0; at < stream.size(); at += piece) {
      for (std::string& line : ReadEvents(d, stream.substr(at, piece), "192.0.2.10:4000")) {
        said.push_back(line);
      }
    }
    EXPECT_EQ(said, expected);
    EXPECT_EQ(d.phase, "transfer");
    EXPECT_EQ(d.percent, 40);  // the unfinished line is not taken
    ASSERT_TRUE(d.end.has_value());
    EXPECT_EQ(d.end->Write(), "{\"format\":1,\"address\":\"192.0.2.10\",\"end\":\"completed\"}");
    EXPECT_EQ(d.partial, "{\"format\":1,\"event\":\"progress\",\"percent\":7");
  }
}

TEST(FleetEventsTest, ABusyLineWithoutItsHolderOrWaitSaysSo) {
  DeviceEvents d;
  EXPECT_EQ(ReadEvents(d, "{\"event\":\"busy\"}\n", "192.0.2.11:1"),
            std::vector<std::string>{"kdxupdt-cli: 192.0.2.11:1: another update of this device "
                                     "is running; waiting up to 0 s"});
  EXPECT_EQ(d.phase, "busy");
  // A new phase resets the percentage.
  ReadEvents(d,
             "{\"event\":\"progress\",\"percent\":99}\n{\"event\":\"phase\",\"phase\":\"write\"}\n",
             "x");
  EXPECT_EQ(d.phase, "write");
  EXPECT_EQ(d.percent, 0);
}

}  // namespace
