#include "cli/history_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Pad(size_t n) {
  return std::string(n, ' ');
}

// Records made by hand and their rows counted out by hand: the time it
// ended (the start when it has no end), each column's width, the digest's
// first 12 digits, the seconds of all three phases, a control byte shown.
TEST(HistoryTableTest, EachRecordIsOneRowOfItsFields) {
  UpdateRecord done;
  done.startTime = "2026-12-01T10:00:00Z";
  done.endTime = "2026-12-01T10:00:12Z";
  done.end = UpdateEnd::Completed;
  done.address = "192.0.2.10";
  done.port = "4000";
  done.size = 70000;
  done.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  done.connectSeconds = 1.0;
  done.transferSeconds = 2.0;
  done.writeSeconds = 10.5;
  done.image = "/srv/fw/kdx-1.2.bin";
  UpdateRecord cut;
  cut.startTime = "2026-12-02T08:30:00Z";
  cut.end = UpdateEnd::Interrupted;
  cut.address = "192.0.2.11";
  cut.port = "4001";
  cut.image = "fw\n.bin";

  const std::string expected = "TIME (UTC)" + Pad(10) + "  END" + Pad(12) + "  DEVICE" + Pad(15) +
                               "  " + Pad(6) + "SIZE  SHA-256" + Pad(5) + "   SECONDS  IMAGE\n" +
                               "2026-12-01T10:00:12Z  completed" + Pad(6) + "  192.0.2.10:4000" +
                               Pad(6) + "  " + Pad(5) + "70000  0123456789ab  " + Pad(4) +
                               "13.5  /srv/fw/kdx-1.2.bin\n" + "2026-12-02T08:30:00Z  interrupted" +
                               Pad(4) + "  192.0.2.11:4001" + Pad(6) + "  " + Pad(9) + "-  -" +
                               Pad(11) + "  " + Pad(5) + "0.0  fw\\x0a.bin\n";
  EXPECT_EQ(HistoryTable({done, cut}), expected);
}

}  // namespace
