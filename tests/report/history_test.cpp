#include "report/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "report/json.h"
#include "report/record_json.h"
#include "support/temp_dir.h"

namespace {

class HistoryTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("kdxupdt/history.jsonl"); }
  std::string Content() const { return dir_.Read("kdxupdt/history.jsonl"); }
  void Lines(const std::string& text) {
    std::filesystem::create_directories(dir_.File("kdxupdt"));
    dir_.Write("kdxupdt/history.jsonl", text);
  }
  static std::string End(const std::string& id, const std::string& address, const char* end) {
    UpdateRecord r;
    r.id = id;
    r.address = address;
    r.port = "4000";
    r.image = "/fw.bin";
    r.end = EndFromName(end);
    return RecordToJson(r).Write() + "\n";
  }
  static std::string Started(const std::string& id, const std::string& address) {
    UpdateRecord r;
    r.id = id;
    r.address = address;
    r.port = "4000";
    r.image = "/fw.bin";
    return StartedToJson(r).Write() + "\n";
  }
  static std::vector<std::string> Summary(const HistoryRead& read) {
    std::vector<std::string> out;
    for (const UpdateRecord& r : read.records) out.push_back(r.address + " " + EndName(r.end));
    return out;
  }
  TempDir dir_;
};

TEST_F(HistoryTest, LinesAreAppendedWholeAfterABrokenLastLine) {
  EXPECT_EQ(AppendHistoryLine(Path(), "{\"a\":1}"), "");  // folders made as needed
  Lines(Content() + "{\"cut\":");                         // a crash mid-line
  EXPECT_EQ(AppendHistoryLine(Path(), "{\"b\":2}\n"), "");
  EXPECT_EQ(AppendHistoryLine(Path(), "{\"c\":3}"), "");
  EXPECT_EQ(Content(), "{\"a\":1}\n{\"cut\":\n{\"b\":2}\n{\"c\":3}\n");
}

// Each kind of history that cannot be written says why, at once.
TEST_F(HistoryTest, UnwritableHistoriesSayWhy) {
  struct Case {
    const char* name;
    void (*make)(const TempDir&);
    std::string why;  // the end of the cause
  };
  const Case cases[] = {
      {"a file where its folder should be", [](const TempDir& d) { d.Write("kdxupdt", "x"); },
       "kdxupdt: not a folder"},
      {"a folder named history.jsonl",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.File("kdxupdt/history.jsonl"));
       },
       "history.jsonl: not a regular file"},
      {"a FIFO",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.File("kdxupdt"));
         mkfifo(d.File("kdxupdt/history.jsonl").c_str(), 0600);
       },
       "history.jsonl: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    auto start = std::chrono::steady_clock::now();
    std::string why = AppendHistoryLine(dir.File("kdxupdt/history.jsonl"), "{}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_GE(why.size(), c.why.size()) << why;
    EXPECT_EQ(why.substr(why.size() - c.why.size()), c.why);
  }
}

// Writers in many processes at once: every line whole, none lost.
TEST_F(HistoryTest, ConcurrentWritersNeverInterleave) {
  const std::string long_(3000, 'x');
  std::vector<pid_t> children;
  for (int w = 0; w < 8; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 50; ++i) {
        std::string line = "{\"w\":" + std::to_string(w) + ",\"i\":" + std::to_string(i) +
                           ",\"pad\":\"" + long_ + "\"}";
        if (!AppendHistoryLine(Path(), line).empty()) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::istringstream in(Content());
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_TRUE(ParseJson(line).has_value()) << line.substr(0, 60);
  }
  EXPECT_EQ(count, 8 * 50);
}

// A started line pairs with its end line; one without an end is an update
// that was killed.
TEST_F(HistoryTest, StartedAndEndLinesPair) {
  const std::string old =
      R"({"time":"2026-12-01T10:00:00Z","frontend":"cli","address":"192.0.2.1","port":4000,)"
      R"("image":"/fw.bin","size":1,"sha256":"ab","end":"completed","seconds":1.0})"
      "\n";
  Lines(old + Started("a", "192.0.2.2") + Started("b", "192.0.2.3") +
        End("b", "192.0.2.3", "aborted") + "not json\n" + End("c", "192.0.2.4", "declined") +
        Started("d", "192.0.2.5") + End("a", "192.0.2.2", "completed"));
  HistoryRead all = ReadHistory(Path(), 0);
  EXPECT_EQ(Summary(all), (std::vector<std::string>{"192.0.2.1 completed", "192.0.2.3 aborted",
                                                    "192.0.2.4 declined", "192.0.2.5 interrupted",
                                                    "192.0.2.2 completed"}));
  EXPECT_EQ(all.unreadable, 1u);
  EXPECT_EQ(all.records[3].cause, "no end was recorded: the process was killed, or it still runs");
  EXPECT_EQ(Summary(ReadHistory(Path(), 2)),
            (std::vector<std::string>{"192.0.2.5 interrupted", "192.0.2.2 completed"}));
}

// Only the end of a large history is read: a gigabyte hole of zero bytes
// (no line ends) before the last lines is never reached.
TEST_F(HistoryTest, TheLastFewAreReadFromTheEnd) {
  std::filesystem::create_directories(dir_.File("kdxupdt"));
  {
    int fd = open(Path().c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
  }
  std::string tail = "\n";
  for (int i = 0; i < 3000; ++i)
    tail += End(std::to_string(i), "192.0.2." + std::to_string(i % 250), "completed");
  ASSERT_EQ(AppendHistoryLine(Path(), tail), "");
  HistoryRead last = ReadHistory(Path(), 5);
  EXPECT_EQ(last.unreadable, 0u);
  EXPECT_EQ(Summary(last),
            (std::vector<std::string>{"192.0.2.245 completed", "192.0.2.246 completed",
                                      "192.0.2.247 completed", "192.0.2.248 completed",
                                      "192.0.2.249 completed"}));
  EXPECT_EQ(ReadHistory(Path(), 2999).records.size(), 2999u);
  EXPECT_EQ(ReadHistory(Path(), 2999).unreadable, 0u);
}

}  // namespace
