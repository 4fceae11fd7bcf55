#include "report/record_json.h"

#include <gtest/gtest.h>

namespace {

UpdateRecord Sample() {
  UpdateRecord r;
  r.id = "17-42";
  r.frontEnd = "cli";
  r.startTime = "2026-12-12T17:54:20Z";
  r.endTime = "2026-12-12T17:54:36Z";
  r.address = "192.0.2.11";
  r.port = "4000";
  r.image = "/srv/fw/kdx \"1.2\"\\.bin";
  r.size = 65536;
  r.sha256 = "210cec52b37e";
  r.end = UpdateEnd::Aborted;
  r.step = "transfer";
  r.cause = "the device aborted the transfer (status 6) after 65536 of 65536 bytes";
  r.bytesSent = 65536;
  r.attempts = 1;
  r.connectSeconds = 0.96;
  r.transferSeconds = 2.4375;
  return r;
}

// The whole object, written out by hand.
TEST(RecordJsonTest, RecordIsWrittenWithEveryField) {
  EXPECT_EQ(RecordToJson(Sample()).Write(),
            R"({"format":1,"id":"17-42","frontend":"cli","startTime":"2026-12-12T17:54:20Z",)"
            R"("endTime":"2026-12-12T17:54:36Z","address":"192.0.2.11","port":4000,)"
            R"("image":"/srv/fw/kdx \"1.2\"\\.bin","size":65536,"sha256":"210cec52b37e",)"
            R"("end":"aborted","step":"transfer","cause":"the device aborted the transfer )"
            R"((status 6) after 65536 of 65536 bytes","exit":5,"bytesSent":65536,"attempts":1,)"
            R"("seconds":{"connect":0.960,"transfer":2.438,"write":0.000}})");
  UpdateRecord declined;
  declined.address = "192.0.2.11";
  declined.port = "080";  // not written as a number: it is not one as typed
  declined.end = UpdateEnd::Interrupted;
  declined.signal = 15;
  Json j = RecordToJson(declined);
  EXPECT_EQ(j.Find("port")->Write(), "\"080\"");
  EXPECT_EQ(j.Find("exit")->Write(), "143");
  EXPECT_EQ(j.Find("signal")->Write(), "15");
  EXPECT_TRUE(j.Find("size")->isNull());
  EXPECT_TRUE(j.Find("sha256")->isNull());
  EXPECT_TRUE(j.Find("cause")->isNull());
  EXPECT_EQ(j.Find("run"), nullptr);  // not part of a run: no key at all
}

// A run's name follows the front end in both kinds of history line, and is
// read back from either.
TEST(RecordJsonTest, TheRunIsKeptInBothLines) {
  UpdateRecord r = Sample();
  r.run = "20261212T175400Z";
  const std::string head = R"({"format":1,"id":"17-42","frontend":"cli","run":"20261212T175400Z",)"
                           R"("startTime":"2026-12-12T17:54:20Z",)";
  EXPECT_EQ(RecordToJson(r).Write().substr(0, head.size()), head);
  EXPECT_EQ(StartedToJson(r).Write(),
            R"({"format":1,"record":"started","id":"17-42","frontend":"cli",)"
            R"("run":"20261212T175400Z","startTime":"2026-12-12T17:54:20Z",)"
            R"("address":"192.0.2.11","port":4000,"image":"/srv/fw/kdx \"1.2\"\\.bin",)"
            R"("size":65536})");
  for (const Json& line : {RecordToJson(r), StartedToJson(r)}) {
    std::optional<UpdateRecord> back = RecordFromJson(*ParseJson(line.Write()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->run, "20261212T175400Z");
  }
}

TEST(RecordJsonTest, EveryEndRoundTrips) {
  for (UpdateEnd end : {UpdateEnd::Completed, UpdateEnd::Aborted, UpdateEnd::Failed,
                        UpdateEnd::NoConnection, UpdateEnd::BadInput, UpdateEnd::Declined,
                        UpdateEnd::Interrupted, UpdateEnd::NotAttempted, UpdateEnd::Skipped}) {
    UpdateRecord r = Sample();
    r.end = end;
    std::optional<Json> parsed = ParseJson(RecordToJson(r).Write());
    ASSERT_TRUE(parsed.has_value());
    std::optional<UpdateRecord> back = RecordFromJson(*parsed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->end, end) << EndName(end);
    EXPECT_EQ(back->image, r.image);
    EXPECT_EQ(back->cause, r.cause);
    EXPECT_EQ(back->size, 65536);
    EXPECT_EQ(back->port, "4000");
    EXPECT_DOUBLE_EQ(back->transferSeconds, 2.438);
  }
}

// A name that is not UTF-8 keeps its exact bytes; it never reads as the
// record of the UTF-8 name it resembles.
TEST(RecordJsonTest, NamesAreTheirExactBytes) {
  const std::string names[] = {"fw-\xE9.bin",    "fw-\xC3\xA9.bin", "fw-\xEF\xBF\xBD.bin",
                               "fw-\\u00e9.bin", "fw-\xC3\xA9\xFF", "a\nb"};
  std::vector<std::string> written;
  for (const std::string& name : names) {
    UpdateRecord r = Sample();
    r.image = name;
    std::string line = RecordToJson(r).Write();
    EXPECT_TRUE(IsUtf8(line)) << line;
    written.push_back(line);
    std::optional<Json> parsed = ParseJson(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(RecordFromJson(*parsed)->image, name) << line;
  }
  for (size_t i = 0; i < written.size(); ++i) {
    for (size_t k = i + 1; k < written.size(); ++k) EXPECT_NE(written[i], written[k]);
  }
  UpdateRecord r = Sample();
  r.image = "fw-\xE9.bin";
  Json j = RecordToJson(r);
  EXPECT_EQ(j.Find("image")->Write(), "\"fw-\xEF\xBF\xBD.bin\"");
  EXPECT_EQ(j.Find("imageBytes")->text(), "66772de92e62696e");
  r.image = "fw-\xC3\xA9.bin";
  EXPECT_EQ(RecordToJson(r).Find("imageBytes"), nullptr);
}

// History lines of the versions before the record are still read.
TEST(RecordJsonTest, EarlierHistoryLinesAreRead) {
  std::optional<Json> old = ParseJson(
      R"({"time":"2026-12-01T10:00:00Z","frontend":"window","address":"192.0.2.10","port":4000,)"
      R"("image":"/fw.bin","size":10,"sha256":"ab","end":"transfer failed","seconds":13.9})");
  ASSERT_TRUE(old.has_value());
  std::optional<UpdateRecord> r = RecordFromJson(*old);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->end, UpdateEnd::Failed);
  EXPECT_EQ(r->endTime, "2026-12-01T10:00:00Z");
  EXPECT_DOUBLE_EQ(TotalSeconds(*r), 13.9);
  EXPECT_FALSE(RecordFromJson(*ParseJson(R"({"event":"phase"})")).has_value());
}

// Seconds no update can take read as 0, so one damaged line cannot make the
// table's sums absurd (found by the fuzzer: 1e155 seconds of transfer).
TEST(RecordJsonTest, ImpossibleSecondsReadAsZero) {
  struct Case {
    const char* seconds;
    double total;
  };
  const Case cases[] = {
      {R"({"connect":1.5,"transfer":2.25,"write":10.0})", 13.75},
      {R"({"connect":-1,"transfer":2.25,"write":10.0})", 12.25},
      {R"({"connect":1.5,"transfer":1e155,"write":10.0})", 11.5},
      {R"({"connect":1.5,"transfer":2.25,"write":1e999})", 3.75},
      {R"({"connect":1.5,"transfer":"2","write":false})", 1.5},
      {"31622400", 31622400},  // one total before format 1: a year of 366 days is the most
      {"31622401", 0},
  };
  for (const Case& c : cases) {
    std::optional<Json> line = ParseJson(
        std::string(R"({"format":1,"address":"192.0.2.10","seconds":)") + c.seconds + "}");
    ASSERT_TRUE(line.has_value()) << c.seconds;
    std::optional<UpdateRecord> r = RecordFromJson(*line);
    ASSERT_TRUE(r.has_value()) << c.seconds;
    EXPECT_DOUBLE_EQ(TotalSeconds(*r), c.total) << c.seconds;
  }
}

}  // namespace
