/*
 * Tests devsim's command-line parser, ParseOptions, by handing it an argv built the way a program
 * receives one. One test sets every option once and checks each resulting field. Another feeds
 * malformed, out-of-range, unknown or misplaced arguments and expects no Options and exit code 2.
 * The remaining tests check that numbers are read as decimal in both the "--opt=value" and "--opt
 * value" forms, and that in sandbox mode the words after "--" are kept unchanged as the command.
 */
#include "devsim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace devsim;

namespace {

// Takes args by value so it can put a program name first and hand out mutable char pointers. argv
// points into args, which stays alive until ParseOptions returns.
std::optional<Options> Parse(std::vector<std::string> args, int& exitCode) {
  // As in a real argv, the option words start at index 1.
  args.insert(args.begin(), "kdxupdt-devsim");
  std::vector<char*> argv;
  // Non-const std::string::data() yields the char* that a char** argv needs.
  for (std::string& a : args) argv.push_back(a.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), exitCode);
}

// Mixes both value forms (for example --periodic-status=3 and --port 0) and leading-zero numbers
// such as 05 and 010.
TEST(DevsimOptions, EveryOptionLandsInItsField) {
  int exitCode = -1;
  auto o = Parse({"--address",
                  "192.0.2.10",
                  "--port",
                  "0",
                  "--store",
                  "/tmp/s",
                  "--discard",
                  "--log",
                  "/tmp/l",
                  "--connections",
                  "3",
                  "--exit-after-image",
                  "--switch-requests",
                  "2",
                  "--query-answer",
                  "0005000100000000",
                  "--switch-answer",
                  "6",
                  "--size-answer",
                  "4",
                  "--periodic-status=3",
                  "--periodic-at",
                  "2=6",
                  "--final-status",
                  "4,4,3",
                  "--fault",
                  "size:extra",
                  "--fault",
                  "final:slow:0",
                  "--stall-seconds",
                  "05",
                  "--slow-ms",
                  "010",
                  "--reboot-seconds",
                  "9",
                  "--reboot-as=close",
                  "--idle-seconds",
                  "7"},
                 exitCode);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(o->address, "192.0.2.10");
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->storeDir, "/tmp/s");
  EXPECT_TRUE(o->discard);
  EXPECT_EQ(o->logFile, "/tmp/l");
  EXPECT_EQ(o->connections, 3);
  EXPECT_TRUE(o->exitAfterImage);
  EXPECT_EQ(o->switchRequests, 2);
  // Two hex digits make one byte, so 16 digits give 8 bytes; the four-digit "0005" is among the
  // bad values below.
  EXPECT_EQ(o->queryAnswer, (std::vector<uint8_t>{0, 5, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(o->switchAnswer, 6);
  EXPECT_EQ(o->sizeAnswer, 4);
  EXPECT_EQ(o->periodicStatus, 3);
  // "2=6" maps key 2 to status 6.
  EXPECT_EQ(o->periodicAt, (std::map<int, uint8_t>{{2, 6}}));
  EXPECT_EQ(o->finalStatuses, (std::vector<uint8_t>{4, 4, 3}));
  ASSERT_EQ(o->faults.size(), 2u);
  EXPECT_EQ(o->faults[0].step, Step::Size);
  EXPECT_EQ(o->faults[0].fault, Fault::Extra);
  EXPECT_EQ(o->faults[0].occurrence, 1);  // the first, unless said
  EXPECT_EQ(o->faults[1].step, Step::Final);
  EXPECT_EQ(o->faults[1].fault, Fault::Slow);
  EXPECT_EQ(o->faults[1].occurrence, 0);  // every time
  EXPECT_EQ(o->stallSeconds, 5);
  EXPECT_EQ(o->slowMs, 10);  // decimal, never octal
  EXPECT_EQ(o->rebootSeconds, 9);
  EXPECT_EQ(o->rebootAs, Options::RebootAs::Close);
  EXPECT_EQ(o->idleSeconds, 7);
}

// Each case is parsed alone and must fail with exit code 2. The sandbox cases reject --devices or
// "--" without --sandbox, --devices of 0 or 246 (245 passes in the sandbox test), and --address or
// --port alongside --sandbox.
TEST(DevsimOptions, BadValuesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "65536"},
      {"--port"},
      {"--query-answer", "0005"},
      {"--periodic-at", "6"},
      {"--final-status", "3,,3"},
      {"--fault", "size:melt"},
      {"--fault", "nowhere:close"},
      {"--idle-seconds", "0"},
      {"--switch-answer", "256"},
      {"--frobnicate"},
      {"--periodic-status", "0x03"},
      {"--port", "+4000"},
      {"--port", " 4000"},
      {"--connections", "-1"},
      {"--discard=1"},
      {"stray"},
      {"--exit-after-image", "stray"},
      {"--port=4000", "4001"},
      {"--reboot-as", "reset"},
      {"--reboot-as"},
      // The sandbox's own options, and what does not go with it.
      {"--devices", "2"},
      {"--", "true"},
      {"--sandbox", "--devices", "0"},
      {"--sandbox", "--devices", "246"},
      {"--sandbox", "--address", "192.0.2.10"},
      {"--sandbox", "--port", "0"},
  };
  for (const auto& args : cases) {
    std::string trace;
    for (const std::string& a : args) trace += a + " ";
    // Labels any failure with the joined words so the failing case in the loop can be found.
    SCOPED_TRACE(trace);
    // Starting at -1 makes a parser that never sets exitCode fail the check.
    int exitCode = -1;
    EXPECT_FALSE(Parse(args, exitCode).has_value());
    EXPECT_EQ(exitCode, 2);
  }
}

// Numbers are decimal whatever their leading zeros, and a value may follow
// '=' or come as the next word.
TEST(DevsimOptions, NumbersAreDecimalInEitherForm) {
  struct Case {
    std::vector<std::string> args;
    int port, connections;
  };
  // "--port=09" expecting 9 shows decimal reading, since 09 is not valid octal. connections is
  // expected to be 0 wherever it is not given.
  const Case cases[] = {
      {{"--port=09"}, 9, 0},
      {{"--port", "010"}, 10, 0},
      {{"--port=0", "--connections=0010"}, 0, 10},
      {{"--connections", "08", "--port", "65535"}, 65535, 8},
  };
  for (const Case& c : cases) {
    // Only the first word is traced, so "--port", "010" shows just "--port".
    SCOPED_TRACE(c.args[0]);
    int exitCode = -1;
    auto o = Parse(c.args, exitCode);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->connections, c.connections);
  }
}

// After --, every word is the sandbox's command, even one like an option.
TEST(DevsimOptions, TheSandboxsCommandIsTakenAsItStands) {
  int exitCode = -1;
  auto o = Parse({"--sandbox", "--devices=245", "--store", "/tmp/s", "--", "kdxupdt-cli",
                  "--fleet=f", "--", "--port"},
                 exitCode);
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->sandbox);
  EXPECT_EQ(o->devices, 245);
  EXPECT_TRUE(o->storeGiven);
  // No --port is given, so 55550 is the value expected in sandbox mode.
  EXPECT_EQ(o->port, 55550);
  EXPECT_EQ(o->command, (std::vector<std::string>{"kdxupdt-cli", "--fleet=f", "--", "--port"}));
  // Reuses o and exitCode. --sandbox alone is expected to give one device, no store and an empty
  // command.
  o = Parse({"--sandbox"}, exitCode);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->devices, 1);
  EXPECT_FALSE(o->storeGiven);
  EXPECT_TRUE(o->command.empty());  // the user's shell
}

}  // namespace
