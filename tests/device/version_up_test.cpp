/*
 * Drives the whole version-up from a click on the update button of a recording window, with
 * FakeNet and FlakyFiles underneath. Press types the address, port and file, clears the journal,
 * clicks, and returns only the lines the click produced. Tests then compare those lines with the
 * shared fragments below, the settings file, the inputState bits, the socket, the bar's position,
 * and what an UpdateObserver was told. A parameterised suite runs each failure end through the
 * same checks: every socket opened is closed, no more than kMaxModeSwitches switch frames are
 * sent, and every file opened is closed.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/window_history.h"
#include "platform/stop/stop.h"
#include "settings/input_state.h"
#include "support/dialog_fixture.h"
#include "support/fake_net.h"
#include "support/journal_lines.h"
#include "support/scoped_env.h"
#include "support/sha256sum.h"

namespace {

// This is the guidance shown when all three fields are set. It is the last thing every run shows,
// which is why many tests check only the tail.
const Lines kReady = Guidance(" ［バージョンアップ]ボタンをクリックしてください");
// The box answers IDYES unless a test sets boxAnswers, so a plain Press goes on past the
// confirmation.
const char kConfirm[] =
    "box \"バージョンアップを開始しますか。\" \"バージョンアップ\" MB_YESNO|MB_ICONQUESTION -> "
    "IDYES";
// These are the lines before the first handshake: a cleared message, the connecting message, a
// repaint, a 200 ms pause, and then the socket and connect to the typed address and port.
const Lines kConnecting = {"text IDC_MESSAGE <62 spaces>",
                           "text IDC_MESSAGE \"接続中...\"",
                           "update",
                           "sleep 200",
                           "socket",
                           "connect 192.0.2.10:4000"};
// This is how a connection ends when it is never made, or when switches never finish: the message,
// then an error box answered IDOK.
const Lines kConnectError = {
    "text IDC_MESSAGE <62 spaces>", "text IDC_MESSAGE \"接続エラー\"", "update",
    "box \"接続先から応答ありません\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK"};
// These are the same five opening lines as NegotiateMode: message, repaint, 100 ms, query frame,
// 200 ms.
const Lines kHandshakeStart = {"text IDC_MESSAGE \"モード確認中...\"", "update", "sleep 100",
                               "send 51 21 00 00 00 00 00 00", "sleep 200"};

class VersionUpTest : public DialogFixture {
 protected:
  // The 10-byte image sets the size frame's length bytes to 00 00 00 0A and sends 10 'x' bytes.
  VersionUpTest() : net_(journal_), netScope_(net_), filesScope_(files_) {
    images_.Write("fw.bin", std::string(10, 'x'));
  }
  // The three fields as a user leaves them, then the button.
  Lines Press(const std::string& host = "192.0.2.10", const std::string& port = "4000",
              const std::string& file = "") {
    // The fields are typed before the journal is cleared, so typing leaves no lines in the result.
    RecordingWindow& w = *window_;
    w.Type(IDC_ADDRESS, host);
    w.Type(IDC_PORT, port);
    // An empty file argument means the 10-byte fw.bin.
    w.Type(IDC_FILENAME, file.empty() ? images_.File("fw.bin") : file);
    journal_.Clear();
    w.Click(IDC_UPDATE);
    return Take();
  }
  std::string Settings() { return config_.Read("RIVURER.INI"); }
  // After start-up: the file holds the default port only.
  void SetUp() override {
    Open();
    // inputState starts at 0, with no field yet accepted. The input test resets it before each
    // case.
    state_.inputState = 0;
  }

  using RecordingWindow = platform::window::RecordingWindow;
  TempDir images_;
  FakeNet net_;
  platform::net::ScopedNet netScope_;
  FlakyFiles files_;
  platform::file::ScopedFiles filesScope_;
};

// The accepted-field bits build up as 0x001 for the address, 0x011 with the port, and 0x111 with
// the file. Each key is written to the settings file only once its field is accepted, and a
// refused field keeps its old value.
TEST_F(VersionUpTest, InputChecksEndBeforeAnyConnection) {
  struct Case {
    const char* name;
    std::string host, port, file;
    Lines lines;
    uint16_t inputState;
    std::string settings;
  };
  const std::string image = images_.File("fw.bin");
  const Case cases[] = {
      {"empty address: port never read", "", "", "",
       Cat({{"box \"IPアドレスを設定して下さい\" \"IPアドレス設定\" MB_OK|MB_ICONERROR -> IDOK"},
            Guidance("IPアドレス･ポート番号･ファイル名を設定してください")}),
       0x000, "[CONFIG]\nPort=55550\n"},
      {"refused address", "192.168.1.0", "4000", "",
       Cat({{"box \"アドレス体系が違います。再度入力して下さい\" \"IPアドレス設定\" "
             "MB_OK|MB_ICONERROR -> IDOK"},
            Guidance("IPアドレス･ポート番号･ファイル名を設定してください")}),
       0x000, "[CONFIG]\nPort=55550\n"},
      {"empty port: Host written first", "192.0.2.10", "", "",
       Cat({{"box \"ポート番号を設定して下さい\" \"ポート番号設定\" MB_OK|MB_ICONERROR -> IDOK"},
            Guidance("ポート番号･ファイル名を設定してください")}),
       0x001, "[CONFIG]\nPort=55550\nHost=192.0.2.10\n"},
      {"image missing: no box, File not written", "192.0.2.10", "4000", images_.File("gone.bin"),
       Guidance("ファイル名を設定してください"), 0x011, "[CONFIG]\nPort=4000\nHost=192.0.2.10\n"},
      {"port not a number from 1 to 65535: refused like an empty one", "192.0.2.10", "70000", "",
       Cat({{"box \"ポート番号を設定して下さい\" \"ポート番号設定\" MB_OK|MB_ICONERROR -> IDOK"},
            Guidance("ポート番号･ファイル名を設定してください")}),
       0x001, "[CONFIG]\nPort=55550\nHost=192.0.2.10\n"},
      {"image of 2 GiB: box before any connection, File not written", "192.0.2.10", "4000",
       images_.File("huge.bin"),
       Cat({{"box \"ファイルが大きすぎます（2GB未満のファイルを指定して下さい）\" "
             "\"バージョンアップ失敗\" MB_OK|MB_ICONERROR -> IDOK"},
            Guidance("ファイル名を設定してください")}),
       0x011, "[CONFIG]\nPort=4000\nHost=192.0.2.10\n"},
      {"path longer than 767 bytes: refused, never cut to another file", "192.0.2.10", "4000",
       images_.File("fw.bin") + std::string(800, '/'), Guidance("ファイル名を設定してください"),
       0x011, "[CONFIG]\nPort=4000\nHost=192.0.2.10\n"},
  };
  {
    // The temporary stream creates huge.bin empty, so resize_file below has a file to grow.
    std::ofstream(images_.File("huge.bin"));
    // 1 << 31 bytes is exactly 2 GiB. That is the first size the image check refuses.
    std::filesystem::resize_file(images_.File("huge.bin"), INT64_C(1) << 31);  // sparse
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the settings as they are after start-up, holding the default port
    // only.
    config_.Write("RIVURER.INI", "[CONFIG]\nPort=55550\n");
    state_.inputState = 0;
    EXPECT_EQ(Press(c.host, c.port, c.file), c.lines);
    EXPECT_EQ(state_.inputState, c.inputState);
    EXPECT_EQ(Settings(), c.settings);
    // No socket is opened in any case: every refusal comes before connecting.
    EXPECT_EQ(net_.opened, 0);
  }
}

TEST_F(VersionUpTest, AnsweringNoLeavesKeysWrittenAndGuidanceShown) {
  window_->boxAnswers = {platform::window::IDNO};
  EXPECT_EQ(Press(), Cat({kReady,
                          {"box \"バージョンアップを開始しますか。\" \"バージョンアップ\" "
                           "MB_YESNO|MB_ICONQUESTION -> IDNO"}}));
  // All three bits are set and all three keys are written before the confirmation, so answering No
  // keeps them.
  EXPECT_EQ(state_.inputState, 0x111);
  EXPECT_EQ(Settings(),
            "[CONFIG]\nPort=4000\nHost=192.0.2.10\nFile=" + images_.File("fw.bin") + "\n");
  EXPECT_EQ(net_.opened, 0);
}

TEST_F(VersionUpTest, FinishedUpdateRunsTheWritePhaseAndEmptiesTheBar) {
  // The three replies are OK to the query, OK to the size frame, and status 3 to end the 10-byte
  // transfer. 10 bytes never reach a periodic read.
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
  Lines lines = Press();
  Lines expected = Cat({
      kReady,
      {kConfirm},
      kConnecting,
      {"sleep 100"},
      kHandshakeStart,
      {"recv -> 00 00 00 00 00 00 00 00", "sleep 100", "send 51 22 00 00 00 0A 00 00", "sleep 200",
       "recv -> 00 00 00 00 00 00 00 00"},
      {"text IDC_MESSAGE <62 spaces>", "text IDC_MESSAGE \"ダウンロード中...\"", "update",
       "pbm SETPOS 0"},
      {"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 50", "send 10 bytes",
       "sleep 100", "recv -> 00 03 00 00 00 00 00 00", "close", "pbm STEPIT",
       "text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"ダウンロード完了\"", "update"},
      {"pbm SETPOS 0", "pbm SETSTEP 1", "pbm SETRANGE 0x000A0000", "show IDC_PROGRESS SW_SHOW",
       "text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"プログラム書き込み中...\"", "update"},
      {"sleep 1010", "pbm STEPIT", "sleep 1010", "pbm STEPIT", "sleep 1010",
       "pbm STEPIT", "sleep 1010", "pbm STEPIT", "sleep 1010", "pbm STEPIT",
       "sleep 1010", "pbm STEPIT", "sleep 1010", "pbm STEPIT", "sleep 1010",
       "pbm STEPIT", "sleep 1010", "pbm STEPIT", "sleep 1010", "pbm STEPIT"},
      {"text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"プログラム書き込み完了\"", "update",
       "text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"バージョンアップ完了\"",
       "box \"バージョンアップ完了しました\" \"バージョンアップ\" MB_OK -> IDOK", "pbm SETPOS 0"},
      kReady,
  });
  EXPECT_EQ(lines, expected);
  // The first 16 bytes on the wire are the two 8-byte frames, the query and the size. Only the
  // image follows them.
  EXPECT_EQ(std::string(net_.wire.begin() + 16, net_.wire.end()), std::string(10, 'x'));
  EXPECT_EQ(window_->progress().position(), 0);
  // SETRANGE 0x000A0000 packs the maximum in its high word, here 10, which matches the ten 1010 ms
  // write steps.
  EXPECT_EQ(window_->progress().maximum(), 10);
  EXPECT_EQ(window_->progress().step(), 1);
  EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
}

TEST_F(VersionUpTest, ModeSwitchReconnectsAfterItsPauses) {
  // The replies are a switch request, status 3 accepting the switch, then OK, OK and 3 for the
  // second handshake and the transfer after reconnecting.
  net_.replies = {FakeNet::SwitchRequest(), FakeNet::Status(3), FakeNet::Status(0),
                  FakeNet::Status(0), FakeNet::Status(3)};
  Lines lines = Press();
  Lines expected = Cat({
      kReady,
      {kConfirm},
      kConnecting,
      {"sleep 100"},
      kHandshakeStart,
      {"recv -> 00 05 00 01 00 00 00 00", "sleep 100", "send 51 20 53 57 49 54 43 48", "sleep 200",
       "recv -> 00 03 00 00 00 00 00 00", "close"},
      {"text IDC_MESSAGE <62 spaces>", "text IDC_MESSAGE \"モード切り替え中...\"", "update",
       "sleep 500", "socket", "connect 192.0.2.10:4000", "sleep 200"},
      kHandshakeStart,
  });
  ASSERT_GE(lines.size(), expected.size());
  // Only the prefix is fixed, up to the second handshake's opening. After that, the run must end
  // in the ready guidance with the completion box exactly once.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(lines.back(), kReady.back());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "box \"バージョンアップ完了しました\" \"バージョンアップ\" MB_OK -> IDOK"),
            1);
}

// Each failure end of the update: how it ends, before the guidance comes
// back; every link opened is closed, no more than three switches are asked,
// and every file opened is closed.
struct FailureEnd {
  // The name also becomes the test's parameter name, so it holds only letters.
  const char* name;  // the row's name in CTest
  std::vector<FakeNet::Reply> replies;
  // connectResults is used one entry per connect: 0 connects and -1 fails. An empty queue leaves
  // connects to FakeNet.
  std::deque<int> connects;
  // This is the 1-based file open that fails, or -1 for none. 2 lets the first open succeed and
  // fails the next one.
  int failOpenAt;
  // These are the lines expected right before the final guidance.
  Lines tail;
};

const Lines kRefused = {"text IDC_MESSAGE <62 spaces>", "text IDC_MESSAGE \"接続拒否エラー\"",
                        "update",
                        "box \"接続拒否されました\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK"};
const Lines kDownloadFailed = {
    "text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"ダウンロード失敗\"", "update", "close",
    "box \"ダウンロードエラーが発生しました\" \"バージョンアップ失敗\" MB_OK -> IDOK"};

const FailureEnd kFailureEnds[] = {
    {"FirstConnectFails", {}, {-1}, -1, Cat({{"connect 192.0.2.10:4000", "close"}, kConnectError})},
    {"ReconnectAfterASwitchFails",
     {FakeNet::SwitchRequest(), FakeNet::Status(3)},
     {0, -1},
     -1,
     Cat({{"sleep 500", "socket", "connect 192.0.2.10:4000", "close"}, kConnectError})},
    {"HandshakeFails", {FakeNet::Closed()}, {}, -1, Cat({{"recv -> closed", "close"}, kRefused})},
    {"TransferFails",
     {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(6)},
     {},
     -1,
     Cat({{"recv -> 00 06 00 00 00 00 00 00"}, kDownloadFailed})},
    {"ImageGoneAtTheHandshake",
     {FakeNet::Status(0)},
     {},
     2,
     Cat({{"box \"ファイルがオープンできません\" \"バージョンアップ失敗\" MB_OK|MB_ICONERROR -> "
           "IDOK",
           "close"},
          kRefused})},
    // Three switches, and the fourth request is not followed by a fourth
    // "Q SWITCH".
    {"DeviceKeepsAskingForASwitch",
     {FakeNet::SwitchRequest(), FakeNet::Status(3), FakeNet::SwitchRequest(), FakeNet::Status(3),
      FakeNet::SwitchRequest(), FakeNet::Status(3), FakeNet::SwitchRequest()},
     {},
     -1,
     {"recv -> 00 05 00 01 00 00 00 00", "close", "text IDC_MESSAGE <62 spaces>",
      "text IDC_MESSAGE \"接続エラー\"", "update",
      "box \"モード切り替えが完了しませんでした\" \"接続失敗\" MB_OK|MB_ICONERROR -> IDOK"}},
};

class VersionUpFailure : public VersionUpTest, public ::testing::WithParamInterface<FailureEnd> {};

TEST_P(VersionUpFailure, ReportsAndRefreshes) {
  const FailureEnd& c = GetParam();
  net_.replies.assign(c.replies.begin(), c.replies.end());
  net_.connectResults = c.connects;
  files_.failOpenAt = c.failOpenAt;
  Lines lines = Press();
  Lines expected = Cat({c.tail, kReady});
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(Lines(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
  EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
  // Every socket line is matched by a close line, however the run ended.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "socket"),
            std::count(lines.begin(), lines.end(), "close"));
  EXPECT_LE(std::count(lines.begin(), lines.end(), "send 51 20 53 57 49 54 43 48"),
            kMaxModeSwitches);
  // A failed open yields nothing to close, so it is taken off the open count before comparing.
  EXPECT_EQ(files_.opens - (c.failOpenAt > 0 ? 1 : 0),
            files_.closes);  // a failed open closes nothing
}

INSTANTIATE_TEST_SUITE_P(Ends, VersionUpFailure, ::testing::ValuesIn(kFailureEnds),
                         [](const ::testing::TestParamInfo<FailureEnd>& info) {
                           // Using the row's name instead of an index lets a failing row be found
                           // by name.
                           return std::string(info.param.name);
                         });

TEST_F(VersionUpTest, LinkBoxesComeBeforeTheConnectionError) {
  struct Case {
    const char* host;
    bool failOpen;
    const char* box;
  };
  // Link boxes are titled with the application name, not with a fixed title.
  const std::string app = platform::window::ApplicationName();
  // The cases are a name that is no address, the all-ones address, and a socket set-up failure.
  // Each shows its box before the connect error.
  const Case cases[] = {{"device", false, "ＩＰアドレス取得失敗"},
                        {"255.255.255.255", false, "ＩＰアドレス取得失敗"},
                        {"192.0.2.10", true, "ソケット初期化失敗"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    net_.failOpen = c.failOpen;
    Lines lines = Press(c.host);
    Lines expected = Cat({{"box \"" + std::string(c.box) + "\" \"" + app + "\" MB_OK -> IDOK"},
                          kConnectError,
                          kReady});
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    // None of these cases ever opens a socket.
    EXPECT_EQ(net_.opened, 0);
  }
}

TEST_F(VersionUpTest, PortTypedIsThePortUsed) {
  struct Case {
    const char* port;
    const char* connect;  // null: refused before any connection
  };
  // Leading zeros are accepted, so 00080 connects on 80. Signs, spaces, trailing letters, 0 and
  // anything above 65535 are refused.
  const Case cases[] = {{"65535", "connect 192.0.2.10:65535"},
                        {"1", "connect 192.0.2.10:1"},
                        {"00080", "connect 192.0.2.10:80"},
                        {"99999", nullptr},
                        {"70000", nullptr},
                        {"abc", nullptr},
                        {" +80x", nullptr},
                        {"80abc", nullptr},
                        {"-1", nullptr},
                        {"0", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // A failed connect ends accepted ports right after the connect line, which is all that is
    // checked.
    net_.connectResults = {-1};
    Lines lines = Press("192.0.2.10", c.port);
    if (c.connect != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.connect), lines.end());
    } else {
      EXPECT_EQ(lines.front(),
                "box \"ポート番号を設定して下さい\" \"ポート番号設定\" MB_OK|MB_ICONERROR -> IDOK");
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "socket"), 0);
    }
  }
}

// A name with no code page 932 form is opened as named, never as the name it
// would turn into ("?" for é), and not stored.
TEST_F(VersionUpTest, FileIsOpenedByItsOwnName) {
  struct Case {
    const char* name;   // no code page 932 form
    const char* decoy;  // the name its code page 932 form gives back
  };
  // Each name is paired with the name its code page 932 form would give. A wrong open would reach
  // the 2000-byte decoy instead of the 3000-byte image.
  const Case cases[] = {{"fw\xC3\xA9.bin", "fw?.bin"},
                        {"fw\xE3\x80\x9C.bin", "fw\xEF\xBD\x9E.bin"},  // wave dash, fullwidth tilde
                        {"fw\xE2\x88\x92.bin", "fw\xEF\xBC\x8D.bin"},  // minus, fullwidth hyphen
                        {"fw\xFF.bin", "fw?.bin"}};                    // not UTF-8
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    images_.Write(c.name, std::string(3000, 'e'));
    images_.Write(c.decoy, std::string(2000, 'q'));
    config_.Write("RIVURER.INI", "[CONFIG]\nFile=/old.bin\n");
    net_.wire.clear();
    net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
    Lines lines = Press("192.0.2.10", "4000", images_.File(c.name));
    // 0B B8 is 3000, so the length announced is that of the file named, not the decoy's 2000.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "send 51 22 00 00 0B B8 00 00"), lines.end());
    // The query and size frames, then the image.
    EXPECT_TRUE(std::string(net_.wire.begin() + 16, net_.wire.end()) == std::string(3000, 'e'));
    EXPECT_EQ(lines.back(), kReady.back());
    // The unconvertible name is not stored, so File keeps /old.bin. Host and Port are added after
    // it.
    EXPECT_EQ(Settings(), "[CONFIG]\nFile=/old.bin\nHost=192.0.2.10\nPort=4000\n");
  }
}

// The device's abort is reported like a failed transfer (the exit status
// still tells them apart), and the next transfer starts on an empty bar.
TEST_F(VersionUpTest, AbortedTransferIsReportedAndTheNextStartsOnAnEmptyBar) {
  images_.Write("fw.bin", std::string(70000, 'y'));
  // The replies are OK, OK, then status 6 at the first periodic read, which the 70000-byte image
  // reaches after 65536 bytes. The device's abort is what that status 6 stands for.
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(6)};
  Lines lines = Press();
  EXPECT_EQ(
      Lines(lines.end() - 10, lines.end()),
      Cat({{"sleep 100", "recv -> 00 06 00 00 00 00 00 00", "close", "text IDC_MESSAGE <34 spaces>",
            "text IDC_MESSAGE \"ダウンロード失敗\"", "update",
            "box \"ダウンロードエラーが発生しました\" \"バージョンアップ失敗\" MB_OK -> IDOK"},
           kReady}));
  EXPECT_EQ(dlg_.lastUpdateEnd(), UpdateEnd::Aborted);
  // The aborted run leaves the bar where its steps stopped, at 90.
  EXPECT_EQ(window_->progress().position(), 90);
  // The next run: the bar starts empty and steps to its end without
  // wrapping round.
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
  lines = Press();
  // The next run empties the bar first with SETPOS 0.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pbm SETPOS 0"), lines.end());
  EXPECT_EQ(lines.back(), kReady.back());
  EXPECT_EQ(dlg_.lastUpdateEnd(), UpdateEnd::Completed);
  EXPECT_EQ(window_->progress().position(), 0);  // emptied after the final box
}

TEST_F(VersionUpTest, FailedTransferLeavesTheBarToTheNextRunEmpty) {
  images_.Write("fw.bin", std::string(70000, 'y'));
  // A read error at the periodic read fails the transfer, again leaving the bar at 90.
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Error()};
  Press();
  EXPECT_EQ(window_->progress().position(), 90);
  // The next transfer's own steps only: up from 0, never past the top.
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
  Lines lines = Press();
  auto setpos = std::find(lines.begin(), lines.end(), "pbm SETPOS 0");
  ASSERT_NE(setpos, lines.end());
  // The write phase begins with SETSTEP 1. Counting steps between SETPOS 0 and that point gives
  // the transfer's own steps, which must be ten.
  auto writePhase = std::find(setpos + 1, lines.end(), "pbm SETSTEP 1");
  EXPECT_EQ(std::count(setpos, writePhase, "pbm STEPIT"), 10);
}

TEST_F(VersionUpTest, ExitAfterAnUpdateClosesNothingTwice) {
  // The device closes during the handshake, so the update has already closed the link before exit.
  net_.replies = {FakeNet::Closed()};
  Press();
  int closes = net_.closes;
  window_->Click(platform::window::IDCANCEL);
  // Cancelling the window closes no socket again.
  EXPECT_EQ(net_.closes, closes);
  EXPECT_TRUE(window_->ended());
}

// Told of an update: one line per call, in order.
class ToldObserver final : public UpdateObserver {
 public:
  void Started(const UpdateRecord& r) override {
    said.push_back("started " + r.address + ":" + r.port + " " + std::to_string(r.size));
  }
  void Phase(UpdatePhase p) override { said.push_back(std::string("phase ") + PhaseName(p)); }
  void Progress(UpdatePhase p, int percent) override {
    said.push_back(std::string("progress ") + PhaseName(p) + " " + std::to_string(percent));
    // onProgress lets a test act at a given phase and percent, such as sending a stop request in
    // the write phase.
    if (onProgress) onProgress(p, percent);
  }
  void StillWriting() override { said.push_back("still writing"); }
  void Ended(const UpdateRecord& r) override {
    // The last record is kept so its fields can be checked after the run.
    said.push_back(std::string("ended ") + EndName(r.end) + " " + r.step + ": " + r.cause);
    last = r;
  }
  std::vector<std::string> said;
  UpdateRecord last;
  std::function<void(UpdatePhase, int)> onProgress;
};

std::vector<std::string> WritePhase(int upTo) {
  std::vector<std::string> lines = {"phase write"};
  // WritePhase(30) gives "phase write" then progress 10, 20 and 30. WritePhase(100) gives all ten
  // steps.
  for (int p = 10; p <= upTo; p += 10) lines.push_back("progress write " + std::to_string(p));
  return lines;
}

TEST_F(VersionUpTest, TheObserverIsToldOfEachUpdateInOrder) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<FakeNet::Reply> replies;
    int answer;
    std::vector<std::string> said;
  };
  std::vector<std::string> completed = {"started 192.0.2.10:4000 10", "phase connect",
                                        "phase handshake", "phase transfer",
                                        "progress transfer 100"};
  for (const std::string& line : WritePhase(100)) completed.push_back(line);
  // A completed update has an empty step and cause, so its line ends in " : ".
  completed.push_back("ended completed : ");
  const Case cases[] = {
      {"completed",
       "192.0.2.10",
       {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)},
       platform::window::IDYES,
       completed},
      {"bad input: nothing", "", {}, platform::window::IDYES, {}},
      {"declined: only the end",
       "192.0.2.10",
       {},
       platform::window::IDNO,
       {"ended declined input: the confirmation was answered No"}},
      {"closed in the handshake",
       "192.0.2.10",
       {FakeNet::Closed()},
       platform::window::IDYES,
       {"started 192.0.2.10:4000 10", "phase connect", "phase handshake",
        "ended no connection handshake: closed by the device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToldObserver told;
    dlg_.SetObserver(&told);
    window_->boxAnswers = {c.answer};
    net_.replies = {c.replies.begin(), c.replies.end()};
    Press(c.host);
    EXPECT_EQ(told.said, c.said);
  }
  // The completed record, field by field.
  ToldObserver told;
  dlg_.SetObserver(&told);
  net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
  Press();
  const UpdateRecord& r = told.last;
  EXPECT_EQ(r.frontEnd, "window");
  EXPECT_EQ(r.image, images_.File("fw.bin"));
  EXPECT_EQ(r.size, 10);
  EXPECT_EQ(r.bytesSent, 10);
  EXPECT_EQ(r.sha256, Sha256Sum(std::string(10, 'x')));
  // Both times are checked only for their 20-character length.
  EXPECT_EQ(r.startTime.size(), 20u);
  EXPECT_EQ(r.endTime.size(), 20u);
  EXPECT_EQ(r.attempts, 1);
  dlg_.SetObserver(nullptr);
}

// The write phase is the device's own: a first stop request waits for its
// end; a second stops at the next step, without the completion box.
TEST_F(VersionUpTest, AStopInTheWritePhaseWaitsForTheDeviceUnlessRepeated) {
  for (int stops : {1, 2}) {
    SCOPED_TRACE(stops);
    ToldObserver told;
    told.onProgress = [&](UpdatePhase p, int percent) {
      // The first request, a SIGTERM at 30%, is reported as still writing and does not stop the
      // write phase.
      if (p == UpdatePhase::Write && percent == 30) platform::stop::Request(SIGTERM);
      // A second request at 50% ends the run at the next step. The record still names SIGTERM, the
      // first signal.
      if (p == UpdatePhase::Write && percent == 50 && stops == 2) platform::stop::Request(SIGINT);
    };
    dlg_.SetObserver(&told);
    net_.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(3)};
    Lines lines = Press();
    platform::stop::Reset();
    dlg_.SetObserver(nullptr);
    // The first five lines are skipped: started, the three phases up to transfer, and transfer at
    // 100.
    std::vector<std::string> said(told.said.begin() + 5, told.said.end());
    std::vector<std::string> expected = WritePhase(30);
    expected.push_back("still writing");
    for (int p = 40; p <= (stops == 1 ? 100 : 50); p += 10) {
      expected.push_back("progress write " + std::to_string(p));
    }
    if (stops == 1) {
      expected.push_back("ended completed : ");
      EXPECT_EQ(dlg_.lastUpdateEnd(), UpdateEnd::Completed);
    } else {
      expected.push_back(
          "ended interrupted write: interrupted by SIGTERM after 10 of 10 bytes; the device may "
          "still be writing");
      EXPECT_EQ(told.last.signal, SIGTERM);
      // Five steps of the bar, then straight to the guidance: no box.
      auto first = std::find(lines.begin(), lines.end(), "sleep 1010");
      ASSERT_NE(first, lines.end());
      EXPECT_EQ(Compress(Lines(first, lines.end())),
                Cat({{"5 x [sleep 1010 | pbm STEPIT]"}, kReady}));
    }
    EXPECT_EQ(said, expected);
  }
}

// The window writes its history too, and says in the message field, after
// the last box, when it cannot.
TEST_F(VersionUpTest, TheWindowSaysWhenItsHistoryCannotBeWritten) {
  TempDir state;
  // History is written under this directory, in kdxupdt/history.jsonl.
  ScopedEnv stateHome("XDG_STATE_HOME", state.path());
  WindowHistory history(dlg_);
  dlg_.SetObserver(&history);
  const Lines declined = Cat({kReady,
                              {"box \"バージョンアップを開始しますか。\" \"バージョンアップ\" "
                               "MB_YESNO|MB_ICONQUESTION -> IDNO"}});
  window_->boxAnswers = {platform::window::IDNO};
  EXPECT_EQ(Press(), declined);
  // A declined run is recorded too, marked as coming from the window.
  EXPECT_NE(state.Read("kdxupdt/history.jsonl").find("\"frontend\":\"window\""), std::string::npos);

  std::filesystem::remove_all(state.File("kdxupdt"));
  // A file is placed where the kdxupdt folder would go, so the history cannot be written.
  state.Write("kdxupdt", "a file where the folder should be");
  window_->boxAnswers = {platform::window::IDNO};
  // The failure shows in the message field after the confirmation box. The journal otherwise stays
  // the same.
  EXPECT_EQ(Press(), Cat({declined,
                          {"text IDC_MESSAGE <62 spaces>",
                           "text IDC_MESSAGE \"履歴を保存できませんでした: not a folder\""}}));
  dlg_.SetObserver(nullptr);
}

}  // namespace
