#include "cli/run_one.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/update_dlg.h"
#include "cli/done_devices.h"
#include "cli/exit_status.h"
#include "device/busy.h"
#include "device/device_frame.h"
#include "device/input_refusals.h"
#include "device/sha256.h"
#include "platform/clock/clock.h"
#include "platform/file/file.h"
#include "platform/profile/profile.h"
#include "platform/stop/stop.h"
#include "platform/text/cp932.h"
#include "platform/window/console/console_backend.h"
#include "report/history.h"
#include "report/json.h"
#include "report/record_json.h"
#include "settings/input_state.h"

using namespace platform::window;

namespace {

void PrintJsonLine(const Json& object) {
  std::printf("%s\n", object.Write().c_str());
  std::fflush(stdout);
}

// An --events line: its format and kind first, then what the kind adds.
Json EventObject(const char* kind) {
  Json e = Json::Object();
  e.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
  e.Set("event", Json::String(kind));
  return e;
}

// The update as it runs: the history's two lines and, with --events, a
// JSON line for each phase and tenth.
class CliRecorder final : public UpdateObserver {
 public:
  CliRecorder(bool events, std::string run) : events_(events), run_(std::move(run)) {}

  void Started(const UpdateRecord& record) override {
    historyFailure_ = history_.Started(WithRun(record));
  }
  void Phase(UpdatePhase phase) override {
    if (!events_) return;
    Json e = EventObject("phase");
    e.Set("phase", Json::String(PhaseName(phase)));
    PrintJsonLine(e);
  }
  void Progress(UpdatePhase phase, int percent) override {
    if (!events_) return;
    Json e = EventObject("progress");
    e.Set("phase", Json::String(PhaseName(phase)));
    e.Set("percent", Json::Number(int64_t{percent}));
    PrintJsonLine(e);
  }
  void Retrying(const UpdateRecord& record, int retry, int retries, int pauseMs) override {
    std::fprintf(stderr, "kdxupdt-cli: %s:%s: %s: %s; retry %d of %d in %d s\n",
                 record.address.c_str(), record.port.c_str(), record.step.c_str(),
                 record.cause.c_str(), retry, retries, pauseMs / 1000);
    std::fflush(stderr);
    if (!events_) return;
    Json e = EventObject("retry");
    e.Set("step", Json::String(record.step));
    e.Set("cause", Json::String(record.cause));
    e.Set("retry", Json::Number(int64_t{retry}));
    e.Set("retries", Json::Number(int64_t{retries}));
    e.Set("seconds", Json::Number(int64_t{pauseMs / 1000}));
    PrintJsonLine(e);
  }
  void StillWriting() override {
    std::fprintf(stderr,
                 "kdxupdt-cli: interrupted: the device is still writing its program; waiting for "
                 "the end (interrupt again to stop now)\n");
  }
  void Ended(const UpdateRecord& record) override {
    std::string why = history_.Ended(WithRun(record));
    if (historyFailure_.empty()) historyFailure_ = why;
    recorded_ = true;
  }

  // "history": true when both lines were written, else why not; nothing
  // when the update never got past its inputs.
  void AddHistory(Json& record) const {
    if (!recorded_) return;
    record.Set("history",
               historyFailure_.empty() ? Json::Bool(true) : Json::String(historyFailure_));
  }
  const std::string& historyFailure() const { return historyFailure_; }
  const std::string& id() const { return history_.id(); }
  bool recorded() const { return recorded_; }

 private:
  UpdateRecord WithRun(const UpdateRecord& record) const {
    UpdateRecord r = record;
    r.run = run_;
    return r;
  }
  bool events_;
  std::string run_;
  HistoryWriter history_;
  std::string historyFailure_;
  bool recorded_ = false;
};

// Where the console's texts and questions go: questions only on a
// terminal, the bar drawn on one and lines elsewhere, nothing but the
// JSON on standard output with --json or --events, nothing with --quiet
// (`nowhere` is /dev/null, or null when it could not be opened).
ConsoleOptions ConsoleFor(const CliOptions& o, FILE* nowhere) {
  ConsoleOptions console;
  console.assumeYes = o.yes;
  const bool machine = o.json || o.events;
  console.askOnTerminal = isatty(STDIN_FILENO) != 0 && !o.quiet && !machine;
  console.drawProgress = isatty(STDOUT_FILENO) != 0 && !o.quiet && !machine;
  console.progressLines = !console.drawProgress;
  if (o.quiet) {
    console.out = console.err = nowhere != nullptr ? nowhere : stderr;
  } else if (machine) {
    console.out = stderr;  // standard output holds the JSON alone
  }
  // What to click next is the window's; a terminal has no button.
  for (uint16_t state : {0x000, 0x001, 0x010, 0x100, 0x011, 0x101, 0x110, 0x111}) {
    const std::string text = platform::text::Utf8ToCp932(GuidanceText(state));
    console.unprinted.push_back(text.substr(text.find_first_not_of(' ')));
  }
  return console;
}

// A path as it goes into a line of text: control characters as \xHH, so
// that a name cannot break or fake the line.
std::string Printable(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// What is about to be sent, shown on `out`: its size and digest. The
// update then checks the bytes it sends against this digest, so what was
// shown is what the device gets, or the update fails. Empty when the
// image cannot be read or is over the limit (the update refuses it next;
// reading it all would only keep the user waiting for that). A fleet has
// read it once for all its devices.
std::string ShowImage(const CliOptions& o, const std::string& image, FILE* out) {
  int64_t size = -1;
  platform::file::OpenFile file = platform::file::OpenFile::Open(image.c_str());
  if (file.open()) {
    size = file.Length();
    file.Close();
  }
  if (size < 0 || size > kMaxImageLength) return {};
  std::string sha256 = o.imageSha256.empty() ? FileSha256(image) : o.imageSha256;
  if (!sha256.empty()) {
    std::fprintf(out, "image %s: %lld bytes, sha256 %s\n", image.c_str(),
                 static_cast<long long>(size), sha256.c_str());
    std::fflush(out);
  }
  return sha256;
}

// One update per device at a time, across processes: the device's lock,
// waited for as --wait-busy allows and said while waited for. `busyWith`
// gets the other update's process id.
platform::lock::DeviceLock HoldDevice(const CliOptions& o, const std::string& address,
                                      const std::string& port, long& busyWith) {
  platform::lock::DeviceLock lock = LockDevice(address, port, o.waitBusyMs, [&](long pid) {
    busyWith = pid;
    std::fprintf(stderr,
                 "kdxupdt-cli: %s:%s: another update of this device is running%s; waiting up to "
                 "%d s\n",
                 address.c_str(), port.c_str(),
                 pid > 0 ? (" (pid " + std::to_string(pid) + ")").c_str() : "",
                 o.waitBusyMs / 1000);
    std::fflush(stderr);
    if (o.events) {
      Json e = EventObject("busy");
      e.Set("pid", Json::Number(int64_t{pid}));
      e.Set("seconds", Json::Number(int64_t{o.waitBusyMs / 1000}));
      PrintJsonLine(e);
    }
  });
  if (!lock.error().empty()) {
    std::fprintf(stderr,
                 "kdxupdt-cli: %s:%s: no device lock (%s): another update of this device is not "
                 "kept out\n",
                 address.c_str(), port.c_str(), lock.error().c_str());
  }
  return lock;
}

// The update itself: the dialog on the console backend, its fields filled
// and its button pressed as a user would. Its record.
UpdateRecord RunDialog(const CliOptions& o, const ConsoleOptions& console,
                       const std::string& address, const std::string& port,
                       const std::string& image, const std::string& expectedSha256,
                       CliRecorder& recorder) {
  ConsoleBackend backend(console);
  SetCurrentBackend(&backend);
  CUpdateDlg dlg;
  LinkLimits limits;
  if (o.connectTimeoutMs > 0) limits.connectMs = o.connectTimeoutMs;
  if (o.readTimeoutMs > 0) {
    limits.frameReadMs = o.readTimeoutMs;
    limits.flashReadMs = std::max(o.readTimeoutMs, kFlashReadTimeoutMs);
  }
  // A device restarting after a mode switch is waited for; a connection
  // that fails before the first image byte is tried again if asked.
  limits.rebootWindowMs = kRebootWindowMs;
  limits.retries = o.retries;
  limits.busyWaitMs = o.waitBusyMs;
  dlg.SetLinkLimits(limits);
  dlg.SetFrontEnd("cli");
  dlg.SetExpectedSha256(expectedSha256);
  dlg.SetObserver(&recorder);
  backend.script = [&](ConsoleWindow& window) {
    window.Fill(IDC_ADDRESS, address);
    window.Fill(IDC_PORT, port);
    window.Fill(IDC_FILENAME, image);
    window.Click(IDC_UPDATE);
    window.Click(IDCANCEL);  // the exit: closes whatever is still open
  };
  dlg.DoModal();
  SetCurrentBackend(nullptr);
  return dlg.lastRecord();
}

// Says how the update ended: its JSON (the end event with --events), a
// history that was not written, the cause of a failure. The exit status.
int Finish(const CliOptions& o, const std::string& address, const std::string& port,
           UpdateRecord& record, const CliRecorder& recorder, UpdateRecord* out) {
  const int exit = ExitStatusFor(record.end, record.signal);
  if (recorder.recorded()) record.id = recorder.id();
  record.run = o.run;
  if (o.json || o.events) {
    Json object = RecordToJson(record);
    if (o.events) {
      // The end event is the record itself, its kind after its format.
      Json event = EventObject("end");
      for (const auto& [key, value] : object.members()) {
        if (key != "format") event.Set(key, value);
      }
      object = std::move(event);
    }
    recorder.AddHistory(object);
    PrintJsonLine(object);
  }
  if (!recorder.historyFailure().empty()) {
    std::fprintf(stderr, "kdxupdt-cli: history not written: %s\n",
                 recorder.historyFailure().c_str());
  }
  if (exit != kCompleted) {
    const std::string hint = LoopbackHint(address);
    if (!o.quiet && record.end == UpdateEnd::BadInput && record.step == "input" && !hint.empty()) {
      std::fprintf(stderr, "kdxupdt-cli: note: %s\n", hint.c_str());
    }
    std::string cause = record.cause.empty() ? "refused" : record.cause;
    // An image that cannot be used: which name was tried (not a name too
    // long to use, which would fill the line).
    if (record.end == UpdateEnd::BadInput && cause.rfind("image ", 0) == 0 &&
        cause.rfind("image path ", 0) != 0 && !record.image.empty()) {
      cause += ": " + Printable(record.image);
    }
    std::fprintf(stderr, "kdxupdt-cli: %s:%s: %s: %s\n", address.c_str(), port.c_str(),
                 record.step.empty() ? "input" : record.step.c_str(), cause.c_str());
  } else if (record.end == UpdateEnd::Completed && !o.quiet && !o.json && !o.events) {
    // One line a person or a log reader takes in at a glance.
    std::printf("kdxupdt-cli: %s:%s completed in %.1f s: %s, %lld bytes, sha256 %s\n",
                address.c_str(), port.c_str(), TotalSeconds(record),
                Printable(record.image).c_str(), static_cast<long long>(record.size),
                record.sha256.c_str());
    std::fflush(stdout);
  }
  std::fflush(stderr);
  if (out != nullptr) *out = record;
  return exit;
}

}  // namespace

int RunOne(const CliOptions& o, const std::string& address, const std::string& port,
           const std::string& image, UpdateRecord* out) {
  // From here a signal stops the update at a safe point; it never ends the
  // process with the record unwritten.
  platform::stop::CatchSignals();
  UpdateRecord record;
  record.frontEnd = "cli";
  record.address = address;
  record.port = port;
  record.image = image;
  CliRecorder recorder(o.events, o.run);
  auto refuse = [&](UpdateEnd end, const char* step, const std::string& cause) {
    record.end = end;
    record.step = step;
    record.cause = cause;
    return Finish(o, address, port, record, recorder, out);
  };

  // Refused before any connection and before the settings file is touched.
  for (const std::string& refusal : {AddressRefusal(address), PortRefusal(port)}) {
    if (!refusal.empty()) return refuse(UpdateEnd::BadInput, "input", refusal);
  }
  if (o.noSave) platform::profile::DisableProfiles();

  std::unique_ptr<FILE, int (*)(FILE*)> nowhere(std::fopen("/dev/null", "w"), std::fclose);
  const ConsoleOptions console = ConsoleFor(o, nowhere.get());
  const std::string shownSha256 = ShowImage(o, image, console.out);
  // A pinned image: any other bytes are refused before the device is
  // contacted, and the bytes sent are held to the pin.
  if (!o.sha256.empty() && !shownSha256.empty() && shownSha256 != o.sha256) {
    return refuse(UpdateEnd::BadInput, "input",
                  image + " has SHA-256 " + shownSha256 + ", not " + o.sha256 + " (--sha256)");
  }
  // Taken before the --skip-done check, so an update that ended while this
  // one waited is seen; held until the record is written.
  long busyWith = 0;
  platform::lock::DeviceLock deviceLock = HoldDevice(o, address, port, busyWith);
  if (!deviceLock.held() && deviceLock.error().empty() && platform::stop::Count() == 0) {
    record.startTime = record.endTime = platform::clock::UtcNow();
    record.end = UpdateEnd::NoConnection;
    record.step = "connect";
    record.cause = BusyCause(deviceLock, address, port, busyWith);
    recorder.Ended(record);
    return Finish(o, address, port, record, recorder, out);
  }
  if (o.skipDone && !shownSha256.empty()) {
    // A fleet read the history before; only what was written since counts.
    DoneDevices done =
        DoneDevices::Read(HistoryPath(), {DoneDevices::KeyOf(address, port)}, o.historySeen);
    if (!done.error().empty()) {
      std::fprintf(stderr, "kdxupdt-cli: --skip-done: the history cannot be read (%s); updating\n",
                   done.error().c_str());
    } else if (const UpdateRecord* last = done.Done(address, port, shownSha256)) {
      record = SkippedRecord(address, port, image, *last);
      std::fprintf(console.out, "kdxupdt-cli: %s:%s: skipped: %s\n", address.c_str(), port.c_str(),
                   record.cause.c_str());
      return Finish(o, address, port, record, recorder, out);
    }
  }
  record = RunDialog(o, console, address, port, image, o.sha256.empty() ? shownSha256 : o.sha256,
                     recorder);
  return Finish(o, address, port, record, recorder, out);
}
