#include "report/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>

#include "platform/profile/profile.h"
#include "report/json.h"
#include "report/sha256.h"

const char* EndName(UpdateEnd end) {
  switch (end) {
    case UpdateEnd::Completed:
      return "completed";
    case UpdateEnd::Declined:
      return "declined";
    case UpdateEnd::NoConnection:
      return "no connection";
    case UpdateEnd::TransferFailed:
      return "transfer failed";
    case UpdateEnd::Aborted:
      return "aborted";
    case UpdateEnd::None:
    case UpdateEnd::BadInput:
      break;
  }
  return "bad input";
}

std::string HistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir = state != nullptr && state[0] == '/'
                        ? std::string(state)
                        : platform::profile::HomeDirectory() + "/.local/state";
  return dir + "/kdxupdt/history.jsonl";
}

namespace {

bool MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool RecordInHistory(const CUpdateDlg& dlg, const char* frontEnd, const std::string& sha256) {
  const UpdateReport& r = dlg.lastReport();
  const ToolState& s = dlg.state();
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                r.connectSeconds + r.transferSeconds + r.writeSeconds);
  std::string line =
      std::string("{\"time\":\"") + when + "\",\"frontend\":" + JsonString(frontEnd) +
      ",\"address\":" + JsonString(s.host) + ",\"port\":" + std::to_string(std::atoi(s.port)) +
      ",\"image\":" + JsonString(s.imagePath) + ",\"size\":" + std::to_string(r.imageSize) +
      ",\"sha256\":" + JsonString(sha256.empty() ? FileSha256(s.imagePath) : sha256) +
      ",\"end\":" + JsonString(EndName(r.end)) + ",\"seconds\":" + seconds + "}\n";
  std::string path = HistoryPath();
  if (!MakeParents(path)) return false;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t written = write(fd, line.data(), line.size());
  close(fd);
  return written == static_cast<ssize_t>(line.size());
}

std::vector<std::string> ReadHistory(size_t count) {
  std::ifstream in(HistoryPath());
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    last.push_back(line);
    if (count > 0 && last.size() > count) last.pop_front();
  }
  return {last.begin(), last.end()};
}
