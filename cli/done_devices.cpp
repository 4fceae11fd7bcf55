#include "cli/done_devices.h"

#include <cstdlib>

#include "device/busy.h"
#include "platform/net/net.h"
#include "report/history.h"

namespace {

std::pair<uint32_t, long> Key(const std::string& address, const std::string& port) {
  return {platform::net::InetAddr(address.c_str()), std::strtol(port.c_str(), nullptr, 10)};
}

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

}  // namespace

DoneDevices DoneDevices::Read(const std::string& historyPath, size_t from) {
  DoneDevices done;
  HistoryRead history = ReadHistory(historyPath, 0, from);
  done.error_ = history.error;
  done.size_ = history.size;
  for (UpdateRecord& r : history.records) {
    if (TouchedDevice(r)) done.latest_[Key(r.address, r.port)] = std::move(r);
  }
  return done;
}

const UpdateRecord* DoneDevices::Done(const std::string& address, const std::string& port,
                                      const std::string& sha256) const {
  auto it = latest_.find(Key(address, port));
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
  r.cause = "already updated with this image (" + done.endTime + ")";
  return r;
}
