#include "cli/fleet_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace {

// Each line as fields, or the reason it is refused.
TEST(FleetFileTest, LinesSplitIntoFieldsOrAreRefused) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
    std::string why;  // empty: split
  };
  const Case cases[] = {
      {"", {}, ""},
      {"   \t ", {}, ""},
      {"# a comment", {}, ""},
      {"  # an indented comment", {}, ""},
      {"192.0.2.10 4000 /d/fw.bin", {"192.0.2.10", "4000", "/d/fw.bin"}, ""},
      {"192.0.2.10\t4000   /d/fw.bin  # line 3", {"192.0.2.10", "4000", "/d/fw.bin"}, ""},
      {"192.0.2.10 4000 /d/fw.bin #", {"192.0.2.10", "4000", "/d/fw.bin"}, ""},
      {"192.0.2.10 4000 /d/kdx#2.bin", {"192.0.2.10", "4000", "/d/kdx#2.bin"}, ""},
      {"192.0.2.10 4000 \"/d/kdx #2.bin\"", {"192.0.2.10", "4000", "/d/kdx #2.bin"}, ""},
      {R"(a b "q\"uo\\te")", {"a", "b", "q\"uo\\te"}, ""},
      {R"(a b "")", {"a", "b", ""}, ""},
      {R"(a b c\d)", {"a", "b", "c\\d"}, ""},
      {"a b \"fw-\xE9 \xC3\xA9.bin\"", {"a", "b", "fw-\xE9 \xC3\xA9.bin"}, ""},
      // The name cut at " #" would send another file: refused.
      {"192.0.2.10 4000 /d/kdx #2.bin",
       {},
       "a field starts with # (write a name that does in double quotes; a comment as '# ...')"},
      {"a b \"open", {}, "a quoted field has no closing quote"},
      {R"(a b "x\n")", {}, "in a quoted field only \\\" and \\\\ are escapes"},
      {R"(a b "x"y)", {}, "a blank must follow a quoted field's closing quote"},
      {R"(a b x"y")", {}, "a quote inside an unquoted field (quote the whole field)"},
      {std::string("a b /d/fw.bin\0x", 15), {}, "control character 0x00 at byte 14"},
      {"a b c\rd", {}, "control character 0x0D at byte 6"},
      {"a b \"c\x1b[2J\"", {}, "control character 0x1B at byte 7"},
      {"a b c\x7f", {}, "control character 0x7F at byte 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> fields;
    std::string why;
    EXPECT_EQ(SplitFleetLine(c.line, fields, why), c.why.empty());
    EXPECT_EQ(why, c.why);
    if (c.why.empty()) {
      EXPECT_EQ(fields, c.fields);
    }
  }
}

class FleetParseTest : public ::testing::Test {
 protected:
  FleetParseTest() { files_.Write("fw.bin", "image"); }
  std::vector<std::string> Errors(const std::string& text) {
    std::istringstream in(text);
    devices_.clear();
    std::vector<std::string> errors;
    ParseFleet(in, "f", devices_, errors);
    return errors;
  }
  TempDir files_;
  std::vector<FleetDevice> devices_;
};

TEST_F(FleetParseTest, EveryLineIsCheckedAndNamed) {
  const std::string fw = files_.File("fw.bin");
  EXPECT_EQ(Errors("# site\r\n192.0.2.10 4000 " + fw + "\r\n\n192.0.2.11 4000 \"" + fw + "\"\n"),
            std::vector<std::string>{});
  ASSERT_EQ(devices_.size(), 2u);
  EXPECT_EQ(devices_[1].line, 4);
  EXPECT_EQ(devices_[1].image, fw);
  EXPECT_EQ(
      Errors("192.0.2.10 4000\n192.0.2.10 4000 " + fw + " extra\n10.1 4000 " + fw +
             "\n192.0.2.10 0 " + fw + "\n192.0.2.10 4000 " + fw + "x\n"),
      (std::vector<std::string>{
          "kdxupdt-cli: f:1: expected ADDRESS PORT IMAGE [sha256=HEX]",
          "kdxupdt-cli: f:2: expected ADDRESS PORT IMAGE [sha256=HEX]; unexpected field \"extra\"",
          "kdxupdt-cli: f:3: address must be four decimal numbers 0-255 (a.b.c.d)",
          "kdxupdt-cli: f:4: port must be 1-65535",
          "kdxupdt-cli: f:5: image not found, or not a readable regular file"}));
  EXPECT_EQ(Errors("\n# nothing\n"), std::vector<std::string>{"kdxupdt-cli: f: no devices"});
}

// Every check the update itself runs is run on the file first, so a plan
// (--check) never lists a device the update then refuses.
TEST_F(FleetParseTest, TheUpdatesAddressCheckRunsOnEveryLine) {
  const std::string fw = " 4000 " + files_.File("fw.bin") + "\n";
  const std::string refused = "address refused by the address check";
  EXPECT_EQ(Errors("127.0.0.1" + fw + "192.0.2.0" + fw + "192.0.2.255" + fw + "10.0.0.0" + fw +
                   "0.1.2.3" + fw + "192.0.2.10" + fw + "224.0.0.1" + fw),
            (std::vector<std::string>{
                "kdxupdt-cli: f:1: " + refused +
                    " (127.x.x.x is this host itself, never a device; to try the tool, "
                    "kdxupdt-devsim --sandbox runs emulated devices at 192.0.2.10 and up)",
                "kdxupdt-cli: f:2: " + refused, "kdxupdt-cli: f:3: " + refused,
                "kdxupdt-cli: f:4: " + refused, "kdxupdt-cli: f:5: " + refused}));
}

// A line may pin its image's digest; anything else in a fourth field, a
// digest of the wrong length or with a non-hexadecimal digit is refused.
TEST_F(FleetParseTest, ALineMayPinItsImage) {
  const std::string fw = files_.File("fw.bin");
  const std::string upper = "ABCDEF" + std::string(58, '0');
  EXPECT_EQ(
      Errors("192.0.2.10 4000 " + fw + " sha256=" + upper + "\n192.0.2.11 4000 " + fw +
             "   sha256=" + std::string(64, 'a') + "  # pinned\n192.0.2.12 4000 " + fw + "\n"),
      std::vector<std::string>{});
  ASSERT_EQ(devices_.size(), 3u);
  EXPECT_EQ(devices_[0].sha256, "abcdef" + std::string(58, '0'));
  EXPECT_EQ(devices_[1].sha256, std::string(64, 'a'));
  EXPECT_EQ(devices_[2].sha256, "");
  const std::string bad = "sha256= takes the image's SHA-256: 64 hexadecimal digits";
  const std::string a64(64, 'a');
  EXPECT_EQ(Errors("192.0.2.10 4000 " + fw + " sha256=" + std::string(63, 'a') +
                   "\n192.0.2.11 4000 " + fw + " sha256=" + std::string(65, 'a') +
                   "\n192.0.2.12 4000 " + fw + " sha256=" + std::string(63, 'a') + "g" +
                   "\n192.0.2.13 4000 " + fw + " sha256=" + "\n192.0.2.14 4000 " + fw +
                   " SHA256=" + a64 + "\n192.0.2.15 4000 " + fw + " sha256=" + a64 + " x\n"),
            (std::vector<std::string>{
                "kdxupdt-cli: f:1: " + bad, "kdxupdt-cli: f:2: " + bad, "kdxupdt-cli: f:3: " + bad,
                "kdxupdt-cli: f:4: " + bad,
                "kdxupdt-cli: f:5: expected ADDRESS PORT IMAGE [sha256=HEX]; unexpected field "
                "\"SHA256=" +
                    a64 + "\"",
                "kdxupdt-cli: f:6: expected ADDRESS PORT IMAGE [sha256=HEX]; unexpected field "
                "\"x\""}));
}

// A device is its address and port: the same one twice is refused, however
// its port is written; other ports of one address are other devices.
TEST_F(FleetParseTest, EachDeviceComesOnce) {
  const std::string fw = " " + files_.File("fw.bin") + "\n";
  EXPECT_EQ(Errors("192.0.2.10 4000" + fw + "192.0.2.10 4001" + fw + "192.0.2.11 4000" + fw),
            std::vector<std::string>{});
  EXPECT_EQ(devices_.size(), 3u);
  EXPECT_EQ(Errors("192.0.2.10 4000" + fw + "# again\n192.0.2.10 04000" + fw + "192.0.2.10 4000" +
                   fw + "192.0.2.10 4001" + fw + "192.0.2.10 4001" + fw),
            (std::vector<std::string>{
                "kdxupdt-cli: f:3: 192.0.2.10:4000 is already on line 1 (one update a device a "
                "run)",
                "kdxupdt-cli: f:4: 192.0.2.10:4000 is already on line 1 (one update a device a "
                "run)",
                "kdxupdt-cli: f:6: 192.0.2.10:4001 is already on line 5 (one update a device a "
                "run)"}));
}

// An endless or huge input is refused at its first over-long line, with
// memory and time bounded by the line limit.
TEST_F(FleetParseTest, EndlessInputStopsAtTheFirstOverlongLine) {
  const auto start = std::chrono::steady_clock::now();
  std::ifstream zero("/dev/zero", std::ios::binary);
  std::vector<std::string> errors;
  EXPECT_FALSE(ParseFleet(zero, "/dev/zero", devices_, errors));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "kdxupdt-cli: /dev/zero:1: line longer than 4096 bytes; reading stopped"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  std::string many;
  for (size_t i = 0; i <= kMaxFleetLines; ++i) many += "#\n";
  EXPECT_EQ(Errors(many), std::vector<std::string>{"kdxupdt-cli: f:100001: more than 100000 "
                                                   "lines; reading stopped"});
  EXPECT_EQ(
      Errors(std::string(4096, '#') + "\n" + std::string(4097, '#')),
      std::vector<std::string>{"kdxupdt-cli: f:2: line longer than 4096 bytes; reading stopped"});
}

// Only a regular file (or standard input) is read as a fleet file; what is
// not one is refused by what it is, at once, never waited on or thrown
// out of the program.
TEST_F(FleetParseTest, WhatIsNotAFileIsRefusedByWhatItIs) {
  files_.Write("fleet.txt", "192.0.2.10 4000 " + files_.File("fw.bin") + "\n");
  const std::string fifo = files_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, why;  // why: empty when read
  };
  std::vector<Case> cases = {
      {files_.File("fleet.txt"), ""},
      {files_.path(), "a folder, not a fleet file"},
      {fifo, "a FIFO, not a fleet file"},
      {"/dev/null", "a device, not a fleet file"},
      {"/proc/self/mem", "Input/output error"},
      {files_.File("missing.txt"), "No such file or directory"},
  };
  if (geteuid() != 0) {  // root reads whatever the mode says
    files_.Write("closed.txt", "");
    chmod(files_.File("closed.txt").c_str(), 0);
    cases.push_back({files_.File("closed.txt"), "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    devices_.clear();
    std::vector<std::string> errors;
    EXPECT_EQ(ReadFleetFile(c.path, devices_, errors), c.why.empty());
    if (c.why.empty()) {
      EXPECT_TRUE(errors.empty());
      ASSERT_EQ(devices_.size(), 1u);
      EXPECT_EQ(devices_[0].address, "192.0.2.10");
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{"kdxupdt-cli: " + c.path + ": cannot be read (" +
                                                 c.why + ")"});
    }
  }
}

}  // namespace
