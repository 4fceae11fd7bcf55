#include <csignal>

#include "devsim/emulator.h"
#include "devsim/options.h"
#include "devsim/sandbox.h"
#include "platform/file/file.h"
#include "platform/process/guarded_main.h"

namespace {

int Main(int argc, char** argv) {
  platform::file::OpenStandardDescriptors();
  // A tool that goes away mid-answer must not end the emulator.
  std::signal(SIGPIPE, SIG_IGN);
  int exitCode = 0;
  auto options = devsim::ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;
  if (options->sandbox) return devsim::RunSandbox(*options);
  devsim::Emulator emulator(*options);
  return emulator.Run();
}

}  // namespace

int main(int argc, char** argv) {
  return platform::process::GuardedMain("kdxupdt-devsim", 1, [&] { return Main(argc, argv); });
}
