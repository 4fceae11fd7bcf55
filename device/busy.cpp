#include "device/busy.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/stop/stop.h"

namespace {

constexpr char kBusy[] = "device busy: ";
constexpr int kBusyPollMs = 100;

std::string DeviceKey(const std::string& address, const std::string& port) {
  const uint32_t a = platform::net::InetAddr(address.c_str());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]) + "-" + std::to_string(std::strtol(port.c_str(), nullptr, 10));
}

}  // namespace

platform::lock::DeviceLock LockDevice(const std::string& address, const std::string& port,
                                      int waitMs, const std::function<void(long pid)>& onWait) {
  const std::string key = DeviceKey(address, port);
  platform::lock::DeviceLock lock = platform::lock::DeviceLock::TryAcquire(key);
  // A lock that cannot be trusted is no wait's matter: it is said at once.
  if (lock.held() || !lock.error().empty() || !lock.refusal().empty() || waitMs <= 0) {
    return lock;
  }
  if (onWait) onWait(lock.holder());
  for (int waited = 0; waited < waitMs;) {
    if (platform::stop::Count() > 0) return lock;
    const int slice = std::min(kBusyPollMs, waitMs - waited);
    Sleep(static_cast<uint32_t>(slice));
    waited += slice;
    lock = platform::lock::DeviceLock::TryAcquire(key);
    if (lock.held() || !lock.error().empty() || !lock.refusal().empty()) return lock;
  }
  return lock;
}

std::string BusyCause(const std::string& address, const std::string& port, long pid) {
  return kBusy + ("another update of " + address + ":" + port + " is running") +
         (pid > 0 ? " (pid " + std::to_string(pid) + ")" : "");
}

std::string BusyCause(const platform::lock::DeviceLock& lock, const std::string& address,
                      const std::string& port, long waitedFor) {
  if (!lock.refusal().empty()) return kBusy + lock.refusal();
  return BusyCause(address, port, lock.holder() > 0 ? lock.holder() : waitedFor);
}

bool IsBusyCause(const std::string& cause) {
  return cause.rfind(kBusy, 0) == 0;
}
