// What the desktop is told of the window's update: the task bar's value is
// one line rising over the whole update, never a bar that fills twice.
#include "app/desktop_activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace {

class RecordingSession final : public platform::desktop::Session {
 public:
  std::vector<std::string> told;
  void Begin(const std::string& reason) override { told.push_back("begin " + reason); }
  void Progress(int percent) override { told.push_back(std::to_string(percent)); }
  void Attention(const std::string&, const std::string&) override {}
  void End(const std::string& summary, const std::string& body) override {
    told.push_back("end " + summary + " " + body);
  }
  bool Running() const override { return true; }
};

// What the window's history is handed after the desktop was told.
class RecordingHistory final : public UpdateObserver {
 public:
  std::vector<std::string> told;
  void Started(const UpdateRecord& r) override { told.push_back("started " + r.address); }
  void Progress(UpdatePhase, int percent) override {
    told.push_back("progress " + std::to_string(percent));
  }
  void Ended(const UpdateRecord& r) override {
    told.push_back(std::string("ended ") + EndName(r.end));
  }
};

TEST(DesktopActivityTest, TheTaskBarRisesOnceOverTheTransferAndTheWritePhase) {
  RecordingSession session;
  platform::desktop::SetCurrent(&session);
  RecordingHistory history;
  DesktopActivity activity(history);
  UpdateRecord record;
  record.address = "192.0.2.10";
  record.port = "55550";
  record.size = 300000;
  activity.Started(record);
  for (int p = 10; p <= 100; p += 10) activity.Progress(UpdatePhase::Transfer, p);
  for (int p = 10; p <= 100; p += 10) activity.Progress(UpdatePhase::Write, p);
  record.end = UpdateEnd::Completed;
  activity.Ended(record);
  platform::desktop::SetCurrent(nullptr);
  // 300000 bytes: 293 sends of 20 ms, 4 status reads of 100 ms and the
  // bar's 10 advances of 100 ms make 7260 ms; the write phase 10 x 1010 ms.
  // So 10 % of the transfer is 726 of 17360 ms (4 %), all of it 41 %, and
  // the write phase adds 1010 ms (5.8 %) a step.
  EXPECT_EQ(session.told,
            (std::vector<std::string>{
                "begin KDXアップデートツール: 192.0.2.10:55550 のバージョンアップ中",
                "4",
                "8",
                "12",
                "16",
                "20",
                "25",
                "29",
                "33",
                "37",
                "41",
                "47",
                "53",
                "59",
                "65",
                "70",
                "76",
                "82",
                "88",
                "94",
                "100",
                "end バージョンアップ 192.0.2.10:55550 のバージョンアップ完了しました"}));
  // The window's history gets all of it too: its started and end lines.
  std::vector<std::string> passed = {"started 192.0.2.10"};
  for (int phase = 0; phase < 2; ++phase) {
    for (int p = 10; p <= 100; p += 10) passed.push_back("progress " + std::to_string(p));
  }
  passed.push_back("ended completed");
  EXPECT_EQ(history.told, passed);
}

TEST(DesktopActivityTest, WholeUpdatePercentStartsAtNothingAndEndsAtAll) {
  struct Case {
    int64_t bytes;
    UpdatePhase phase;
    int percent;
    int expected;
  };
  // An empty image: only the bar's advances (1000 ms) before 10100 ms.
  for (const Case& c :
       {Case{300000, UpdatePhase::Connect, 100, 0}, Case{300000, UpdatePhase::Handshake, 100, 0},
        Case{300000, UpdatePhase::Transfer, 0, 0}, Case{0, UpdatePhase::Transfer, 100, 9},
        Case{0, UpdatePhase::Write, 100, 100}, Case{-1, UpdatePhase::Write, 0, 9},
        Case{1 << 30, UpdatePhase::Write, 100, 100}}) {
    EXPECT_EQ(WholeUpdatePercent(c.bytes, c.phase, c.percent), c.expected)
        << c.bytes << " bytes, " << PhaseName(c.phase) << " " << c.percent;
  }
}

}  // namespace
