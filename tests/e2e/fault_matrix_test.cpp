// Every protocol step against every fault the emulator can make, through
// the whole update, in a private network namespace (see in_netns.sh).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>

#include "cli/exit_status.h"
#include "support/devsim_process.h"
#include "support/dialog_fixture.h"
#include "support/fake_net.h"

using Lines = std::vector<std::string>;

namespace {

const char kDone[] = "box \"バージョンアップ完了しました\" \"バージョンアップ\" MB_OK -> IDOK";
const char kRefused[] = "box \"接続拒否されました\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK";
const char kDownloadError[] =
    "box \"ダウンロードエラーが発生しました\" \"バージョンアップ失敗\" MB_OK -> IDOK";
const char kNoSettle[] =
    "box \"モード切り替えが完了しませんでした\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK";

// The protocol's own pauses, really taken, give a device its time to answer;
// the write phase's long ones are skipped.
struct ProtocolPauses final : platform::clock::Clock {
  void Sleep(uint32_t ms) override {
    if (ms < 1000) platform::clock::Real().Sleep(ms);
  }
};

class FaultMatrix : public DialogFixture {
 protected:
  void SetUp() override {
    std::mt19937 random(3);
    image_.resize(150'000);  // two periodic statuses, then the final one
    for (char& c : image_) c = static_cast<char>(random());
    images_.Write("fw.bin", image_);
  }
  // Runs the update against the device; returns the boxes shown.
  Lines Update(const DevsimProcess& device) {
    RecordingWindow& w = Open();
    LinkLimits limits;
    limits.connectMs = 2000;
    limits.sendMs = 2000;
    limits.frameReadMs = 500;   // a stall is noticed quickly
    limits.flashReadMs = 2000;  // and flash work is waited for longer
    dlg_.SetLinkLimits(limits);
    w.Type(IDC_ADDRESS, "192.0.2.10");
    w.Type(IDC_PORT, std::to_string(device.port()));
    w.Type(IDC_FILENAME, images_.File("fw.bin"));
    w.Click(IDC_UPDATE);
    Lines boxes;
    for (const std::string& line : Take()) {
      if (line.rfind("box", 0) == 0) boxes.push_back(line);
    }
    return boxes;
  }
  using RecordingWindow = platform::window::RecordingWindow;
  TempDir images_;
  std::string image_;
};

// Every protocol step against every fault of the emulator, one row each.
// A short or garbled answer that the tool can act on safely still lets the
// device take the whole image; a lost answer never passes for success.
struct FaultRow {
  const char* fault;                   // STEP:KIND for the emulator
  int exit;                            // the command line's exit status for this end
  std::vector<std::string> more = {};  // further emulator options
  bool realPauses = false;             // the tool's pauses give the device its time
  const char* suffix = "";             // tells apart rows of one fault
};

const FaultRow kFaultRows[] = {
    {"connect:close", kNoConnection},
    {"connect:refuse", kNoConnection},
    {"query:close", kNoConnection},
    {"query:reset", kNoConnection},
    {"query:partial", kCompleted},
    {"query:stall", kNoConnection},
    {"query:garbage", kCompleted},
    {"switch:close", kNoConnection},
    {"switch:reset", kNoConnection},
    {"switch:partial", kCompleted},
    {"switch:stall", kNoConnection},
    {"switch:garbage", kNoConnection},
    {"size:close", kNoConnection},
    {"size:reset", kNoConnection},
    {"size:partial", kCompleted},
    {"size:stall", kNoConnection},
    {"size:garbage", kCompleted},
    {"periodic:close", kTransferFailed},
    {"periodic:reset", kTransferFailed},
    {"periodic:partial", kCompleted},
    {"periodic:stall", kTransferFailed},
    {"periodic:garbage", kCompleted},
    {"final:close", kTransferFailed},
    {"final:reset", kTransferFailed},
    {"final:partial", kCompleted},
    {"final:stall", kTransferFailed},
    {"final:garbage", kTransferFailed},
    // Answers later than a frame read waits, within what flash work gets.
    {"query:slow", kNoConnection, {"--slow-ms", "1000"}},
    {"size:slow", kCompleted, {"--slow-ms", "1000"}},
    {"final:slow", kCompleted, {"--slow-ms", "1000"}},
    // One answer too many after the size frame: the periodic statuses
    // must not slip by one, or the last periodic "complete" would pass
    // for the final status and the final error would never be read.
    {"size:extra",
     kTransferFailed,
     {"--periodic-status", "3", "--final-status", "6"},
     true,
     "ThenFinalError"},
    {"size:extra", kCompleted, {}, true, "ThenComplete"},
    {"periodic:extra",
     kTransferFailed,
     {"--periodic-status", "3", "--final-status", "6"},
     true,
     "ThenFinalError"},
};

// "size:extra" -> "SizeExtra", and the row's suffix.
std::string RowName(const ::testing::TestParamInfo<FaultRow>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = info.param.fault; *p != '\0'; ++p) {
    if (*p == ':') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return name + info.param.suffix;
}

class FaultMatrixRow : public FaultMatrix, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultMatrixRow, EndsAsItShould) {
  const FaultRow& row = GetParam();
  std::vector<std::string> args = {"--fault", row.fault, "--stall-seconds", "5"};
  args.insert(args.end(), row.more.begin(), row.more.end());
  DevsimProcess device(args, "192.0.2.10");
  std::optional<platform::clock::ScopedClock> pauses;
  ProtocolPauses protocolPauses;
  if (row.realPauses) pauses.emplace(protocolPauses);
  Lines boxes = Update(device);
  EXPECT_EQ(ExitStatusFor(dlg_.lastUpdateEnd()), row.exit);
  EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);  // the link is closed
  std::string log = device.Log();
  EXPECT_EQ(log.find("beyond the announced length"), std::string::npos) << log;
  ASSERT_FALSE(boxes.empty());
  if (row.exit == kCompleted) {
    EXPECT_EQ(boxes.back(), kDone);
    EXPECT_EQ(device.Image(1), image_) << log;
  } else {
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kDone), 0);
    EXPECT_EQ(boxes.back(), row.exit == kNoConnection ? kRefused : kDownloadError);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixRow, ::testing::ValuesIn(kFaultRows), RowName);

TEST_F(FaultMatrix, DeviceThatKeepsAskingForSwitchesIsSwitchedThreeTimes) {
  DevsimProcess device({"--switch-requests", "100"}, "192.0.2.10");
  Lines boxes = Update(device);
  EXPECT_EQ(boxes.back(), kNoSettle);
  EXPECT_EQ(ExitStatusFor(dlg_.lastUpdateEnd()), kNoConnection);
  // Logged before the emulator answers, so before the tool can go on.
  std::string log = device.Log();
  EXPECT_NE(log.find("conn 3: recv 51 20 53 57 49 54 43 48 Q SWITCH"), std::string::npos) << log;
  EXPECT_NE(log.find("conn 4: send 00 05 00 01"), std::string::npos) << log;
  EXPECT_EQ(log.find("conn 4: recv 51 20 53 57 49 54 43 48 Q SWITCH"), std::string::npos) << log;
  EXPECT_EQ(log.find("conn 5:"), std::string::npos);
}

// A device that restarts after the mode switch drops connection attempts
// for a while; the system's retries (1, 3, 7, 15 s) reach it within the
// 30 s connect limit. Runs with the tool's own limits.
TEST_F(FaultMatrix, DeviceRebootingAfterTheSwitchIsWaitedFor) {
  DevsimProcess device({"--reboot-seconds", "9"}, "192.0.2.10");
  ProtocolPauses protocolPauses;
  platform::clock::ScopedClock pauses(protocolPauses);
  RecordingWindow& w = Open();
  w.Type(IDC_ADDRESS, "192.0.2.10");
  w.Type(IDC_PORT, std::to_string(device.port()));
  w.Type(IDC_FILENAME, images_.File("fw.bin"));
  w.Click(IDC_UPDATE);
  EXPECT_EQ(ExitStatusFor(dlg_.lastUpdateEnd()), kCompleted) << device.Log();
  EXPECT_EQ(device.Image(1), image_);
}

// The image renamed over by another file once its length is announced:
// the device gets the announced file whole, never a mix of the two.
TEST_F(FaultMatrix, ImageRenamedOverDuringTheHandshakeIsSentAsAnnounced) {
  struct Replacing final : platform::file::Files {
    platform::file::Files& real = platform::file::Current();
    TempDir* dir = nullptr;
    int lengths = 0;
    platform::file::Handle OpenReadBinary(const char* p) override { return real.OpenReadBinary(p); }
    long Read(platform::file::Handle h, void* b, unsigned n) override { return real.Read(h, b, n); }
    int64_t Length(platform::file::Handle h) override {
      int64_t length = real.Length(h);
      if (++lengths != 2) return length;  // the first is the input check's
      dir->Write("other.bin", std::string(static_cast<size_t>(length), 'o'));
      std::filesystem::rename(dir->File("other.bin"), dir->File("fw.bin"));
      return length;
    }
    void Close(platform::file::Handle h) override { real.Close(h); }
  } replacing;
  replacing.dir = &images_;
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  platform::file::ScopedFiles scope(replacing);
  Lines boxes = Update(device);
  EXPECT_EQ(boxes.back(), kDone);
  EXPECT_TRUE(device.Image(1) == image_);
}

// The image file fails or shrinks while it is being sent.
TEST_F(FaultMatrix, ImageFileFailingOrShrinkingMidTransferIsAFailure) {
  struct Shrinking final : platform::file::Files {
    platform::file::Files& real = platform::file::Current();
    std::string path;
    int reads = 0;
    platform::file::Handle OpenReadBinary(const char* p) override { return real.OpenReadBinary(p); }
    long Read(platform::file::Handle h, void* b, unsigned n) override {
      if (++reads == 20) std::filesystem::resize_file(path, 30'000);
      return real.Read(h, b, n);
    }
    int64_t Length(platform::file::Handle h) override { return real.Length(h); }
    void Close(platform::file::Handle h) override { real.Close(h); }
  } shrinking;
  shrinking.path = images_.File("fw.bin");
  {
    DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
    platform::file::ScopedFiles scope(shrinking);
    Lines boxes = Update(device);
    EXPECT_EQ(boxes.back(), kDownloadError);
    EXPECT_EQ(ExitStatusFor(dlg_.lastUpdateEnd()), kTransferFailed);
    EXPECT_FALSE(device.HasImage(1));
  }
  images_.Write("fw.bin", image_);
  {
    FlakyFiles failing;
    failing.failReadAt = 30;
    DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
    platform::file::ScopedFiles scope(failing);
    Lines boxes = Update(device);
    EXPECT_EQ(boxes.back(), kDownloadError);
    EXPECT_EQ(failing.opens, failing.closes);
  }
}

// Lengths of whole chunks leave nothing to send after the last full chunk:
// the device has everything and answers at once, with the tool's own pauses.
TEST_F(FaultMatrix, ImagesOfWholeChunksEndOnTheDevicesFinalStatus) {
  ProtocolPauses protocolPauses;
  platform::clock::ScopedClock pauses(protocolPauses);
  for (size_t size : {size_t{1024}, size_t{65536}}) {
    SCOPED_TRACE(size);
    image_.resize(size);
    images_.Write("fw.bin", image_);
    DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
    Lines boxes = Update(device);
    EXPECT_EQ(boxes.back(), kDone) << device.Log();
    EXPECT_TRUE(device.Image(1) == image_);
  }
}

}  // namespace
