#include "cli/fleet_table.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Row(const RunningDevice& d) {
  char line[128];
  std::snprintf(line, sizeof line, "%-21s %-9s %3d%%", d.device.c_str(), d.phase.c_str(),
                d.percent);
  return line;
}

}  // namespace

std::string LiveTable::Redraw(const FleetCounts& counts, const std::vector<RunningDevice>& running,
                              int rows, int columns) {
  // A terminal that gives no size is taken as the classic 24 x 80.
  if (rows <= 0) rows = 24;
  if (columns <= 0) columns = 80;
  if (rows == 1) return {};  // no line to draw on without scrolling
  const size_t height = static_cast<size_t>(rows - 1);
  const size_t width = static_cast<size_t>(std::max(columns - 1, 1));

  std::vector<std::string> lines;
  char head[160];
  std::snprintf(head, sizeof head, "%zu waiting, %zu running, %zu completed, %zu failed",
                counts.waiting, counts.running, counts.completed, counts.failed);
  lines.emplace_back(head);
  const size_t room = height - 1;
  if (running.size() <= room) {
    for (const RunningDevice& d : running) lines.push_back(Row(d));
  } else if (room > 0) {
    for (size_t i = 0; i + 1 < room; ++i) lines.push_back(Row(running[i]));
    lines.push_back("... and " + std::to_string(running.size() - (room - 1)) + " more running");
  }
  for (std::string& line : lines) {
    if (line.size() > width) line.resize(width);
  }

  std::string out;
  if (!lines_.empty()) out += "\r\033[" + std::to_string(lines_.size()) + "A";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i < lines_.size() && lines_[i] == lines[i]) {
      out += '\n';  // unchanged: only step over it
    } else {
      out += lines[i] + "\033[K\n";
    }
  }
  if (lines.size() < lines_.size()) out += "\033[J";  // the old drawing's rest
  lines_ = std::move(lines);
  return out;
}
