// The record of an update, end to end: the digest of what was sent, events,
// signals, the history and the fleet's objects. Each test runs in a private
// network namespace (see in_netns.sh) against the emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

std::string At(const DevsimProcess& d) {
  return "192.0.2.10 " + std::to_string(d.port()) + " ";
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The digest recorded is that of the bytes the device got; an image that is
// not the one shown up front never reaches the device whole.
TEST_F(CliEndToEnd, TheRecordedDigestIsThatOfTheBytesSent) {
  const std::string other = Random(70'000, 8);
  std::string rewritten = image_;
  rewritten.replace(69'000, 5, "EVIL!");
  struct Case {
    const char* name;
    const char* when;  // the event on which the file is changed
    void (*change)(CliEndToEnd&, const std::string& other);
    int status;
    std::string sha256;  // of what the tool read and sent
  };
  const Case cases[] = {
      {"the same bytes renamed onto the name during the handshake", "\"phase\":\"handshake\"",
       [](CliEndToEnd& t, const std::string&) {
         t.files_.Write("copy.bin", t.image_);
         std::filesystem::rename(t.files_.File("copy.bin"), t.Image());
       },
       0, Sha256Sum(image_)},
      {"other bytes renamed onto the name during the handshake", "\"phase\":\"handshake\"",
       [](CliEndToEnd& t, const std::string& other) {
         t.files_.Write("other.bin", other);
         std::filesystem::rename(t.files_.File("other.bin"), t.Image());
       },
       4, Sha256Sum(other)},
      {"the file rewritten in place during the transfer", "\"phase\":\"transfer\",\"percent\":10",
       [](CliEndToEnd& t, const std::string&) {
         std::fstream f(t.Image(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(69'000);
         f.write("EVIL!", 5);
       },
       4, Sha256Sum(rewritten)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.Write("fw.bin", image_);
    DevsimProcess device({"--switch-requests", "0", "--fault", "query:slow:0", "--slow-ms", "800"},
                         "192.0.2.10");
    CliProcess cli("--events --yes --no-save " + At(device) + Image(), files_.File("err"));
    ASSERT_TRUE(cli.WaitFor(c.when));
    c.change(*this, other);
    EXPECT_EQ(cli.Wait(), c.status);
    const std::string end = cli.lines().back();
    EXPECT_EQ(JsonField(end, "sha256"), "\"" + c.sha256 + "\"");
    if (c.status == 0) {
      EXPECT_EQ(JsonField(end, "end"), "\"completed\"");
      EXPECT_TRUE(device.Image(1) == image_);
      EXPECT_EQ(Sha256Sum(device.Image(1)), c.sha256);
    } else {
      EXPECT_EQ(JsonField(end, "end"), "\"failed\"");
      EXPECT_EQ(JsonField(end, "cause"), "\"the image changed: its SHA-256 is now " + c.sha256 +
                                             ", not " + Sha256Sum(image_) + "\"");
      // Everything but the last piece: the device never holds these bytes.
      EXPECT_EQ(JsonField(end, "bytesSent"), "69632");
      EXPECT_FALSE(device.HasImage(1));
    }
  }
}

// --events: the phases in order, each tenth, and last the record.
TEST_F(CliEndToEnd, EventsFollowTheUpdateAndEndWithTheRecord) {
  DevsimProcess device({}, "192.0.2.10");  // asks for one mode switch
  CliRun r = Cli("--events --yes " + At(device) + Image());
  EXPECT_EQ(r.status, 0);
  auto phase = [](const char* p) {
    return std::string("{\"format\":1,\"event\":\"phase\",\"phase\":\"") + p + "\"}";
  };
  std::vector<std::string> expected = {phase("connect"), phase("handshake"), phase("transfer")};
  auto tenths = [&](const char* p) {
    for (int percent = 10; percent <= 100; percent += 10) {
      expected.push_back(std::string("{\"format\":1,\"event\":\"progress\",\"phase\":\"") + p +
                         "\",\"percent\":" + std::to_string(percent) + "}");
    }
  };
  tenths("transfer");
  expected.push_back(phase("write"));
  tenths("write");
  ASSERT_EQ(r.out.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(r.out.begin(), r.out.end() - 1), expected);
  const std::string& end = r.out.back();
  EXPECT_EQ(end.rfind("{\"format\":1,\"event\":\"end\",\"id\":", 0), 0u) << end;
  EXPECT_EQ(JsonField(end, "end"), "\"completed\"");
  EXPECT_EQ(JsonField(end, "sha256"), "\"" + Sha256Sum(image_) + "\"");
  EXPECT_EQ(JsonField(end, "history"), "true");
  // The texts went to standard error.
  EXPECT_NE(std::find(r.err.begin(), r.err.end(), "ダウンロード中..."), r.err.end());
}

// A signal mid-transfer stops at the next piece, says so and leaves its
// record; SIGKILL leaves the started line, read back as interrupted.
TEST_F(CliEndToEnd, SignalsMidTransferLeaveAnInterruptedRecord) {
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM", 143},
                        {SIGINT, "SIGINT", 130},
                        {SIGHUP, "SIGHUP", 129},
                        {SIGKILL, "SIGKILL", -SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
    CliProcess cli("--events --yes --no-save " + At(device) + Image(), files_.File("err"));
    ASSERT_TRUE(cli.WaitFor("\"phase\":\"transfer\",\"percent\":30"));
    cli.Signal(c.signal);
    EXPECT_EQ(cli.Wait(), c.status);
    const std::vector<std::string> err = Lines(files_.Read("err"));
    const std::string record = Records().back();
    EXPECT_EQ(JsonField(record, "end"), "\"interrupted\"");
    EXPECT_FALSE(device.HasImage(1));
    if (c.signal == SIGKILL) {
      EXPECT_EQ(JsonField(record, "cause"),
                "\"no end was recorded: the process was killed, or it still runs\"");
      continue;
    }
    const std::string end = cli.lines().back();
    const std::string sent = JsonField(end, "bytesSent");
    const std::string cause =
        std::string("interrupted by ") + c.name + " after " + sent + " of 70000 bytes";
    EXPECT_EQ(JsonField(end, "cause"), "\"" + cause + "\"");
    EXPECT_EQ(JsonField(end, "exit"), std::to_string(c.status));
    EXPECT_LT(std::stoi(sent), 70000);
    EXPECT_EQ(JsonField(record, "cause"), "\"" + cause + "\"");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(),
              "kdxupdt-cli: 192.0.2.10:" + std::to_string(device.port()) + ": transfer: " + cause);
  }
}

// In the write phase the device is on its own: a first stop waits for it,
// a second one stops at once.
TEST_F(CliEndToEnd, AStopInTheWritePhaseWaitsUnlessRepeated) {
  for (int signals : {1, 2}) {
    SCOPED_TRACE(signals);
    DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
    CliProcess cli("--events --yes --no-save " + At(device) + Image(), files_.File("err"));
    ASSERT_TRUE(cli.WaitFor("\"phase\":\"write\""));
    cli.Signal(SIGTERM);
    if (signals == 2) {
      ASSERT_TRUE(cli.WaitFor("\"phase\":\"write\",\"percent\":20"));
      cli.Signal(SIGTERM);
    }
    EXPECT_EQ(cli.Wait(), signals == 1 ? 0 : 143);
    std::vector<std::string> err = Lines(files_.Read("err"));
    EXPECT_NE(std::find(err.begin(), err.end(),
                        "kdxupdt-cli: interrupted: the device is still writing its program; "
                        "waiting for the end (interrupt again to stop now)"),
              err.end());
    const std::string end = cli.lines().back();
    EXPECT_TRUE(device.Image(1) == image_);
    if (signals == 1) {
      EXPECT_EQ(JsonField(end, "end"), "\"completed\"");
    } else {
      EXPECT_EQ(JsonField(end, "end"), "\"interrupted\"");
      EXPECT_EQ(JsonField(end, "step"), "\"write\"");
      EXPECT_EQ(JsonField(end, "cause"),
                "\"interrupted by SIGTERM after 70000 of 70000 bytes; the device may still be "
                "writing\"");
    }
  }
}

// Each history that cannot be written is said, and the update's own exit
// status stays. Declined updates need no device.
TEST_F(CliEndToEnd, AHistoryThatCannotBeWrittenIsSaid) {
  struct Case {
    const char* name;
    void (*make)(const TempDir& state);
    std::string why;  // how the cause ends
  };
  const Case cases[] = {
      {"a file where its folder should be", [](const TempDir& d) { d.Write("kdxupdt", ""); },
       "/kdxupdt: not a folder"},
      {"a folder named history.jsonl",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.File("kdxupdt/history.jsonl"));
       },
       "/kdxupdt/history.jsonl: not a regular file"},
      {"a FIFO",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.File("kdxupdt"));
         mkfifo(d.File("kdxupdt/history.jsonl").c_str(), 0600);
       },
       "/kdxupdt/history.jsonl: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state_.File("kdxupdt"));
    c.make(state_);
    CliRun r = Cli("--json --no-save 192.0.2.10 4000 " + Image());
    EXPECT_EQ(r.status, 6);
    ASSERT_EQ(r.out.size(), 1u);
    const std::string why = JsonField(r.out[0], "history");
    ASSERT_GE(why.size(), c.why.size() + 1);
    EXPECT_EQ(why.substr(why.size() - c.why.size() - 1), c.why + "\"");
    ASSERT_GE(r.err.size(), 2u);
    EXPECT_EQ(r.err[r.err.size() - 2],
              "kdxupdt-cli: history not written: " + why.substr(1, why.size() - 2));
    EXPECT_EQ(r.err.back(),
              "kdxupdt-cli: 192.0.2.10:4000: input: the confirmation was answered No");
  }
  std::filesystem::remove_all(state_.File("kdxupdt"));
  CliRun r = Cli("--json --no-save 192.0.2.10 4000 " + Image());
  EXPECT_EQ(JsonField(r.out[0], "history"), "true");
  EXPECT_EQ(
      std::count_if(r.err.begin(), r.err.end(),
                    [](const std::string& l) { return l.find("history") != std::string::npos; }),
      0);
}

// Names with quotes, backslashes, é and bytes that are not UTF-8 come back
// from --history --json exactly, read by another JSON reader.
TEST_F(CliEndToEnd, HistoryNamesRoundTripExactly) {
  const std::vector<std::string> names = {"q\"uote.bin", "back\\slash.bin", "fw-\xC3\xA9.bin",
                                          "fw-\xE9.bin", "fw-\\u00e9.bin"};
  std::string expected;
  for (const std::string& name : names) {
    files_.Write(name, "x");
    EXPECT_EQ(Cli("--no-save 192.0.2.10 4000 '" + files_.File(name) + "'").status, 6);
    for (unsigned char c : files_.File(name)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      expected += hex;
    }
    expected += " declined 1\n";
  }
  files_.Write("decode.py",
               "import sys, json\n"
               "for line in sys.stdin:\n"
               "    o = json.loads(line)\n"
               "    b = bytes.fromhex(o['imageBytes']) if 'imageBytes' in o else "
               "o['image'].encode()\n"
               "    print(b.hex(), o['end'], o['format'])\n");
  std::string command = "PYTHONIOENCODING=utf-8:strict " + std::string(KDX_CLI_PATH) +
                        " --history --json | python3 " + files_.File("decode.py") + " >" +
                        files_.File("decoded");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(files_.Read("decoded"), expected);
  // The table shows each name as its bytes.
  CliRun table = Cli("--history 5");
  ASSERT_EQ(table.out.size(), 6u);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& row = table.out[i + 1];
    const std::string path = files_.File(names[i]);
    ASSERT_GE(row.size(), path.size());
    EXPECT_EQ(row.substr(row.size() - path.size()), path);
  }
  // A count shows that many, the latest.
  CliRun lastTwo = Cli("--history 2");
  ASSERT_EQ(lastTwo.out.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string path = files_.File(names[names.size() - 2 + i]);
    const std::string& row = lastTwo.out[i + 1];
    ASSERT_GE(row.size(), path.size());
    EXPECT_EQ(row.substr(row.size() - path.size()), path);
  }
}

// Descriptors 0, 1 and 2 closed: the device's link never takes one of them,
// so no text of the tool ends up in the image.
TEST_F(CliEndToEnd, ClosedStandardDescriptorsNeverReachTheDevice) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  int n = 0;
  for (const char* closed : {">&- 2>&-", "<&- >&- 2>&-", "2>&-"}) {
    SCOPED_TRACE(closed);
    std::string command = "exec " + std::string(KDX_CLI_PATH) + " --json --yes --no-save " +
                          At(device) + Image() + " " + closed;
    int rc = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0);
    EXPECT_TRUE(device.Image(++n) == image_);
  }
}

// A fleet follows its devices by their events, never their texts: the same
// results under the C locale and a Japanese one.
TEST_F(CliEndToEnd, FleetResultsDoNotDependOnTheLocale) {
  ASSERT_EQ(std::system("ip addr add 192.0.2.11/24 dev lo 2>/dev/null; true"), 0);
  TempDir locales;
  const std::string make =
      "localedef -i ja_JP -f UTF-8 " + locales.File("ja_JP.UTF-8") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef (package locales) is needed";
  DevsimProcess good({"--switch-requests", "0"}, "192.0.2.10");
  DevsimProcess aborting({"--switch-requests", "0", "--periodic-status", "6"}, "192.0.2.11");
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(good.port()) + " " + Image() +
                                "\n192.0.2.11 " + std::to_string(aborting.port()) + " " + Image() +
                                "\n");
  auto results = [&] {
    CliRun r = Cli("--fleet " + files_.File("fleet.txt") + " --yes --json");
    EXPECT_EQ(r.status, 7);
    std::vector<std::string> rows;
    for (const std::string& line : r.out) {
      rows.push_back(JsonField(line, "address") + " " + JsonField(line, "end") + " " +
                     JsonField(line, "cause") + " " + JsonField(line, "bytesSent"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::vector<std::string> c = results();
  setenv("LOCPATH", locales.path().c_str(), 1);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  const std::vector<std::string> ja = results();
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  EXPECT_EQ(c, (std::vector<std::string>{
                   "\"192.0.2.10\" \"completed\" null 70000",
                   "\"192.0.2.11\" \"aborted\" \"the device aborted the transfer (status 6) after "
                   "65536 of 70000 bytes\" 65536"}));
  EXPECT_EQ(ja, c);
}

// After an interrupt, --json still has one object for every device of the
// file: those never started are "not attempted". Each object, and each
// history line, names the run (given to the fleet alone, which passes it to
// each device's process).
TEST_F(CliEndToEnd, AfterAnInterruptEveryFleetDeviceHasItsObject) {
  DevsimProcess slow(SlowThenClosing(), "192.0.2.10");
  // The next two are never started (--jobs 1): nothing needs to listen.
  const std::string line = "192.0.2.10 " + std::to_string(slow.port()) + " " + Image() + "\n";
  files_.Write("fleet.txt",
               line + "192.0.2.10 1 " + Image() + "\n" + "192.0.2.10 2 " + Image() + "\n");
  CliProcess fleet(
      "--fleet " + files_.File("fleet.txt") + " --yes --json --jobs 1 --run " + "20261214T010000Z",
      files_.File("err"));
  usleep(500'000);  // the first device waits on its slow answer
  fleet.Signal(SIGINT);
  EXPECT_EQ(fleet.Wait(), 7);
  ASSERT_EQ(fleet.lines().size(), 3u);
  std::map<std::string, int> ends;
  for (const std::string& object : fleet.lines()) {
    EXPECT_EQ(object.rfind("{\"format\":1,", 0), 0u) << object;
    EXPECT_EQ(JsonField(object, "run"), "\"20261214T010000Z\"") << object;
    ++ends[JsonField(object, "end") + " " + JsonField(object, "cause")];
  }
  EXPECT_EQ(
      ends,
      (std::map<std::string, int>{
          {"\"no connection\" \"closed by the device\"", 1},
          {"\"not attempted\" \"the fleet was interrupted before this device started\"", 2}}));
  const std::vector<std::string> history = History();
  ASSERT_FALSE(history.empty());
  for (const std::string& line : history) {
    EXPECT_EQ(JsonField(line, "run"), "\"20261214T010000Z\"") << line;
  }
}

}  // namespace
