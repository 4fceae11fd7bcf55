#include "cli/fleet_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen.h"

namespace {

std::vector<RunningDevice> Devices(size_t n, int percent = 0) {
  std::vector<RunningDevice> d;
  for (size_t i = 0; i < n; ++i) {
    d.push_back({"192.0.2." + std::to_string(10 + i) + ":4000", "transfer", percent});
  }
  return d;
}

TEST(LiveTableTest, FewDevicesAreAllShownBelowTheCounts) {
  LiveTable table;
  Screen screen(10, 80);
  screen.Write(table.Redraw({5, 2, 1, 0}, Devices(2, 40), 10, 80));
  EXPECT_EQ(screen.text[0], "5 waiting, 2 running, 1 completed, 0 failed");
  EXPECT_EQ(screen.text[1], "192.0.2.10:4000       transfer   40%");
  EXPECT_EQ(screen.text[2], "192.0.2.11:4000       transfer   40%");
  EXPECT_EQ(screen.row, 3);
  // One ended: the drawing shrinks in place, nothing of the old one is left.
  screen.Write(table.Redraw({5, 1, 1, 1}, Devices(1, 50), 10, 80));
  EXPECT_EQ(screen.text[0], "5 waiting, 1 running, 1 completed, 1 failed");
  EXPECT_EQ(screen.text[1], "192.0.2.10:4000       transfer   50%");
  EXPECT_EQ(screen.text[2], "");
  EXPECT_EQ(screen.row, 2);
  EXPECT_EQ(screen.scrolls, 0);
}

// More running devices than rows: the counts, the devices that fit, and a
// line for the rest; never a scroll, never a wrap, however often redrawn.
TEST(LiveTableTest, ManyDevicesStayWithinTheScreen) {
  struct Case {
    int rows, columns;
    size_t running;
  };
  for (Case c : {Case{50, 80, 200}, Case{50, 80, 48}, Case{50, 80, 49}, Case{3, 80, 1000},
                 Case{2, 20, 5}, Case{1, 10, 5}}) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " " +
                 std::to_string(c.running));
    LiveTable table;
    Screen screen(c.rows, c.columns);
    for (int percent = 0; percent <= 100; percent += 10) {
      screen.Write(table.Redraw({1000 - c.running, c.running, 0, 0}, Devices(c.running, percent),
                                c.rows, c.columns));
    }
    EXPECT_EQ(screen.scrolls, 0);
    const int height = screen.row;
    EXPECT_LE(height, c.rows - 1);
    if (c.rows < 4 || c.columns < 40) continue;
    EXPECT_EQ(screen.text[0], std::to_string(1000 - c.running) + " waiting, " +
                                  std::to_string(c.running) + " running, 0 completed, 0 failed");
    EXPECT_EQ(screen.text[1], "192.0.2.10:4000       transfer  100%");
    if (c.running + 1 <= static_cast<size_t>(c.rows - 1)) {
      EXPECT_EQ(height, static_cast<int>(c.running) + 1);
    } else {
      EXPECT_EQ(height, c.rows - 1);
      EXPECT_EQ(screen.text[height - 1],
                "... and " + std::to_string(c.running - (c.rows - 3)) + " more running");
    }
  }
}

// Only what changed is written again.
TEST(LiveTableTest, UnchangedLinesAreNotWrittenAgain) {
  LiveTable table;
  table.Redraw({0, 3, 0, 0}, Devices(3, 10), 24, 80);
  std::vector<RunningDevice> d = Devices(3, 10);
  d[1].percent = 20;
  EXPECT_EQ(table.Redraw({0, 3, 0, 0}, d, 24, 80),
            "\r\033[4A\n\n192.0.2.11:4000       transfer   20%\033[K\n\n");
  EXPECT_EQ(table.Redraw({0, 3, 0, 0}, d, 24, 80), "\r\033[4A\n\n\n\n");
  // After something else was written, the next drawing starts afresh.
  table.Forget();
  EXPECT_EQ(table.Redraw({0, 0, 3, 0}, {}, 24, 80),
            "0 waiting, 0 running, 3 completed, 0 failed\033[K\n");
}

}  // namespace

namespace {

TEST(SummaryTableTest, ColumnsAreAsWideAsTheirLongestEntry) {
  const std::string longName = "/tmp/kdxupdt-sandbox.AbC123/sample.bin";  // 38 characters
  const std::string table =
      SummaryTable({{"192.0.2.10:55550", longName, "completed", 19.84, ""},
                    {"192.0.2.100:4000", "fw.bin", "aborted", 3.0, "the device aborted"},
                    {"192.0.2.11:1", "ファーム.bin", "no connection", 120.04, "no answer"}});
  const std::string expected =
      "DEVICE            IMAGE                                   END            SECONDS  CAUSE\n"
      "192.0.2.10:55550  /tmp/kdxupdt-sandbox.AbC123/sample.bin  completed         19.8\n"
      "192.0.2.100:4000  fw.bin                                  aborted            3.0  the "
      "device aborted\n"
      "192.0.2.11:1      ファーム.bin                            no connection    120.0  no "
      "answer\n";
  EXPECT_EQ(table, expected);
}

// A tab in an image's name (the fleet file allows it) is shown escaped: it
// would otherwise move the columns after it on a terminal.
TEST(SummaryTableTest, AControlByteInAnImageNameIsShownEscaped) {
  EXPECT_EQ(SummaryTable({{"a:1", "f\tw.bin", "completed", 1.0, ""}}),
            "DEVICE  IMAGE       END        SECONDS  CAUSE\n"
            "a:1     f\\x09w.bin  completed      1.0\n");
}

TEST(SummaryTableTest, ShortEntriesKeepTheHeadingsWidths) {
  EXPECT_EQ(SummaryTable({{"a:1", "b", "c", 1.0, "d"}}),
            "DEVICE  IMAGE  END  SECONDS  CAUSE\n"
            "a:1     b      c        1.0  d\n");
}

}  // namespace
