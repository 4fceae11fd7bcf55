#include "cli/done_devices.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace {

// A history written by hand: each update's started and end lines.
std::string Update(const std::string& id, const std::string& address, int port,
                   const std::string& sha, const std::string& end, const std::string& time,
                   const std::string& cause = "null") {
  const std::string common = "\"format\":1,\"id\":\"" + id +
                             "\",\"frontend\":\"cli\",\"address\":\"" + address +
                             "\",\"port\":" + std::to_string(port) +
                             ",\"image\":\"/d/fw.bin\",\"size\":10,\"sha256\":\"" + sha + "\"";
  return "{" + common + ",\"startTime\":\"" + time + "\",\"event\":\"started\"}\n{" + common +
         ",\"startTime\":\"" + time + "\",\"endTime\":\"" + time + "\",\"end\":\"" + end +
         "\",\"step\":null,\"cause\":" + cause + "}\n";
}

// The same lines, part of a named run.
std::string InRun(std::string lines, const std::string& run) {
  const std::string at = "\"frontend\":\"cli\",";
  for (size_t i = lines.find(at); i != std::string::npos; i = lines.find(at, i + 1)) {
    lines.insert(i + at.size(), "\"run\":\"" + run + "\",");
  }
  return lines;
}

TEST(DoneDevicesTest, TheLatestUpdateThatReachedTheDeviceDecides) {
  TempDir dir;
  const std::string a(64, 'a'), b(64, 'b');
  dir.Write("history.jsonl",
            Update("1", "192.0.2.10", 4000, a, "completed", "2026-12-01T10:00:00Z") +
                Update("2", "192.0.2.10", 4000, a, "aborted", "2026-12-01T11:00:00Z") +
                Update("3", "192.0.2.11", 4000, a, "completed", "2026-12-01T12:00:00Z") +
                Update("4", "192.0.2.11", 4000, a, "declined", "2026-12-01T13:00:00Z") +
                Update("5", "192.0.2.12", 4000, a, "completed", "2026-12-01T14:00:00Z") +
                InRun(Update("6", "192.0.2.12", 4000, b, "completed", "2026-12-01T15:00:00Z"),
                      "20261201T145900Z") +
                Update("7", "192.0.2.13", 4001, a, "completed", "2026-12-01T16:00:00Z") +
                // Each end after a completed update that may have changed
                // what the device holds undoes it; one that never reached
                // the device (busy, declined) does not.
                Update("8", "192.0.2.15", 4000, a, "completed", "2026-12-02T10:00:00Z") +
                Update("9", "192.0.2.15", 4000, a, "interrupted", "2026-12-02T11:00:00Z") +
                Update("10", "192.0.2.16", 4000, a, "completed", "2026-12-02T10:00:00Z") +
                Update("11", "192.0.2.16", 4000, a, "failed", "2026-12-02T11:00:00Z") +
                Update("12", "192.0.2.17", 4000, a, "completed", "2026-12-02T10:00:00Z") +
                Update("13", "192.0.2.17", 4000, a, "no connection", "2026-12-02T11:00:00Z",
                       "\"no answer within 30 s\"") +
                Update("14", "192.0.2.18", 4000, a, "completed", "2026-12-02T10:00:00Z") +
                Update("15", "192.0.2.18", 4000, a, "no connection", "2026-12-02T11:00:00Z",
                       "\"device busy: another update of 192.0.2.18:4000 is running\""));
  std::set<DoneDevices::Key> devices;
  for (const char* address : {"192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14",
                              "192.0.2.15", "192.0.2.16", "192.0.2.17", "192.0.2.18"}) {
    for (const char* port : {"4000", "4001"}) devices.insert(DoneDevices::KeyOf(address, port));
  }
  DoneDevices done = DoneDevices::Read(dir.File("history.jsonl"), devices);
  EXPECT_EQ(done.error(), "");
  struct Case {
    std::string address, port, sha;
    bool done;
  };
  const Case cases[] = {
      {"192.0.2.10", "4000", a, false},  // completed, then aborted
      {"192.0.2.11", "4000", a, true},   // a declined update never touched it
      {"192.0.2.11", "04000", a, true},  // the same port
      {"192.0.2.11", "4001", a, false},  // another port, another device
      {"192.0.2.12", "4000", a, false},  // since given another image
      {"192.0.2.12", "4000", b, true},   {"192.0.2.13", "4000", a, false},
      {"192.0.2.14", "4000", a, false},  // never updated
      {"192.0.2.15", "4000", a, false},  // completed, then interrupted mid-write
      {"192.0.2.16", "4000", a, false},  // completed, then failed
      {"192.0.2.17", "4000", a, false},  // completed, then lost mid-update
      {"192.0.2.18", "4000", a, true},   // completed, then found busy: untouched
      {"192.0.2.11", "4000", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + ":" + c.port + " " + c.sha.substr(0, 1));
    const UpdateRecord* r = done.Done(c.address, c.port, c.sha);
    EXPECT_EQ(r != nullptr, c.done);
    if (r != nullptr) {
      UpdateRecord skipped = SkippedRecord(c.address, c.port, "/d/fw.bin", *r);
      EXPECT_EQ(skipped.end, UpdateEnd::Skipped);
      // Which run did it, where the update was part of one.
      EXPECT_EQ(skipped.cause, c.sha == b
                                   ? "already updated with this image (2026-12-01T15:00:00Z, run "
                                     "20261201T145900Z)"
                                   : "already updated with this image (" + r->endTime + ")");
    }
  }
  // No history yet: nothing is done, and that is no error.
  DoneDevices none = DoneDevices::Read(dir.File("none.jsonl"), devices);
  EXPECT_EQ(none.error(), "");
  EXPECT_EQ(none.Done("192.0.2.11", "4000", a), nullptr);
}

// Lines of other devices are passed over without being parsed; a line that
// names its device in another way (an escape in its address, a port with a
// sign) is parsed, and still decides.
TEST(DoneDevicesTest, OnlyTheRunsDevicesAreReadHoweverTheirLinesAreWritten) {
  TempDir dir;
  const std::string a(64, 'a');
  std::string history = Update("1", "192.0.2.10", 4000, a, "completed", "2026-12-01T10:00:00Z") +
                        Update("2", "192.0.2.11", 4000, a, "completed", "2026-12-01T10:00:00Z");
  for (int i = 0; i < 1000; ++i) {
    history += Update("o" + std::to_string(i), "192.0.2.12", 4000 + i % 7, a, "aborted",
                      "2026-12-01T11:00:00Z");
  }
  // The latest of 192.0.2.10, aborted, its address written with an escape.
  std::string escaped = Update("3", "192.0.2.1\\u0030", 4000, a, "aborted", "2026-12-01T12:00:00Z");
  history += escaped;
  dir.Write("history.jsonl", history);
  const std::set<DoneDevices::Key> devices = {DoneDevices::KeyOf("192.0.2.10", "4000"),
                                              DoneDevices::KeyOf("192.0.2.11", "4000")};
  DoneDevices done = DoneDevices::Read(dir.File("history.jsonl"), devices);
  EXPECT_EQ(done.error(), "");
  EXPECT_EQ(done.Done("192.0.2.10", "4000", a), nullptr);
  EXPECT_NE(done.Done("192.0.2.11", "4000", a), nullptr);
  EXPECT_EQ(done.Done("192.0.2.12", "4000", a), nullptr);  // not asked for
}

}  // namespace
