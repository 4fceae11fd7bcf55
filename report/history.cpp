#include "report/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "platform/profile/profile.h"
#include "report/json.h"
#include "report/record_json.h"

std::string HistoryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir = state != nullptr && state[0] == '/'
                        ? std::string(state)
                        : platform::profile::HomeDirectory() + "/.local/state";
  return HistoryPathIn(dir);
}

std::string HistoryPathIn(const std::string& stateHome) {
  return stateHome + "/kdxupdt/history.jsonl";
}

namespace {

std::string Why(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return Why(dir);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return Why(dir);
    if (!S_ISDIR(st.st_mode)) return dir + ": not a folder";
  }
  return {};
}

// Unique enough to pair one update's two lines: the time and the process.
std::string NewId() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return std::to_string(ns) + "-" + std::to_string(getpid());
}

}  // namespace

std::string AppendHistoryLine(const std::string& path, std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  if (std::string why = MakeParents(path); !why.empty()) return why;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path + ": not a regular file";
  // Non-blocking: a FIFO put there meanwhile is refused, never waited on.
  int fd =
      open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return Why(path);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return Why(path);
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
  if (flock(fd, LOCK_EX) != 0) return Why(path);
  if (fstat(fd, &st) != 0) return Why(path);
  const off_t before = st.st_size;
  if (before > 0) {
    char last = '\n';
    if (pread(fd, &last, 1, before - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = Why(path);
      // No half line is left behind for the next writer to glue onto.
      [[maybe_unused]] int rc = ftruncate(fd, before);
      return why;
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string HistoryWriter::Started(const UpdateRecord& record) {
  id_ = NewId();
  UpdateRecord r = record;
  r.id = id_;
  return AppendHistoryLine(HistoryPath(), StartedToJson(r).Write());
}

std::string HistoryWriter::Ended(const UpdateRecord& record) {
  if (id_.empty()) id_ = NewId();  // it never started (declined)
  UpdateRecord r = record;
  r.id = id_;
  return AppendHistoryLine(HistoryPath(), RecordToJson(r).Write());
}

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kLongestLine = 1024 * 1024;

// Takes lines from the last to the first and pairs them: each update's
// record, newest first, to `each` (false: enough). Only records `wanted`
// lets through are paired, so what is kept follows them, not the file.
class Pairing {
 public:
  Pairing(const std::function<bool(std::string_view)>& lineWanted,
          const std::function<bool(const UpdateRecord&)>& wanted,
          const std::function<bool(UpdateRecord&)>& each)
      : lineWanted_(lineWanted), wanted_(wanted), each_(each) {}
  bool done() const { return done_; }

  void Line(const std::string& line, size_t& unreadable) {
    if (line.empty() || done_) return;
    if (lineWanted_ && !lineWanted_(line)) return;
    std::optional<Json> json = ParseJson(line);
    std::optional<UpdateRecord> record;
    if (json) record = RecordFromJson(*json);
    if (!record) {
      ++unreadable;
      return;
    }
    if (wanted_ && !wanted_(*record)) return;
    const Json* kind = json->Find("record");
    if (kind != nullptr && kind->isString() && kind->text() == "started") {
      if (record->id.empty() || ended_.erase(record->id) != 0) return;
      record->end = UpdateEnd::Interrupted;
      record->step = "unknown";
      record->cause = "no end was recorded: the process was killed, or it still runs";
    } else if (!record->id.empty()) {
      ended_.insert(record->id);  // its started line, further back, is paired
    }
    done_ = !each_(*record);
  }

 private:
  const std::function<bool(std::string_view)>& lineWanted_;
  const std::function<bool(const UpdateRecord&)>& wanted_;
  const std::function<bool(UpdateRecord&)>& each_;
  std::set<std::string> ended_;
  bool done_ = false;
};

// The history's lines from its end back to the byte `from`, to `pairing`.
HistoryRead ReadBackward(const std::string& path, size_t from, Pairing& pairing) {
  HistoryRead result;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) result.error = Why(path);
    return result;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    result.error = Why(path);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = path + ": not a regular file";
    return result;
  }
  result.size = static_cast<size_t>(st.st_size);
  // A file shorter than before was replaced: all of it is new.
  const off_t start = static_cast<off_t>(from) <= st.st_size ? static_cast<off_t>(from) : 0;
  off_t at = st.st_size;
  std::string carry;  // the start of a line whose beginning is further back
  std::string block;
  while (at > start && !pairing.done()) {
    size_t size = static_cast<size_t>(std::min<off_t>(at - start, kBlock));
    at -= static_cast<off_t>(size);
    block.resize(size);
    ssize_t n = pread(fd, block.data(), size, at);
    if (n != static_cast<ssize_t>(size)) {
      result.error = Why(path);
      break;
    }
    std::string text = block + carry;
    size_t end = text.size();
    // Every line after the first newline is whole; the part before it may
    // go on further back, unless this is the file's start.
    for (size_t nl = text.rfind('\n', end == 0 ? 0 : end - 1);; nl = text.rfind('\n', nl - 1)) {
      if (nl == std::string::npos) break;
      pairing.Line(text.substr(nl + 1, end - nl - 1), result.unreadable);
      end = nl;
      if (nl == 0) break;
    }
    carry = text.substr(0, end);
    if (carry.size() > kLongestLine) {
      ++result.unreadable;
      carry.clear();
    }
  }
  if (at == start && !carry.empty()) pairing.Line(carry, result.unreadable);
  return result;
}

}  // namespace

HistoryRead ReadHistory(const std::string& path, size_t count, size_t from) {
  std::vector<UpdateRecord> records;  // newest first
  const std::function<bool(std::string_view)> everyLine;
  const std::function<bool(const UpdateRecord&)> all;
  const std::function<bool(UpdateRecord&)> keep = [&](UpdateRecord& r) {
    records.push_back(std::move(r));
    return count == 0 || records.size() < count;
  };
  Pairing pairing(everyLine, all, keep);
  HistoryRead result = ReadBackward(path, from, pairing);
  std::reverse(records.begin(), records.end());
  result.records = std::move(records);
  return result;
}

HistoryRead ScanHistory(const std::string& path, size_t from,
                        const std::function<bool(std::string_view)>& lineWanted,
                        const std::function<bool(const UpdateRecord&)>& wanted,
                        const std::function<bool(UpdateRecord&)>& each) {
  Pairing pairing(lineWanted, wanted, each);
  return ReadBackward(path, from, pairing);
}
