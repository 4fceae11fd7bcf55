/*
 * Checks NegotiateMode, the handshake run on an already open link, against a FakeNet that answers
 * from a scripted list of replies. Before each call, Link rebuilds the state that ConnectDevice
 * leaves: the image path, no mode switches counted yet, and socket 7. The frames sent, pauses,
 * reads, boxes and closes all land in one journal, which each case compares line by line. The
 * expected results are 0 once the size frame is sent, 1 when a switch is accepted, and -1 on any
 * failure.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "support/dialog_fixture.h"
#include "support/fake_net.h"

using Lines = std::vector<std::string>;

namespace {

const char kQuery[] = "send 51 21 00 00 00 00 00 00";
const char kSwitch[] = "send 51 20 53 57 49 54 43 48";
// The four bytes after 51 22 are the image length, high byte first: 0x000F4240 is 1,000,000.
const char kSize1M[] = "send 51 22 00 0F 42 40 00 00";  // 1,000,000 bytes

class NegotiateModeTest : public DialogFixture {
 protected:
  // net_ is given journal_ so that its sends and reads are interleaved with the dialog's own
  // lines. netScope_ is declared after net_ and so is built from an already constructed net_.
  NegotiateModeTest() : net_(journal_), netScope_(net_) {
    // The comma expression first writes an empty fw.bin and then yields its path. resize_file then
    // grows that file to 1,000,000 zero bytes, the length that kSize1M announces.
    std::filesystem::resize_file((images_.Write("fw.bin", ""), images_.File("fw.bin")), 1'000'000);
  }
  // A link as ConnectDevice leaves it.
  void Link(const std::string& image) {
    // Open comes first so that the assignments below land on the state it sets up.
    Open();
    std::strcpy(state_.filePath, image.c_str());
    state_.imagePath = image;
    // Starting each call with no switches counted keeps switch cases from one loop pass from
    // carrying over into the next.
    dlg_.SetModeSwitches(0);
    // Any socket value other than kInvalidSocket works here. The loop checks whether NegotiateMode
    // replaced it with kInvalidSocket.
    state_.sock = 7;
  }
  TempDir images_;
  FakeNet net_;
  platform::net::ScopedNet netScope_;
};

TEST_F(NegotiateModeTest, EachBranchOfTheExchange) {
  // These are the five lines every exchange begins with: the message, a repaint, the 100 ms pause,
  // the query, and the 200 ms wait for its answer.
  const Lines start = {"text IDC_MESSAGE \"モード確認中...\"", "update", "sleep 100", kQuery,
                       "sleep 200"};
  // with appends a case's own lines to the shared opening, so each case lists only what follows
  // the query.
  auto with = [&](Lines rest) {
    Lines all = start;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<FakeNet::Reply> replies;
    // 0 means the size frame went out, 1 means the switch was accepted and the link closed, and -1
    // means a failure.
    int result;
    Lines rest;  // after the query and its pause
  };
  const Case cases[] = {
      {"no switch asked: the size frame is the second frame",
       {FakeNet::Status(0), FakeNet::Status(0)},
       0,
       {"recv -> 00 00 00 00 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"switch accepted: link closed, 1",
       {FakeNet::SwitchRequest(), FakeNet::Status(3)},
       1,
       {"recv -> 00 05 00 01 00 00 00 00", "sleep 100", kSwitch, "sleep 200",
        "recv -> 00 03 00 00 00 00 00 00", "close"}},
      {"switch refused with status 6: box, link closed, -1",
       {FakeNet::SwitchRequest(), FakeNet::Status(6)},
       -1,
       {"recv -> 00 05 00 01 00 00 00 00", "sleep 100", kSwitch, "sleep 200",
        "recv -> 00 06 00 00 00 00 00 00",
        "box \"モード変更エラー\" \"バージョンアップ\" MB_OK|MB_ICONERROR -> IDOK", "close"}},
      {"switch answered 4: size frame on the same link",
       {FakeNet::SwitchRequest(), FakeNet::Status(4), FakeNet::Status(0)},
       0,
       {"recv -> 00 05 00 01 00 00 00 00", "sleep 100", kSwitch, "sleep 200",
        "recv -> 00 04 00 00 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"status 5 with 00 02 is no switch request",
       {FakeNet::Status(5, 0, 2), FakeNet::Status(0)},
       0,
       {"recv -> 00 05 00 02 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"status 5 with 01 01 is no switch request",
       {FakeNet::Status(5, 1, 1), FakeNet::Status(0)},
       0,
       {"recv -> 00 05 01 01 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"status 6 to the query is no switch request",
       {FakeNet::Status(6), FakeNet::Status(0)},
       0,
       {"recv -> 00 06 00 00 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"device closes instead of answering: a failed read",
       {FakeNet::Closed()},
       -1,
       {"recv -> closed", "close"}},
      {"switch answer of one byte keeps status 5 from the query: size follows",
       {FakeNet::SwitchRequest(), FakeNet::Bytes({0x00}), FakeNet::Timeout(), FakeNet::Status(0)},
       0,
       {"recv -> 00 05 00 01 00 00 00 00", "sleep 100", kSwitch, "sleep 200", "recv -> 00",
        "recv(grace) -> timeout", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 00 00 00 00 00 00 00"}},
      {"a split answer is read whole within the grace",
       {FakeNet::Bytes({0x00, 0x05, 0x00}), FakeNet::Bytes({0x01, 0, 0, 0, 0}), FakeNet::Status(3)},
       1,
       {"recv -> 00 05 00", "recv(grace) -> 01 00 00 00 00", "sleep 100", kSwitch, "sleep 200",
        "recv -> 00 03 00 00 00 00 00 00", "close"}},
      {"size answered with status 6: still 0",
       {FakeNet::Status(0), FakeNet::Status(6)},
       0,
       {"recv -> 00 00 00 00 00 00 00 00", "sleep 100", kSize1M, "sleep 200",
        "recv -> 00 06 00 00 00 00 00 00"}},
      {"read error on the size answer",
       {FakeNet::Status(0), FakeNet::Error()},
       -1,
       {"recv -> 00 00 00 00 00 00 00 00", "sleep 100", kSize1M, "sleep 200", "recv -> error",
        "close"}},
      {"stalled device: the read gives up", {FakeNet::Timeout()}, -1, {"recv -> timeout", "close"}},
  };
  // Each case runs on a fresh Link with its own replies, so it never depends on the socket or
  // switch count left by the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link(images_.File("fw.bin"));
    // Replies are used in order, one per read, including the grace reads that finish a split or
    // short answer.
    net_.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(dlg_.NegotiateMode(), c.result);
    EXPECT_EQ(Take(), with(c.rest));
    // The link must be closed exactly when the result is nonzero. On 0, the same link carries the
    // transfer.
    EXPECT_EQ(state_.sock == platform::net::kInvalidSocket, c.result != 0);
  }
}

// The size frame carries the length in four bytes. stepBytes is the length divided by 11, rounded
// down: 1,000,000 / 11 gives 90909, and 2,147,483,647 / 11 gives 195225786.
TEST_F(NegotiateModeTest, SizeFrameAndStepBytesFollowTheImageLength) {
  struct Case {
    uint64_t length;
    const char* frame;
    int32_t stepBytes;
  };
  const Case cases[] = {{1'000'000, kSize1M, 90909},
                        {0, "send 51 22 00 00 00 00 00 00", 0},
                        {0x7FFFFFFF, "send 51 22 7F FF FF FF 00 00", 195225786}};
  for (const Case& c : cases) {
    // The file is resized in place before Link, so the handshake measures the new length.
    std::filesystem::resize_file(images_.File("fw.bin"), c.length);
    Link(images_.File("fw.bin"));
    net_.replies = {FakeNet::Status(0), FakeNet::Status(0)};
    EXPECT_EQ(dlg_.NegotiateMode(), 0);
    Lines lines = Take();
    // The index is 7 because the five opening lines, the answer to the query and a 100 ms pause
    // come before the size frame.
    EXPECT_EQ(lines[7], c.frame);
    EXPECT_EQ(state_.stepBytes, c.stepBytes);
    // The 1024-byte chunk buffer must be all zeros after the handshake, whatever the length.
    EXPECT_EQ(std::vector<uint8_t>(state_.chunk, state_.chunk + 1024),
              std::vector<uint8_t>(1024, 0));
  }
}

// Both unusable images fail after the query but before any size frame. The last two lines are the
// error box and the close.
TEST_F(NegotiateModeTest, ImageThatCannotBeUsedIsRefusedBeforeTheSizeFrame) {
  struct Case {
    const char* name;
    std::string path;
    const char* box;
  };
  // 0x80000000 bytes is exactly 2 GiB. The file is sparse, so it takes no disk space.
  std::filesystem::resize_file(images_.File("fw.bin"), 0x80000000ull);  // sparse, 2 GiB
  const Case cases[] = {
      {"removed", images_.File("gone.bin"),
       "box \"ファイルがオープンできません\" \"バージョンアップ失敗\" MB_OK|MB_ICONERROR -> IDOK"},
      {"2 GiB or more", images_.File("fw.bin"),
       "box \"ファイルが大きすぎます（2GB未満のファイルを指定して下さい）\" "
       "\"バージョンアップ失敗\" MB_OK|MB_ICONERROR -> IDOK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link(c.path);
    net_.replies = {FakeNet::Status(0)};
    EXPECT_EQ(dlg_.NegotiateMode(), -1);
    Lines lines = Take();
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{c.box, "close"}));
    // The query is sent exactly once in each case, and the 8-byte wire holds nothing else.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kQuery)), 1);
    EXPECT_EQ(net_.wire.size(), 8u);  // the query alone
    // wire accumulates across passes, so it is cleared for the next case's size check.
    net_.wire.clear();
  }
}

// failSendAt 1 fails the query and 2 fails the size frame. In both cases the result is -1 and the
// last line is the close.
TEST_F(NegotiateModeTest, FailedSendClosesTheLink) {
  for (int failing : {1, 2}) {
    Link(images_.File("fw.bin"));
    // The send count is reset so that failSendAt counts from this call's first send.
    net_.sends = 0;
    net_.failSendAt = failing;
    net_.replies = {FakeNet::Status(0)};
    EXPECT_EQ(dlg_.NegotiateMode(), -1);
    EXPECT_EQ(Take().back(), "close");
  }
}

}  // namespace
