#include "cli/done_devices.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "device/busy.h"
#include "platform/net/net.h"
#include "report/history.h"

namespace {

// Ends after which the device holds what the update sent, or something
// other than before: only these say what the device has now. An update
// that found the device busy never reached it.
bool TouchedDevice(const UpdateRecord& r) {
  if (r.end == UpdateEnd::NoConnection && IsBusyCause(r.cause)) return false;
  switch (r.end) {
    case UpdateEnd::Completed:
    case UpdateEnd::Failed:
    case UpdateEnd::Aborted:
    case UpdateEnd::Interrupted:
    case UpdateEnd::NoConnection:
      return true;
    default:
      return false;
  }
}

// The device a history line names, read from its text without parsing
// it: nothing when it is not written plainly (digits and dots, a decimal
// port), and the line is then parsed. A quote inside a JSON string is
// escaped, so the first "address":" is the record's own key.
std::optional<DoneDevices::Key> PlainKey(std::string_view line) {
  constexpr std::string_view kAddress = "\"address\":\"", kPort = "\"port\":";
  const size_t a = line.find(kAddress);
  const size_t p = line.find(kPort);
  if (a == std::string_view::npos || p == std::string_view::npos) return std::nullopt;
  const size_t from = a + kAddress.size();
  size_t end = from;
  while (end < line.size() &&
         (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.')) {
    ++end;
  }
  if (end == from || end >= line.size() || line[end] != '"') return std::nullopt;
  size_t digits = p + kPort.size();
  size_t portEnd = digits;
  while (portEnd < line.size() && std::isdigit(static_cast<unsigned char>(line[portEnd]))) {
    ++portEnd;
  }
  if (portEnd == digits || portEnd - digits > 5 || portEnd >= line.size() ||
      (line[portEnd] != ',' && line[portEnd] != '}')) {
    return std::nullopt;
  }
  return DoneDevices::KeyOf(std::string(line.substr(from, end - from)),
                            std::string(line.substr(digits, portEnd - digits)));
}

}  // namespace

DoneDevices::Key DoneDevices::KeyOf(const std::string& address, const std::string& port) {
  return {platform::net::InetAddr(address.c_str()), std::strtol(port.c_str(), nullptr, 10)};
}

DoneDevices DoneDevices::Read(const std::string& historyPath, const std::set<Key>& of,
                              size_t from) {
  DoneDevices done;
  // Newest first: a device's first update that touched it decides, and
  // the read ends when every device has one.
  auto undecided = [&](const Key& key) {
    return of.count(key) != 0 && done.latest_.count(key) == 0;
  };
  const std::function<bool(const UpdateRecord&)> wanted = [&](const UpdateRecord& r) {
    return undecided(KeyOf(r.address, r.port));
  };
  const std::function<bool(UpdateRecord&)> each = [&](UpdateRecord& r) {
    if (TouchedDevice(r)) done.latest_.emplace(KeyOf(r.address, r.port), std::move(r));
    return done.latest_.size() < of.size();
  };
  // Most lines are other devices': passed over unparsed.
  const std::function<bool(std::string_view)> lineWanted = [&](std::string_view line) {
    const std::optional<Key> key = PlainKey(line);
    return !key || undecided(*key);
  };
  HistoryRead history = ScanHistory(historyPath, from, lineWanted, wanted, each);
  done.error_ = history.error;
  done.size_ = history.size;
  return done;
}

const UpdateRecord* DoneDevices::Done(const std::string& address, const std::string& port,
                                      const std::string& sha256) const {
  auto it = latest_.find(KeyOf(address, port));
  if (it == latest_.end() || sha256.empty()) return nullptr;
  const UpdateRecord& r = it->second;
  return r.end == UpdateEnd::Completed && r.sha256 == sha256 ? &r : nullptr;
}

UpdateRecord SkippedRecord(const std::string& address, const std::string& port,
                           const std::string& image, const UpdateRecord& done) {
  UpdateRecord r;
  r.frontEnd = "cli";
  r.address = address;
  r.port = port;
  r.image = image;
  r.size = done.size;
  r.sha256 = done.sha256;
  r.end = UpdateEnd::Skipped;
  r.cause = "already updated with this image (" + done.endTime +
            (done.run.empty() ? "" : ", run " + done.run) + ")";
  return r;
}
