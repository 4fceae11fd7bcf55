#include "cli/history_table.h"

#include <cstdio>
#include <string>

#include "report/history.h"
#include "report/json.h"

int PrintHistory(size_t count) {
  std::vector<std::string> lines = ReadHistory(count);
  if (lines.empty()) {
    std::printf("no updates recorded yet (%s)\n", HistoryPath().c_str());
    return 0;
  }
  std::printf("%-20s  %-15s  %-21s  %10s  %-12s  %8s  %s\n", "TIME (UTC)", "END", "DEVICE", "SIZE",
              "SHA-256", "SECONDS", "IMAGE");
  for (const std::string& line : lines) {
    std::string device = JsonField(line, "address") + ":" + JsonField(line, "port");
    std::printf("%-20s  %-15s  %-21s  %10s  %-12.12s  %8s  %s\n", JsonField(line, "time").c_str(),
                JsonField(line, "end").c_str(), device.c_str(), JsonField(line, "size").c_str(),
                JsonField(line, "sha256").c_str(), JsonField(line, "seconds").c_str(),
                JsonField(line, "image").c_str());
  }
  return 0;
}
