#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/stop/stop.h"
#include "support/dialog_fixture.h"
#include "support/fake_net.h"
#include "support/journal_lines.h"
#include "support/sha256sum.h"

namespace {

const char kFinal[] = "recv -> 00 03 00 00 00 00 00 00";
const Lines kFinish = {"close", "pbm STEPIT", "text IDC_MESSAGE <34 spaces>",
                       "text IDC_MESSAGE \"ダウンロード完了\"", "update"};
const Lines kFail = {
    "text IDC_MESSAGE <34 spaces>", "text IDC_MESSAGE \"ダウンロード失敗\"", "update", "close",
    "box \"ダウンロードエラーが発生しました\" \"バージョンアップ失敗\" MB_OK -> IDOK"};

std::string Pairs(int n, int size = 1024) {
  return std::to_string(n) + " x [sleep 20 | send " + std::to_string(size) + " bytes]";
}

class TransferTest : public DialogFixture {
 protected:
  TransferTest() : net_(journal_), netScope_(net_), filesScope_(files_) {}

  // An image of the given size with varied bytes, announced as the
  // handshake does, on an open link.
  void Prepare(int64_t size) {
    image_.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < image_.size(); ++i)
      image_[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    images_.Write("fw.bin", image_);
    Open();
    std::strcpy(state_.filePath, images_.File("fw.bin").c_str());
    state_.imagePath = images_.File("fw.bin");
    state_.image = platform::file::OpenFile::Open(state_.imagePath.c_str());
    state_.stepBytes = static_cast<int32_t>(size / 11);
    state_.announcedLength = size;
    state_.sock = 7;
    net_.wire.clear();
  }
  std::string Wire() const { return std::string(net_.wire.begin(), net_.wire.end()); }

  TempDir images_;
  std::string image_;
  FakeNet net_;
  platform::net::ScopedNet netScope_;
  FlakyFiles files_;
  platform::file::ScopedFiles filesScope_;
};

TEST_F(TransferTest, SmallImagesByteForByteWithPausesAndSteps) {
  struct Case {
    int64_t size;
    Lines lines;
  };
  const Case cases[] = {
      {0, Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 50", "sleep 100", "pbm STEPIT", "sleep 100",
                kFinal},
               kFinish})},
      {1, Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 50", "send 1 bytes",
                "sleep 100", kFinal},
               kFinish})},
      {1023, Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 50",
                   "send 1023 bytes", "sleep 100", kFinal},
                  kFinish})},
      {1024,
       Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 20", "send 1024 bytes",
             "sleep 100", "pbm STEPIT", "sleep 50", "sleep 100", "pbm STEPIT", "sleep 100", kFinal},
            kFinish})},
      {2000,
       Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 20", "send 1024 bytes",
             "sleep 100", "pbm STEPIT", "sleep 50", "send 976 bytes", "sleep 100", kFinal},
            kFinish})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Prepare(c.size);
    net_.replies = {FakeNet::Status(3)};
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
    EXPECT_EQ(Take(), c.lines);
    EXPECT_EQ(Wire(), image_);
    EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
    EXPECT_EQ(files_.opens, files_.closes);
  }
}

TEST_F(TransferTest, SixtyFourKibibytesReadsPeriodicThenFinalStatus) {
  Prepare(65536);  // steps due at chunks 6, 12, 18, 24, 30, 35, 41, 47, 53
  net_.replies = {FakeNet::Status(3), FakeNet::Status(3)};  // 3 at the periodic read goes on
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
  const Lines step = {"sleep 100", "pbm STEPIT"};
  EXPECT_EQ(Compress(Take()),
            Cat({{"show IDC_PROGRESS SW_SHOW", Pairs(5)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(5)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(6)},
                 step,
                 {Pairs(12)},
                 {"sleep 100", "recv -> 00 03 00 00 00 00 00 00", "sleep 50", "sleep 100", kFinal},
                 kFinish}));
  EXPECT_EQ(Wire(), image_);
}

TEST_F(TransferTest, OneByteMoreSendsItAfterThePeriodicStatus) {
  Prepare(65537);
  net_.replies = {FakeNet::Status(0), FakeNet::Status(3)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
  Lines lines = Compress(Take());
  EXPECT_EQ(Lines(lines.end() - 12, lines.end()),
            Cat({{Pairs(12), "sleep 100", "recv -> 00 00 00 00 00 00 00 00", "sleep 50",
                  "send 1 bytes", "sleep 100", kFinal},
                 kFinish}));
  EXPECT_EQ(Wire(), image_);
}

TEST_F(TransferTest, SeveralRunsKeepTheirPauseBudget) {
  struct Case {
    int64_t size;
    int periodic;
    uint64_t pauses;  // ms
  };
  // Full chunks x 20, periodic reads x 100, nine steps x 100, 50 + 100 at the end.
  const Case cases[] = {{3 * 65536 + 100, 3, 192 * 20 + 3 * 100 + 900 + 150},
                        {1 << 20, 16, 23'130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Prepare(c.size);
    net_.replies.assign(static_cast<size_t>(c.periodic), FakeNet::Status(0));
    net_.replies.push_back(FakeNet::Status(3));
    uint64_t before = clock_.total();
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
    Lines lines = Take();
    EXPECT_EQ(clock_.total() - before, c.pauses);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "pbm STEPIT"), 10);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("recv", 0) == 0; }),
              c.periodic + 1);
    EXPECT_EQ(Wire(), image_);
  }
}

// A device that answers at once: its final status may be waiting before the
// tool looks for it whenever nothing is left to send (lengths that are
// multiples of 1024), and must then still be read as the final status.
TEST_F(TransferTest, FinalStatusAlreadyWaitingIsTheFinalStatus) {
  struct Case {
    int64_t size;
    int periodic;
  };
  for (const Case& c :
       {Case{0, 0}, Case{1024, 0}, Case{2048, 0}, Case{65536, 1}, Case{2 * 65536, 2}}) {
    SCOPED_TRACE(c.size);
    Prepare(c.size);
    net_.replies.assign(static_cast<size_t>(c.periodic), FakeNet::Status(0));
    net_.replies.push_back(FakeNet::Waiting(FakeNet::Status(3)));
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
    Lines lines = Take();
    EXPECT_EQ(Lines(lines.end() - 6, lines.end()), Cat({{kFinal}, kFinish}));
    EXPECT_EQ(Wire(), image_);
  }
}

// While image bytes are still to come, a surplus frame waiting with a
// periodic status is taken with it, so it never passes for the final one.
TEST_F(TransferTest, SurplusFrameBeforeTheLastDataIsNeverTheFinalStatus) {
  Prepare(65536 + 100);
  net_.replies = {FakeNet::Status(0), FakeNet::Waiting(FakeNet::Status(3)), FakeNet::Status(6)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Failed);
  Lines lines = Take();
  EXPECT_EQ(
      Lines(lines.end() - 12, lines.end() - 5),
      (Lines{"sleep 100", "recv -> 00 00 00 00 00 00 00 00", "recv(now) -> 00 03 00 00 00 00 00 00",
             "sleep 50", "send 100 bytes", "sleep 100", "recv -> 00 06 00 00 00 00 00 00"}));
  EXPECT_EQ(Wire(), image_);
}

TEST_F(TransferTest, PeriodicErrorAbortsSilently) {
  Prepare(2 * 65536);
  net_.replies = {FakeNet::Status(6)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Aborted);
  Lines lines = Take();
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"sleep 100", "recv -> 00 06 00 00 00 00 00 00", "close"}));
  EXPECT_EQ(net_.wire.size(), 65536u);
  EXPECT_EQ(files_.opens, files_.closes);
}

// An error waiting right behind an OK periodic status is the device's
// abort: read with it, and nothing more is sent.
TEST_F(TransferTest, AnErrorWaitingBehindAnOkStatusAborts) {
  Prepare(2 * 65536);
  net_.replies = {FakeNet::Status(0), FakeNet::Waiting(FakeNet::Status(6))};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Aborted);
  Lines lines = Take();
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"sleep 100", "recv -> 00 00 00 00 00 00 00 00",
                   "recv(now) -> 00 06 00 00 00 00 00 00", "close"}));
  EXPECT_EQ(net_.wire.size(), 65536u);
}

TEST_F(TransferTest, FailuresEndWithTextCloseAndBox) {
  struct Case {
    const char* name;
    int64_t size;
    std::vector<FakeNet::Reply> replies;
    int failSend;
    int failRead;
    size_t sent;  // image bytes that reached the wire
    Lines tail;   // the last lines before the failure end
  };
  const Case cases[] = {
      {"send fails", 3000, {}, 2, -1, 1024, {"sleep 20", "send 1024 bytes"}},
      {"file read fails", 3000, {}, -1, 2, 1024, {"sleep 100", "pbm STEPIT"}},
      {"periodic read fails",
       65536 + 10,
       {FakeNet::Error()},
       -1,
       -1,
       65536,
       {"sleep 100", "recv -> error"}},
      {"device closes at the periodic read",
       65536 + 10,
       {FakeNet::Closed()},
       -1,
       -1,
       65536,
       {"sleep 100", "recv -> closed"}},
      {"device closes at the final read",
       10,
       {FakeNet::Closed()},
       -1,
       -1,
       10,
       {"sleep 100", "recv -> closed"}},
      {"final status error",
       10,
       {FakeNet::Status(6)},
       -1,
       -1,
       10,
       {"sleep 100", "recv -> 00 06 00 00 00 00 00 00"}},
      {"final status never complete: read again, image never sent twice",
       10,
       {FakeNet::Status(4), FakeNet::Status(0), FakeNet::Status(4), FakeNet::Status(4)},
       -1,
       -1,
       10,
       {"sleep 100", "recv -> 00 04 00 00 00 00 00 00", "sleep 50", "sleep 100",
        "recv -> 00 00 00 00 00 00 00 00", "sleep 50", "sleep 100",
        "recv -> 00 04 00 00 00 00 00 00", "sleep 50", "sleep 100",
        "recv -> 00 04 00 00 00 00 00 00"}},
      {"one byte of a final answer is no complete",
       10,
       {FakeNet::Bytes({0x00})},
       -1,
       -1,
       10,
       {"recv -> 00", "recv(grace) -> timeout", "sleep 50", "sleep 100", "recv -> timeout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.size);
    net_.replies.assign(c.replies.begin(), c.replies.end());
    net_.sends = 0;
    net_.failSendAt = c.failSend;
    files_.reads = 0;
    files_.failReadAt = c.failRead;
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Failed);
    Lines lines = Take();
    Lines expected = Cat({c.tail, kFail});
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    EXPECT_EQ(net_.wire.size(), c.sent);
    EXPECT_EQ(Wire(), image_.substr(0, c.sent));
    EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
    EXPECT_EQ(files_.opens, files_.closes);
  }
}

TEST_F(TransferTest, ImageNotOpenedByTheHandshakeIsReportedAndTheLinkClosed) {
  Prepare(10);
  state_.image.Close();
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::NotOpened);
  EXPECT_EQ(Take(), kFail);
  EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
}

// The bytes sent come from the file that was measured and announced,
// whatever happens to its name meanwhile.
TEST_F(TransferTest, ImageReplacedOrRemovedAfterTheAnnouncementIsSentAsAnnounced) {
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "renamed over" : "removed");
    Prepare(5000);
    if (replace) {
      images_.Write("other.bin", std::string(5000, 'o'));
      std::filesystem::rename(images_.File("other.bin"), images_.File("fw.bin"));
    } else {
      std::filesystem::remove(images_.File("fw.bin"));
    }
    net_.replies = {FakeNet::Status(3)};
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
    EXPECT_EQ(Wire(), image_);
  }
}

TEST_F(TransferTest, FileThatShrinksOrGrowsNeverSendsMoreThanAnnounced) {
  Prepare(5000);
  image_ += std::string(3000, 'z');  // grows after the announcement
  images_.Write("fw.bin", image_);
  net_.replies = {FakeNet::Status(3)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
  EXPECT_EQ(Wire(), image_.substr(0, 5000));

  // Shrinks: the file ends before the announced length, which fails the
  // transfer instead of sending a short last chunk that a device would
  // take for the end.
  for (size_t size : {size_t{1500}, size_t{2048}, size_t{0}}) {
    SCOPED_TRACE(size);
    Prepare(5000);
    std::filesystem::resize_file(images_.File("fw.bin"), size);
    net_.replies = {FakeNet::Status(3), FakeNet::Status(3)};
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Failed);
    EXPECT_EQ(Wire(), image_.substr(0, size / 1024 * 1024));
    Lines lines = Take();
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(kFail.size()), lines.end()), kFail);
  }
}

// The transfer holds one 1024-byte chunk, whatever the image's size: the
// buffer it reads into is the state's chunk.
// Reads of at most 1024 bytes, each into the one chunk buffer: after the
// transfer it holds the last, short read in its first bytes and the full
// chunk before it in the rest.
TEST_F(TransferTest, ReadsGoIntoTheOneChunkBuffer) {
  struct Watch final : platform::file::Files {
    platform::file::Files& real = platform::file::Current();
    std::vector<unsigned> counts;
    platform::file::Handle OpenReadBinary(const char* p) override { return real.OpenReadBinary(p); }
    long Read(platform::file::Handle h, void* b, unsigned n) override {
      counts.push_back(n);
      return real.Read(h, b, n);
    }
    int64_t Length(platform::file::Handle h) override { return real.Length(h); }
    void Close(platform::file::Handle h) override { real.Close(h); }
  } watch;
  platform::file::ScopedFiles scope(watch);  // before the image is opened
  Prepare(300'000);                          // 292 full chunks, then 992 bytes
  net_.replies.assign(4, FakeNet::Status(0));
  net_.replies.push_back(FakeNet::Status(3));
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
  ASSERT_FALSE(watch.counts.empty());
  EXPECT_EQ(*std::max_element(watch.counts.begin(), watch.counts.end()), 1024u);
  const std::string chunk(reinterpret_cast<const char*>(state_.chunk), sizeof state_.chunk);
  EXPECT_EQ(chunk.substr(0, 992), image_.substr(292 * 1024, 992));
  EXPECT_EQ(chunk.substr(992), image_.substr(291 * 1024 + 992, 32));
}

// The digest recorded is taken over exactly the bytes that went out.
TEST_F(TransferTest, TheRecordHoldsTheDigestOfTheBytesSent) {
  for (int64_t size : {0, 1, 1024, 2000, 65537}) {
    SCOPED_TRACE(size);
    Prepare(size);
    net_.replies = {FakeNet::Status(0), FakeNet::Status(3)};
    if (size < 65536) net_.replies = {FakeNet::Status(3)};
    EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
    EXPECT_EQ(Wire(), image_);
    EXPECT_EQ(dlg_.lastRecord().sha256, Sha256Sum(Wire()));
  }
}

// Bytes that are not the image shown up front: the last piece is never
// sent, so the device never holds them whole.
TEST_F(TransferTest, AnImageOtherThanTheOneShownIsNeverSentWhole) {
  Prepare(2000);
  const std::string shown = Sha256Sum("another image");
  dlg_.SetExpectedSha256(shown);
  net_.replies = {FakeNet::Status(3)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Failed);
  EXPECT_EQ(Take(), Cat({{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "sleep 20",
                          "send 1024 bytes", "sleep 100", "pbm STEPIT"},
                         kFail}));
  EXPECT_EQ(Wire(), image_.substr(0, 1024));
  EXPECT_EQ(dlg_.lastRecord().cause,
            "the image changed: its SHA-256 is now " + Sha256Sum(image_) + ", not " + shown);
  // The image shown goes out whole.
  Prepare(2000);
  dlg_.SetExpectedSha256(Sha256Sum(image_));
  net_.replies = {FakeNet::Status(3)};
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Finished);
  EXPECT_EQ(Wire(), image_);
}

// A stop request ends the transfer before the next piece, quietly: the
// front end says why.
TEST_F(TransferTest, AStopRequestEndsBeforeTheNextPiece) {
  Prepare(2000);
  platform::stop::Request(SIGINT);
  EXPECT_EQ(dlg_.TransferImage(), TransferResult::Failed);
  platform::stop::Reset();
  EXPECT_EQ(Take(), (Lines{"show IDC_PROGRESS SW_SHOW", "sleep 100", "pbm STEPIT", "close"}));
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(dlg_.lastRecord().cause, "interrupted by SIGINT after 0 of 2000 bytes");
  EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
}

}  // namespace
