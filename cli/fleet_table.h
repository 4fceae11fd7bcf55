#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The fleet's live view on a terminal: a line of counts, then the running
// devices that fit. It is drawn in place over its last drawing, rewriting
// only the lines that changed, and is never taller than the terminal less
// one line nor wider than it less one column, so it never scrolls the
// screen or wraps, however many devices there are.

struct FleetCounts {
  size_t waiting = 0, running = 0, completed = 0, failed = 0;
};

struct RunningDevice {
  std::string device;  // ADDRESS:PORT
  std::string phase;
  int percent = 0;
};

class LiveTable {
 public:
  // The bytes that turn the last drawing into this one, the cursor left at
  // the start of the line below it. `rows` and `columns` are the
  // terminal's size.
  std::string Redraw(const FleetCounts& counts, const std::vector<RunningDevice>& running, int rows,
                     int columns);
  // Something else was written below the drawing: the next one starts
  // afresh there.
  void Forget() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// The fleet's closing table: a row per device in file order. Each column
// is as wide as its widest entry (in a terminal's columns: kana and kanji
// take two), so a long image name never shifts the columns after it; the
// cause comes last.
struct SummaryRow {
  std::string device;  // ADDRESS:PORT
  std::string image;
  std::string end;
  double seconds = 0;
  std::string cause;
};

std::string SummaryTable(const std::vector<SummaryRow>& rows);
