#include "cli/run_one.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/update_dlg.h"
#include "cli/exit_status.h"
#include "cli/strict_inputs.h"
#include "device/device_frame.h"
#include "platform/file/file.h"
#include "platform/profile/profile.h"
#include "platform/window/console/console_backend.h"
#include "report/history.h"
#include "report/json.h"
#include "report/sha256.h"

using namespace platform::window;

namespace {

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

std::string JsonReport(const std::string& address, const std::string& port,
                       const std::string& image, int64_t size, const std::string& sha256,
                       const UpdateReport& r, int exit) {
  char* end = nullptr;
  long portNumber = std::strtol(port.c_str(), &end, 10);
  bool numeric = !port.empty() && *end == '\0';
  return "{\"address\":" + JsonString(address) +
         ",\"port\":" + (numeric ? std::to_string(portNumber) : JsonString(port)) +
         ",\"image\":" + JsonString(image) +
         ",\"size\":" + (size >= 0 ? std::to_string(size) : "null") +
         ",\"sha256\":" + (sha256.empty() ? "null" : JsonString(sha256)) +
         ",\"end\":" + JsonString(EndName(r.end)) + ",\"exit\":" + std::to_string(exit) +
         ",\"seconds\":{\"connect\":" + Seconds(r.connectSeconds) +
         ",\"transfer\":" + Seconds(r.transferSeconds) + ",\"write\":" + Seconds(r.writeSeconds) +
         "},\"bytesSent\":" + std::to_string(r.bytesSent) +
         ",\"cause\":" + (r.cause.empty() ? "null" : JsonString(r.cause)) + "}";
}

}  // namespace

int RunOne(const CliOptions& o, const std::string& address, const std::string& port,
           const std::string& image) {
  UpdateReport report;
  int64_t size = -1;
  std::string sha256;
  auto finish = [&](int exit) {
    if (o.json) {
      std::printf("%s\n", JsonReport(address, port, image, size, sha256, report, exit).c_str());
      std::fflush(stdout);
    }
    if (exit != kCompleted) {
      std::fprintf(stderr, "kdxupdt-cli: %s:%s: %s: %s\n", address.c_str(), port.c_str(),
                   report.step.empty() ? "input" : report.step.c_str(),
                   report.cause.empty() ? "refused" : report.cause.c_str());
    }
    return exit;
  };

  // Refused before any connection and before the settings file is touched.
  for (const std::string& refusal : {AddressRefusal(address), PortRefusal(port)}) {
    if (refusal.empty()) continue;
    report.end = UpdateEnd::BadInput;
    report.step = "input";
    report.cause = refusal;
    return finish(kBadInput);
  }
  if (o.noSave) platform::profile::DisableProfiles();

  FILE* nowhere = std::fopen("/dev/null", "w");
  ConsoleOptions console;
  console.assumeYes = o.yes;
  console.askOnTerminal = isatty(STDIN_FILENO) != 0 && !o.quiet && !o.json;
  console.drawProgress = isatty(STDOUT_FILENO) != 0 && !o.quiet && !o.json;
  console.progressLines = !console.drawProgress;
  if (o.quiet) {
    console.out = console.err = nowhere != nullptr ? nowhere : stderr;
  } else if (o.json) {
    console.out = stderr;  // standard output holds the JSON object alone
  }

  // What will be sent, for the log: its size and digest.
  {
    platform::file::OpenFile file = platform::file::OpenFile::Open(image.c_str());
    if (file.open()) {
      size = file.Length();
      file.Close();
    }
    // An image over the limit is refused next; reading it all would only
    // keep the user waiting for that.
    if (size >= 0 && size <= kMaxImageLength) {
      sha256 = FileSha256(image);
      std::fprintf(console.out, "image %s: %lld bytes, sha256 %s\n", image.c_str(),
                   static_cast<long long>(size), sha256.c_str());
      std::fflush(console.out);
    }
  }

  ConsoleBackend backend(console);
  SetCurrentBackend(&backend);
  CUpdateDlg dlg;
  LinkLimits limits;
  if (o.connectTimeoutMs > 0) limits.connectMs = o.connectTimeoutMs;
  if (o.readTimeoutMs > 0) {
    limits.frameReadMs = o.readTimeoutMs;
    limits.flashReadMs = std::max(o.readTimeoutMs, kFlashReadTimeoutMs);
  }
  dlg.SetLinkLimits(limits);
  dlg.SetOnUpdateEnded([&](const CUpdateDlg& ended) { RecordInHistory(ended, "cli", sha256); });
  backend.script = [&](ConsoleWindow& window) {
    window.Fill(IDC_ADDRESS, address);
    window.Fill(IDC_PORT, port);
    window.Fill(IDC_FILENAME, image);
    window.Click(IDC_UPDATE);
    window.Click(IDCANCEL);  // the exit: closes whatever is still open
  };
  dlg.DoModal();
  SetCurrentBackend(nullptr);
  report = dlg.lastReport();
  if (report.imageSize >= 0) size = report.imageSize;
  int exit = ExitFor(dlg.lastUpdateEnd());
  if (nowhere != nullptr) std::fclose(nowhere);
  return finish(exit);
}
