#pragma once

// The fixture of the command line's end-to-end tests: a settings folder, a
// history folder and a 70,000-byte image of its own for each test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/scoped_env.h"
#include "support/sha256sum.h"
#include "support/temp_dir.h"

class CliEndToEnd : public ::testing::Test {
 public:
  CliEndToEnd() {
    std::mt19937 random(7);
    image_.resize(70'000);
    for (char& c : image_) c = static_cast<char>(random());
    files_.Write("fw.bin", image_);
  }
  CliRun Cli(const std::string& args, const std::string& input = "/dev/null") {
    std::string command = std::string(KDX_CLI_PATH) + " " + args + " <" + input + " >" +
                          files_.File("out") + " 2>" + files_.File("err");
    int rc = std::system(command.c_str());
    return CliRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Lines(files_.Read("out")),
                  Lines(files_.Read("err"))};
  }
  std::string Image() const { return files_.File("fw.bin"); }
  std::string ImageLine() const {
    return "image " + Image() + ": 70000 bytes, sha256 " + Sha256Sum(image_);
  }
  std::vector<std::string> History() const { return Lines(state_.Read("kdxupdt/history.jsonl")); }
  // The history's records, paired, as JSON lines.
  std::vector<std::string> Records() {
    CliRun r = Cli("--history --json 100000");
    EXPECT_EQ(r.status, 0);
    return r.out;
  }

  TempDir config_{true};
  TempDir state_;
  TempDir files_;
  std::string image_;
  ScopedEnv stateHome_{"XDG_STATE_HOME", state_.path()};
};

// A field of a flat JSON object as it is written there ("completed" with
// its quotes, 65536, null).
inline std::string JsonField(const std::string& json, const std::string& key) {
  std::string tag = "\"" + key + "\":";
  size_t at = json.find(tag);
  if (at == std::string::npos) return "(missing)";
  at += tag.size();
  size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// The emulator's options for a device that answers the mode query late and
// then closes: an update that runs for a while and then fails.
inline std::vector<std::string> SlowThenClosing() {
  return {"--switch-requests", "0",    "--fault", "query:slow:0",
          "--slow-ms",         "1500", "--fault", "size:close:0"};
}
