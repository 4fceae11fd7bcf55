// kdxupdt-cli against the emulator on 192.0.2.10, inside a private network
// namespace (see in_netns.sh), with its real pauses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "support/cli_end_to_end.h"
#include "support/devsim_process.h"

namespace {

std::vector<std::string> Progress() {
  std::vector<std::string> lines;
  for (int p = 10; p <= 100; p += 10) lines.push_back("progress " + std::to_string(p) + "%");
  return lines;
}

const char kConfirmYes[] = "[バージョンアップ] バージョンアップを開始しますか。 -> はい (--yes)";

TEST_F(CliEndToEnd, CompletedUpdatePrintsEachStepAndExitsZero) {
  DevsimProcess device({}, "192.0.2.10");
  CliRun r = Cli("--yes 192.0.2.10 " + std::to_string(device.port()) + " " + Image());
  EXPECT_EQ(r.status, 0);
  // The window's guidance (what to click next) is not printed; the last
  // line says what was done, in one line.
  std::vector<std::string> expected = {ImageLine(),        kConfirmYes,           "接続中...",
                                       "モード確認中...",  "モード切り替え中...", "モード確認中...",
                                       "ダウンロード中..."};
  for (const std::string& line : Progress()) expected.push_back(line);
  expected.insert(expected.end(), {"ダウンロード完了", "プログラム書き込み中..."});
  for (const std::string& line : Progress()) expected.push_back(line);
  expected.insert(expected.end(), {"プログラム書き込み完了", "バージョンアップ完了",
                                   "[バージョンアップ] バージョンアップ完了しました"});
  ASSERT_EQ(r.out.size(), expected.size() + 1);
  const std::string last = r.out.back();
  r.out.pop_back();
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(std::regex_match(
      last, std::regex("kdxupdt-cli: 192\\.0\\.2\\.10:" + std::to_string(device.port()) +
                       " completed in 1[4-9]\\.[0-9] s: " + Image() + ", 70000 bytes, sha256 " +
                       Sha256Sum(image_))))
      << last;
  EXPECT_TRUE(r.err.empty());
  EXPECT_EQ(device.Image(1), image_);
  EXPECT_EQ(config_.Read("RIVURER.INI"), "[CONFIG]\nPort=" + std::to_string(device.port()) +
                                             "\nHost=192.0.2.10\nFile=" + Image() + "\n");
}

// --read-timeout bounds the answers that come at once; the final status,
// which a device gives after writing its flash, is still waited for as
// long as a flash write takes.
TEST_F(CliEndToEnd, AShortReadTimeoutStillWaitsForTheFlashWrite) {
  DevsimProcess slowFinal(
      {"--switch-requests", "0", "--fault", "final:slow:0", "--slow-ms", "2500"}, "192.0.2.10");
  CliRun r = Cli("--yes --json --read-timeout 1 192.0.2.10 " + std::to_string(slowFinal.port()) +
                 " " + Image());
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(JsonField(r.out[0], "end"), "\"completed\"");
  EXPECT_EQ(slowFinal.Image(1), image_);
}

// Every end: its exit status, the cause line last on standard error, and
// the JSON object alone on standard output.
TEST_F(CliEndToEnd, EachEndHasItsExitStatusCauseLineAndJson) {
  // Each misbehaves every time: every case runs twice (--json, then --quiet).
  DevsimProcess aborting({"--switch-requests", "0", "--periodic-status", "6"}, "192.0.2.10");
  DevsimProcess neverComplete({"--switch-requests", "0", "--final-status", "4"}, "192.0.2.10");
  DevsimProcess silent({"--fault", "query:stall:0", "--stall-seconds", "3"}, "192.0.2.10");
  DevsimProcess closing({"--switch-requests", "0", "--fault", "size:close:0"}, "192.0.2.10");
  DevsimProcess refusingSwitch({"--switch-answer", "6", "--switch-requests", "100"}, "192.0.2.10");
  {
    std::ofstream(files_.File("huge.bin"));
    std::filesystem::resize_file(files_.File("huge.bin"), INT64_C(1) << 31);  // sparse
  }
  auto at = [](const DevsimProcess& d) { return "192.0.2.10 " + std::to_string(d.port()) + " "; };
  auto cause = [](const DevsimProcess& d, const std::string& rest) {
    return "kdxupdt-cli: 192.0.2.10:" + std::to_string(d.port()) + ": " + rest;
  };
  struct Case {
    std::string args;
    int status;
    std::string causeLine;
    std::string end;
    std::string bytesSent;
  };
  const Case cases[] = {
      {at(aborting) + Image(), 6, cause(aborting, "input: the confirmation was answered No"),
       "\"declined\"", "0"},
      {"--yes 127.0.0.1 4000 " + Image(), 2,
       "kdxupdt-cli: 127.0.0.1:4000: input: address refused by the address check", "\"bad input\"",
       "0"},
      {"--yes 192.0.2.10 70000 " + Image(), 2,
       "kdxupdt-cli: 192.0.2.10:70000: input: port must be 1-65535", "\"bad input\"", "0"},
      {"--yes " + at(aborting) + files_.File("none.bin"), 2,
       cause(aborting,
             "input: image not found, or not a readable regular file: " + files_.File("none.bin")),
       "\"bad input\"", "0"},
      {"--yes " + at(aborting) + files_.File("huge.bin"), 2,
       cause(aborting, "input: image too large (2147483648 bytes; at most 2147483647): " +
                           files_.File("huge.bin")),
       "\"bad input\"", "0"},
      {"--yes 192.0.2.10 1 " + Image(), 3, "kdxupdt-cli: 192.0.2.10:1: connect: connection refused",
       "\"no connection\"", "0"},
      {"--yes --read-timeout 1 " + at(silent) + Image(), 3,
       cause(silent, "handshake: no answer within 1 s"), "\"no connection\"", "0"},
      {"--yes " + at(closing) + Image(), 3, cause(closing, "handshake: closed by the device"),
       "\"no connection\"", "0"},
      {"--yes " + at(refusingSwitch) + Image(), 3,
       cause(refusingSwitch, "handshake: the device refused the mode switch (status 6)"),
       "\"no connection\"", "0"},
      {"--yes " + at(aborting) + Image(), 5,
       cause(aborting,
             "transfer: the device aborted the transfer (status 6) after 65536 of 70000 bytes"),
       "\"aborted\"", "65536"},
      {"--yes " + at(neverComplete) + Image(), 4,
       cause(neverComplete, "transfer: final status 4, 4 times"), "\"failed\"", "70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = Cli("--json " + c.args);
    EXPECT_EQ(r.status, c.status);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), c.causeLine);
    if (c.args.find(" 127.0.0.1 ") != std::string::npos) {
      // Loopback is never a device: where emulated devices are, just before.
      ASSERT_GE(r.err.size(), 2u);
      EXPECT_EQ(r.err[r.err.size() - 2],
                "kdxupdt-cli: note: 127.x.x.x is this host itself, never a device; to try the "
                "tool, kdxupdt-devsim --sandbox runs emulated devices at 192.0.2.10 and up");
    }
    ASSERT_EQ(r.out.size(), 1u);
    const std::string& json = r.out[0];
    EXPECT_EQ(JsonField(json, "end"), c.end);
    EXPECT_EQ(JsonField(json, "exit"), std::to_string(c.status));
    EXPECT_EQ(JsonField(json, "bytesSent"), c.bytesSent);
    // The JSON's cause is the cause line's last part, without the name of
    // an image that could not be used (the record has it as "image").
    size_t step = c.causeLine.find(": ", c.causeLine.find(": ") + 2);
    std::string cause = c.causeLine.substr(c.causeLine.find(": ", step + 2) + 2);
    for (const std::string& named :
         {": " + files_.File("none.bin"), ": " + files_.File("huge.bin")}) {
      if (cause.size() > named.size() && cause.substr(cause.size() - named.size()) == named) {
        cause.resize(cause.size() - named.size());
      }
    }
    EXPECT_EQ(JsonField(json, "cause"), "\"" + cause + "\"");
    // Quiet: nothing on standard output, the cause line alone on standard error.
    CliRun q = Cli("--quiet " + c.args);
    EXPECT_EQ(q.status, c.status);
    EXPECT_TRUE(q.out.empty());
    EXPECT_EQ(q.err, std::vector<std::string>{c.causeLine});
  }
  // The completed end, in JSON: every field.
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  CliRun r = Cli("--json --yes " + at(device) + Image());
  ASSERT_EQ(r.out.size(), 1u);
  for (auto [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"address", "\"192.0.2.10\""},
                                                        {"port", std::to_string(device.port())},
                                                        {"image", "\"" + Image() + "\""},
                                                        {"size", "70000"},
                                                        {"sha256", "\"" + Sha256Sum(image_) + "\""},
                                                        {"end", "\"completed\""},
                                                        {"exit", "0"},
                                                        {"bytesSent", "70000"},
                                                        {"cause", "null"},
                                                        {"format", "1"},
                                                        {"history", "true"}}) {
    EXPECT_EQ(JsonField(r.out[0], key), value) << key;
  }
  EXPECT_NE(r.out[0].find("\"seconds\":{\"connect\":"), std::string::npos);
  EXPECT_NEAR(std::stod(JsonField(r.out[0], "write")), 10.1, 0.5);
  // Each update that passed its input checks is in the history: a started
  // line before the device is contacted (none for the declined one) and an
  // end line, the same record as --json printed.
  std::vector<std::string> history = History();
  EXPECT_EQ(history.size(), 2u * (1 + 6 * 2) + 2);
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u * 7 + 1);
  EXPECT_EQ(records.back(), r.out[0].substr(0, r.out[0].find(",\"history\":")) + "}");
  EXPECT_EQ(JsonField(history[history.size() - 2], "record"), "\"started\"");
}

// Inputs that would reach another device, port or file are refused before
// any connection and before the settings file is touched.
TEST_F(CliEndToEnd, InputsAreTakenStrictly) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  const std::string port = std::to_string(device.port());
  {
    std::ofstream(files_.File("huge.bin"));
    std::filesystem::resize_file(files_.File("huge.bin"), INT64_C(1) << 31);  // sparse
  }
  struct Case {
    std::string args;
    std::vector<std::string> err;
    bool settingsWritten;  // the window's own checks come after Host and Port are saved
  };
  const Case cases[] = {
      {"192.168.001.010 " + port + " " + Image(),
       {"kdxupdt-cli: 192.168.001.010:" + port +
        ": input: address must be four decimal numbers 0-255 (a.b.c.d)"},
       false},
      {"10.1 " + port + " " + Image(),
       {"kdxupdt-cli: 10.1:" + port +
        ": input: address must be four decimal numbers 0-255 (a.b.c.d)"},
       false},
      {"::1 " + port + " " + Image(),
       {"kdxupdt-cli: ::1:" + port +
        ": input: address must be four decimal numbers 0-255 (a.b.c.d)"},
       false},
      {"192.0.2.10 70000 " + Image(),
       {"kdxupdt-cli: 192.0.2.10:70000: input: port must be 1-65535"},
       false},
      {"192.0.2.10 80abc " + Image(),
       {"kdxupdt-cli: 192.0.2.10:80abc: input: port must be 1-65535"},
       false},
      {"192.0.2.10 " + port + " " + files_.File("huge.bin"),
       {"[バージョンアップ失敗] ファイルが大きすぎます（2GB未満のファイルを指定して下さい）",
        "kdxupdt-cli: 192.0.2.10:" + port +
            ": input: image too large (2147483648 bytes; at most 2147483647): " +
            files_.File("huge.bin")},
       true},
      {"192.0.2.10 " + port + " " + Image() + std::string(800, '/'),
       {"kdxupdt-cli: 192.0.2.10:" + port + ": input: image path longer than 767 bytes"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    CliRun r = Cli("--yes " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(config_.Exists("RIVURER.INI"), c.settingsWritten);
    std::filesystem::remove(config_.File("RIVURER.INI"));
  }
  EXPECT_EQ(device.Log().find("connected"), std::string::npos);
}

// A name with no code page 932 form names exactly its own file, never the
// one its code page 932 form would name; and it is not stored.
TEST_F(CliEndToEnd, ImageIsOpenedByExactlyTheNameGiven) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  const std::string port = std::to_string(device.port());
  // é, the wave dash, the minus and a byte that is not UTF-8; code page 932
  // would turn them into "?", U+FF5E, U+FF0D and "?".
  const std::string name = "fw\xC3\xA9\xE3\x80\x9C\xE2\x88\x92\xFF.bin";
  files_.Write("fw?\xEF\xBD\x9E\xEF\xBC\x8D?.bin", "the wrong file");
  files_.Write(name, image_);
  CliRun r = Cli("--yes 192.0.2.10 " + port + " '" + files_.File(name) + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(device.Image(1) == image_);
  EXPECT_EQ(config_.Read("RIVURER.INI").find("File="), std::string::npos);
}

// Output that goes away never stops the update: the device gets the whole
// image and the exit status reports the end.
TEST_F(CliEndToEnd, ClosedOutputNeverStopsAnUpdate) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  std::string command = "bash -c '" + std::string(KDX_CLI_PATH) + " --yes 192.0.2.10 " +
                        std::to_string(device.port()) + " " + Image() +
                        " 2>&1 | head -n 2 >/dev/null; exit ${PIPESTATUS[0]}'";
  int rc = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0);
  EXPECT_TRUE(device.Image(1) == image_);
}

TEST_F(CliEndToEnd, WrongCommandLineIsAUsageError) {
  CliRun r = Cli("192.0.2.10 4000");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            (std::vector<std::string>{"kdxupdt-cli: expected ADDRESS PORT IMAGE", "Try --help."}));
  EXPECT_EQ(Cli("--help").status, 0);
}

// An address and port where connection attempts go unanswered: a listener
// whose accept queue (backlog 0 holds one) is filled by its own connection.
class UnansweredPort {
 public:
  explicit UnansweredPort(const char* address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t len = sizeof at;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    self_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
        connect(self_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ADD_FAILURE() << "cannot set up an unanswered port on " << address;
    }
    port_ = ntohs(at.sin_port);
  }
  ~UnansweredPort() {
    close(self_);
    close(listener_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int listener_ = -1, self_ = -1;
  uint16_t port_ = 0;
};

// Several devices from one file: one aborts, one is unreachable, two share
// an address (two devices behind it, on two ports).
TEST_F(CliEndToEnd, FleetReportsEveryDeviceAndFailsIfOneFailed) {
  ASSERT_EQ(std::system("ip addr add 192.0.2.11/24 dev lo 2>/dev/null; ip addr add 192.0.2.12/24 "
                        "dev lo 2>/dev/null; true"),
            0);
  DevsimProcess good({"--switch-requests", "0"}, "192.0.2.10");
  DevsimProcess aborting({"--switch-requests", "0", "--periodic-status", "6"}, "192.0.2.11");
  UnansweredPort silent("192.0.2.12");
  DevsimProcess neighbour({"--switch-requests", "0"}, "192.0.2.10");
  const std::string p1 = std::to_string(good.port()), p2 = std::to_string(aborting.port());
  const std::string p3 = silent.port(), p4 = std::to_string(neighbour.port());
  files_.Write("fleet.txt", "# site A\n\n192.0.2.10 " + p1 + " " + Image() + "\n192.0.2.11 " + p2 +
                                " " + Image() + "   # aborts\n192.0.2.12 " + p3 + " " + Image() +
                                "\n192.0.2.10 " + p4 + " " + Image() + "\n");
  CliRun r = Cli("--fleet " + files_.File("fleet.txt") + " --yes --jobs 4 --connect-timeout 2");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err.back(), "kdxupdt-cli: " + files_.File("fleet.txt") + ": some devices failed");
  // Without a terminal, a line as each device ends.
  auto find = [&](const std::string& prefix) {
    return std::find_if(r.out.begin(), r.out.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(),
                          [&](const std::string& l) { return l.rfind("end ", 0) == 0; }),
            4);
  EXPECT_NE(find("end 192.0.2.10:" + p1 + " completed"), r.out.end());
  EXPECT_NE(find("end 192.0.2.10:" + p4 + " completed"), r.out.end());
  EXPECT_NE(find("end 192.0.2.11:" + p2 + " aborted"), r.out.end());
  EXPECT_NE(find("end 192.0.2.12:" + p3 + " no connection"), r.out.end());
  // The summary: a row per device in file order, then the count.
  auto summary = find("DEVICE");
  ASSERT_NE(summary, r.out.end());
  std::vector<std::string> rows(summary + 1, r.out.end());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].rfind("192.0.2.10:" + p1, 0), 0u);
  EXPECT_NE(rows[0].find("completed"), std::string::npos);
  EXPECT_NE(rows[1].find("the device aborted the transfer (status 6) after 65536 of 70000 bytes"),
            std::string::npos);
  EXPECT_NE(rows[2].find("no connection"), std::string::npos);
  EXPECT_NE(rows[2].find("no answer within 2 s"), std::string::npos);
  EXPECT_NE(rows[3].find("completed"), std::string::npos);
  EXPECT_EQ(rows[4], "2 of 4 devices completed");
  EXPECT_EQ(rows[5].rfind("planned 14.8 s, took ", 0), 0u) << rows[5];
  // Both images arrived whole; the history has every device; the settings
  // file was never touched.
  EXPECT_TRUE(good.Image(1) == image_ && neighbour.Image(1) == image_);
  EXPECT_EQ(Records().size(), 4u);
  EXPECT_FALSE(config_.Exists("RIVURER.INI"));

  // --json: one object per device as it ends, nothing else on standard output.
  r = Cli("--fleet - --yes --json --connect-timeout 2", files_.File("fleet.txt"));
  EXPECT_EQ(r.status, 7);
  ASSERT_EQ(r.out.size(), 4u);
  std::map<std::string, int> ends;
  for (const std::string& line : r.out) ++ends[JsonField(line, "end")];
  EXPECT_EQ(ends, (std::map<std::string, int>{
                      {"\"completed\"", 2}, {"\"aborted\"", 1}, {"\"no connection\"", 1}}));
}

TEST_F(CliEndToEnd, FleetFileIsCheckedWholeBeforeAnyDeviceStarts) {
  DevsimProcess device({"--switch-requests", "0"}, "192.0.2.10");
  files_.Write("fleet.txt", "192.0.2.10 " + std::to_string(device.port()) + " " + Image() +
                                "\n10.1 4000 " + Image() + "\n192.0.2.10 70000 " + Image() +
                                "\n192.0.2.10 4000 " + files_.File("none.bin") +
                                "\n192.0.2.10 4000\n");
  CliRun r = Cli("--fleet " + files_.File("fleet.txt") + " --yes");
  const std::string f = "kdxupdt-cli: " + files_.File("fleet.txt");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, (std::vector<std::string>{
                       f + ":2: address must be four decimal numbers 0-255 (a.b.c.d)",
                       f + ":3: port must be 1-65535",
                       f + ":4: image not found, or not a readable regular file",
                       f + ":5: expected ADDRESS PORT IMAGE [sha256=HEX]"}));
  EXPECT_EQ(Cli("--fleet " + files_.File("fleet.txt") + " --check").status, 2);
  // --check on a good file lists what would be updated, and contacts nothing.
  const std::string good = "192.0.2.10 " + std::to_string(device.port()) + " " + Image();
  files_.Write("good.txt", "# site\n" + good + "\n");
  r = Cli("--fleet " + files_.File("good.txt") + " --check");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            (std::vector<std::string>{"would update 192.0.2.10:" + std::to_string(device.port()) +
                                          " " + Image() + ": 70000 bytes, about 14.8 s",
                                      "the fleet: 1 device to update, 64 at once: about 14.8 s"}));
  EXPECT_EQ(device.Log().find("connected"), std::string::npos);
  EXPECT_TRUE(History().empty());
}

// The first interrupt starts no further device and lets the running one end
// as it would; the second stops what runs.
TEST_F(CliEndToEnd, FleetInterruptedOnceThenTwice) {
  DevsimProcess slow(SlowThenClosing(), "192.0.2.10");
  const std::string line = "192.0.2.10 " + std::to_string(slow.port()) + " " + Image() + "\n";
  files_.Write("fleet.txt", line + "192.0.2.10 1 " + Image() + "\n");  // never started
  for (int interrupts : {1, 2}) {
    SCOPED_TRACE(interrupts);
    std::string command = std::string(KDX_CLI_PATH) + " --fleet " + files_.File("fleet.txt") +
                          " --yes --jobs 1 >" + files_.File("out") + " 2>" + files_.File("err");
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
      _exit(127);
    }
    usleep(500'000);  // the first device is waiting on its slow answer
    for (int i = 0; i < interrupts; ++i) {
      kill(pid, SIGINT);
      usleep(100'000);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
    std::vector<std::string> out = Lines(files_.Read("out"));
    std::vector<std::string> err = Lines(files_.Read("err"));
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0],
              "kdxupdt-cli: interrupted: no further device is started; the 1 running finish "
              "(interrupt again to stop them)");
    auto row = [&](size_t n) { return out[out.size() - 4 + n]; };
    ASSERT_GE(out.size(), 4u);
    if (interrupts == 1) {
      EXPECT_NE(row(0).find("closed by the device"), std::string::npos) << row(0);
    } else {
      EXPECT_EQ(err[1], "kdxupdt-cli: stopping the 1 running devices");
      EXPECT_NE(row(0).find(" interrupted "), std::string::npos) << row(0);
      EXPECT_NE(row(0).find("  interrupted by a stop request from the fleet during the handshake"),
                std::string::npos)
          << row(0);
    }
    EXPECT_NE(row(1).find(" not attempted "), std::string::npos) << row(1);
    EXPECT_NE(row(1).find("  the fleet was interrupted before this device started"),
              std::string::npos)
        << row(1);
  }
}

}  // namespace
