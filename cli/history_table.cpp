#include "cli/history_table.h"

#include <cstdio>
#include <string>

#include "cli/shown_text.h"
#include "report/history.h"
#include "report/json.h"
#include "report/record_json.h"

namespace {

// One row, as printf would lay it out.
template <typename... Args>
std::string Row(const char* format, Args... args) {
  char row[4096];
  std::snprintf(row, sizeof row, format, args...);
  return row;
}

}  // namespace

std::string HistoryTable(const std::vector<UpdateRecord>& records) {
  std::string table = Row("%-20s  %-15s  %-21s  %10s  %-12s  %8s  %s\n", "TIME (UTC)", "END",
                          "DEVICE", "SIZE", "SHA-256", "SECONDS", "IMAGE");
  for (const UpdateRecord& r : records) {
    const std::string device = Shown(r.address) + ":" + Shown(r.port);
    const std::string size = r.size >= 0 ? std::to_string(r.size) : "-";
    const std::string sha = r.sha256.empty() ? "-" : r.sha256.substr(0, 12);
    table += Row("%-20s  %-15s  %-21s  %10s  %-12s  %8.1f  ",
                 (r.endTime.empty() ? r.startTime : r.endTime).c_str(), EndName(r.end),
                 device.c_str(), size.c_str(), sha.c_str(), TotalSeconds(r));
    table += Shown(r.image) + "\n";  // whole, however long
  }
  return table;
}

int PrintHistory(size_t count, bool json) {
  const std::string path = HistoryPath();
  HistoryRead history = ReadHistory(path, count);
  if (!history.error.empty()) {
    std::fprintf(stderr, "kdxupdt-cli: history cannot be read: %s\n", history.error.c_str());
    return 2;
  }
  if (history.unreadable > 0) {
    std::fprintf(stderr, "kdxupdt-cli: %s: %zu lines are not update records; left out\n",
                 path.c_str(), history.unreadable);
  }
  if (json) {
    for (const UpdateRecord& r : history.records) {
      std::printf("%s\n", RecordToJson(r).Write().c_str());
    }
    return 0;
  }
  if (history.records.empty()) {
    std::printf("no updates recorded yet (%s)\n", path.c_str());
    return 0;
  }
  std::fputs(HistoryTable(history.records).c_str(), stdout);
  return 0;
}
