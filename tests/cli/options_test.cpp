/*
 * Runs command lines through ParseCliOptions the way a program's main would get them, and checks
 * either the exact one-line refusal or the parsed values. Parse supplies the program name, the
 * argv array and an emptied error string. With adds the three device operands after the options
 * under test. The first test walks a table of refused lines. The second checks accepted values,
 * such as seconds turned into milliseconds, defaults and lowercased digests. The third covers how
 * the run's name is taken from --run or the KDX_RUN environment variable.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// args is a copy, so argv can point into its strings, and they stay alive until ParseCliOptions
// returns.
std::optional<CliOptions> Parse(std::vector<std::string> args, std::string& error) {
  // The program name goes in first, as argv[0], and argc below counts it; 3 operands give an argc
  // of 4.
  args.insert(args.begin(), "kdxupdt-cli");
  std::vector<char*> argv;
  // The pointers are taken only after the insert, because inserting can move the strings and leave
  // earlier pointers dangling.
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer like a real main's argv; argc does not count it.
  argv.push_back(nullptr);
  // Cleared so that a message left by an earlier call cannot satisfy the next check.
  error.clear();
  return ParseCliOptions(static_cast<int>(args.size()), argv.data(), error);
}

// The ADDRESS PORT IMAGE operands of one device, appended by With and compared with the parsed
// operands.
const std::vector<std::string> kDevice = {"192.0.2.10", "4000", "fw.bin"};

// Options come first and the operands last, so an operand is never read as an option's value.
std::vector<std::string> With(std::vector<std::string> options) {
  options.insert(options.end(), kDevice.begin(), kDevice.end());
  return options;
}

// Every option that is refused, with its one line.
TEST(CliOptionsTest, WrongCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string timeout = "--connect-timeout takes whole seconds from 1 to 3600";
  const std::string kBudget =
      "--max-failures takes a count of devices from 1, or a percentage from 1% to 100%";
  const std::string kPin = "--sha256 takes the image's SHA-256: 64 hexadecimal digits";
  const std::string kRun = "takes a run's name: 1 to 64 letters, digits and . _ : + -";
  // Numbers are refused in hexadecimal, exponent or fractional form, with a sign or a space, and
  // outside their range. Options are also refused in pairs that conflict and when given without
  // the option they need.
  const Case cases[] = {
      {{"192.0.2.10", "4000"}, "expected ADDRESS PORT IMAGE"},
      {With({"--connect-timeout", "0x10"}), timeout},
      {With({"--connect-timeout", " 5"}), timeout},
      {With({"--connect-timeout", "1e-9"}), timeout},
      {With({"--connect-timeout", "0"}), timeout},
      {With({"--connect-timeout", "3601"}), timeout},
      {With({"--connect-timeout", "2.5"}), timeout},
      {With({"--read-timeout=-1"}), "--read-timeout takes whole seconds from 1 to 3600"},
      {{"--fleet", "f", "--jobs", "+8"}, "--jobs takes a number from 1 to 100000"},
      {{"--fleet", "f", "--jobs", "0"}, "--jobs takes a number from 1 to 100000"},
      {{"--fleet", "f", "--jobs", "100001"}, "--jobs takes a number from 1 to 100000"},
      {{"--fleet", "a.txt", "--fleet", "b.txt"}, "--fleet is given twice; one file a run"},
      {{"--fleet="}, "--fleet needs a file name (- for standard input)"},
      {{"--history", "--fleet", "f"}, "--history and --fleet do not go together"},
      {{"--history", "--check"}, "--history and --check do not go together"},
      {{"--history", "--events"}, "--history and --events do not go together"},
      {{"--history", "--jobs", "2"}, "--history and --jobs do not go together"},
      {{"--history", "--yes"}, "--history takes only --json and a count"},
      {{"--history", "2", "3"}, "--history takes one count of updates at most"},
      {{"--history=2", "3"}, "--history takes one count of updates at most"},
      {{"--history", "0"}, "--history takes a count of updates from 1 to 1000000"},
      {{"--history=x"}, "--history takes a count of updates from 1 to 1000000"},
      {With({"--events", "--json"}),
       "--events and --json (the events end with the record) do not go together"},
      {{"--fleet", "f", "--events"}, "--events and --fleet do not go together"},
      {With({"--jobs", "4"}), "--jobs goes with --fleet FILE"},
      {With({"--check"}), "--check goes with --fleet FILE"},
      {With({"--fleet-device", "12"}), "--fleet-device goes with --events and one device"},
      {With({"--fleet-device", "0", "--events"}), "--fleet-device takes the fleet's process id"},
      {With({"--image-sha256", std::string(63, 'a')}),
       "--image-sha256 takes 64 lowercase hexadecimal digits"},
      {With({"--image-sha256", std::string(63, 'a') + "A"}),
       "--image-sha256 takes 64 lowercase hexadecimal digits"},
      {{"--fleet", "f", "192.0.2.10"},
       "--fleet takes no ADDRESS PORT IMAGE; the devices are in its file"},
      // Rollouts.
      {{"--fleet", "f", "--canary", "0"}, "--canary takes a count of devices from 1 to 100000"},
      {With({"--canary", "1"}), "--canary goes with --fleet FILE"},
      {{"--fleet", "f", "--max-failures", "0"}, kBudget},
      {{"--fleet", "f", "--max-failures", "0%"}, kBudget},
      {{"--fleet", "f", "--max-failures", "101%"}, kBudget},
      {{"--fleet", "f", "--max-failures", "%"}, kBudget},
      {{"--fleet", "f", "--max-failures", "5%%"}, kBudget},
      {With({"--max-failures", "2"}), "--max-failures goes with --fleet FILE"},
      {With({"--retries", "-1"}), "--retries takes a count from 0 to 100"},
      {With({"--retries", "101"}), "--retries takes a count from 0 to 100"},
      {With({"--sha256", std::string(63, 'a')}), kPin},
      {With({"--sha256", std::string(65, 'a')}), kPin},
      {With({"--sha256", std::string(63, 'a') + "g"}), kPin},
      {{"--fleet", "f", "--sha256", std::string(64, 'a')},
       "--sha256 and --fleet (pin each line's image with sha256=HEX) do not go together"},
      {{"--station", "--fleet", "f"}, "--station and --fleet do not go together"},
      {With({"--station", "--skip-done"}),
       "--station and --skip-done (every unit is new) do not go together"},
      {With({"--station", "--events"}), "--station and --events do not go together"},
      {With({"--count", "2"}), "--count goes with --station"},
      {With({"--station", "--count", "0"}), "--count takes a number of units from 1 to 1000000000"},
      {{"--history", "--skip-done"}, "--history takes only --json and a count"},
      {{"--history", "--retries", "1"}, "--history takes only --json and a count"},
      {{"--history", "--wait-busy", "5"}, "--history takes only --json and a count"},
      {With({"--wait-busy", "-1"}), "--wait-busy takes whole seconds from 0 to 3600"},
      {With({"--wait-busy", "3601"}), "--wait-busy takes whole seconds from 0 to 3600"},
      {With({"--wait-busy", "1.5"}), "--wait-busy takes whole seconds from 0 to 3600"},
      {With({"--bogus"}), "unknown option --bogus"},
      // Operands: exactly three, never one more taken silently.
      {{"192.0.2.10", "4000", "fw.bin", "extra"}, "expected ADDRESS PORT IMAGE"},
      {{"--yes", "--", "192.0.2.10", "4000", "fw.bin", "-x"}, "expected ADDRESS PORT IMAGE"},
      {{"192.0.2.10", "-1", "fw.bin"},
       "unknown option -1 (an operand that starts with - follows --)"},
      {With({"--run="}), "--run " + kRun},
      {With({"--run", "a b"}), "--run " + kRun},
      {With({"--run", "../x"}), "--run " + kRun},
      {With({"--run", std::string(65, 'r')}), "--run " + kRun},
      {With({"--run", "run\xc3\xa9"}), "--run " + kRun},
      {{"--history", "--run", "r1"}, "--history takes only --json and a count"},
  };
  // The trace names the case by its joined arguments. Each case must both fail and give exactly
  // its message.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string error;
    EXPECT_FALSE(Parse(c.args, error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

TEST(CliOptionsTest, GoodCommandLinesGiveTheirValues) {
  std::string error;
  std::optional<CliOptions> o =
      Parse(With({"--connect-timeout=09", "--read-timeout", "3600", "-y", "--events"}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->connectTimeoutMs, 9000);
  EXPECT_EQ(o->readTimeoutMs, 3'600'000);
  EXPECT_TRUE(o->yes && o->events);
  EXPECT_EQ(o->operands, kDevice);

  // The count is accepted both after "=" and as the next argument; with no count it is 20.
  o = Parse({"--history=7", "--json"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_TRUE(o->history && o->json);
  EXPECT_EQ(o->historyCount, 7u);
  o = Parse({"--history", "12"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->historyCount, 12u);
  o = Parse({"--history"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->historyCount, 20u);

  // "-" names standard input, per the --fleet refusal above. "010" gives 10, so a leading zero
  // does not make it octal.
  o = Parse({"--fleet=-", "--jobs=010", "--check"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->fleetFile, "-");
  EXPECT_EQ(o->jobs, 10);

  // What a fleet gives the process of each device.
  const std::string digest = "0123456789abcdef" + std::string(48, 'f');
  o = Parse(With({"--fleet-device=4242", "--events", "--image-sha256", digest}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->fleetParent, 4242);
  EXPECT_EQ(o->imageSha256, digest);

  // Rollouts; a pin in either case is kept in lowercase.
  o = Parse(
      {"--fleet", "f", "--canary", "3", "--max-failures=10%", "--retries", "0", "--skip-done"},
      error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->canary, 3);
  EXPECT_EQ(o->maxFailures, 10);
  EXPECT_TRUE(o->maxFailuresPercent && o->skipDone);
  o = Parse({"--fleet", "f", "--max-failures", "100000", "--retries=100"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->maxFailures, 100000);
  EXPECT_FALSE(o->maxFailuresPercent);
  EXPECT_EQ(o->retries, 100);
  // Uppercase is accepted here and stored in lowercase, unlike --image-sha256, whose refusals
  // above reject an uppercase digit.
  o = Parse(With({"--sha256", "ABCDEF0123456789" + std::string(48, 'E')}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->sha256, "abcdef0123456789" + std::string(48, 'e'));
  o = Parse(With({"--station", "--count=2", "-y"}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_TRUE(o->station);
  EXPECT_EQ(o->count, 2);

  // Another update of the device: waited for 5 s unless told otherwise.
  EXPECT_EQ(o->waitBusyMs, 5000);
  o = Parse(With({"--wait-busy=0"}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->waitBusyMs, 0);
  o = Parse({"--fleet", "f", "--wait-busy", "3600"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->waitBusyMs, 3'600'000);

  // An operand that starts with - follows --.
  o = Parse({"--yes", "--", "192.0.2.10", "-1", "fw.bin"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->operands, (std::vector<std::string>{"192.0.2.10", "-1", "fw.bin"}));
}

// A run's name comes from --run, else from KDX_RUN, which is held to the
// same rule; --history never takes one from the environment.
TEST(CliOptionsTest, TheRunIsNamedByTheOptionOrTheEnvironment) {
  std::string error;
  std::optional<CliOptions> o = Parse(With({"--run", std::string(64, 'r')}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->run, std::string(64, 'r'));
  // The last argument 1 overwrites any value already in the environment. The name shows that ":",
  // "+", "_", "." and "-" are accepted.
  ASSERT_EQ(setenv("KDX_RUN", "20261214T010203Z-site_a:2+b.c", 1), 0);
  o = Parse({"--fleet", "f"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->run, "20261214T010203Z-site_a:2+b.c");
  // An explicit --run wins over KDX_RUN.
  o = Parse(With({"--run=mine"}), error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->run, "mine");
  // With --history the environment's name is not taken, so run stays empty.
  o = Parse({"--history"}, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->run, "");
  // KDX_RUN is held to the same characters as --run and refused with its own name in the message.
  ASSERT_EQ(setenv("KDX_RUN", "a/b", 1), 0);
  EXPECT_FALSE(Parse(kDevice, error).has_value());
  EXPECT_EQ(error, "KDX_RUN takes a run's name: 1 to 64 letters, digits and . _ : + -");
  // An empty --run= is refused, but an empty KDX_RUN just means no run.
  ASSERT_EQ(setenv("KDX_RUN", "", 1), 0);  // set but empty: no run
  o = Parse(kDevice, error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->run, "");
  // Removed so that later tests parse without a run name from the environment.
  unsetenv("KDX_RUN");
}

}  // namespace
