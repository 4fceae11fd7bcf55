#include "cli/fleet_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cli/shown_text.h"

namespace {

std::string Row(const RunningDevice& d) {
  char line[128];
  std::snprintf(line, sizeof line, "%-21s %-9s %3d%%", d.device.c_str(), d.phase.c_str(),
                d.percent);
  return line;
}

// Whether a character takes two columns on a terminal: the East Asian
// wide and full-width blocks (kana and kanji in an image's name).
bool Wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns UTF-8 text takes on a terminal, whatever the locale; a byte
// that starts no character counts as one column.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    size_t n = 1;
    while (n < length && i + n < text.size() &&
           (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
      ++n;
    }
    columns += n == length && Wide(c) ? 2 : 1;
    i += n;
  }
  return columns;
}

std::string PadRight(const std::string& text, size_t width) {
  const size_t n = Columns(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  const size_t n = Columns(text);
  return n >= width ? text : std::string(width - n, ' ') + text;
}

}  // namespace

std::string SummaryTable(const std::vector<SummaryRow>& rows) {
  std::vector<std::string> seconds;
  size_t device = 6, image = 5, end = 3, time = 7;  // the headings' own widths
  for (const SummaryRow& r : rows) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", r.seconds);
    seconds.emplace_back(text);
    device = std::max(device, Columns(r.device));
    image = std::max(image, Columns(Shown(r.image)));
    end = std::max(end, Columns(r.end));
    time = std::max(time, seconds.back().size());
  }
  auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, const std::string& e) {
    std::string out = PadRight(a, device) + "  " + PadRight(b, image) + "  " + PadRight(c, end) +
                      "  " + PadLeft(d, time);
    if (!e.empty()) out += "  " + e;
    return out + "\n";
  };
  std::string table = line("DEVICE", "IMAGE", "END", "SECONDS", "CAUSE");
  for (size_t i = 0; i < rows.size(); ++i) {
    table += line(rows[i].device, Shown(rows[i].image), rows[i].end, seconds[i], rows[i].cause);
  }
  return table;
}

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
