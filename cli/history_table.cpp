#include "cli/history_table.h"

#include <cstdio>
#include <string>

#include "report/history.h"

namespace {

// The value of a key in one of our own history lines (flat JSON, keys
// unique, strings escaped by JsonString).
std::string Field(const std::string& line, const std::string& key) {
  std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
  std::string value;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return value;
}

}  // namespace

int PrintHistory(size_t count) {
  std::vector<std::string> lines = ReadHistory(count);
  if (lines.empty()) {
    std::printf("no updates recorded yet (%s)\n", HistoryPath().c_str());
    return 0;
  }
  std::printf("%-20s  %-15s  %-21s  %10s  %-12s  %8s  %s\n", "TIME (UTC)", "END", "DEVICE", "SIZE",
              "SHA-256", "SECONDS", "IMAGE");
  for (const std::string& line : lines) {
    std::string device = Field(line, "address") + ":" + Field(line, "port");
    std::printf("%-20s  %-15s  %-21s  %10s  %-12.12s  %8s  %s\n", Field(line, "time").c_str(),
                Field(line, "end").c_str(), device.c_str(), Field(line, "size").c_str(),
                Field(line, "sha256").c_str(), Field(line, "seconds").c_str(),
                Field(line, "image").c_str());
  }
  return 0;
}
