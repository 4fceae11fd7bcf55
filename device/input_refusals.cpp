#include "device/input_refusals.h"

#include "device/device_frame.h"
#include "platform/net/net.h"
#include "settings/address_check.h"
#include "settings/image_path.h"
#include "settings/port_check.h"

std::string AddressRefusal(const std::string& text) {
  const std::string reason = "address must be four decimal numbers 0-255 (a.b.c.d)";
  int parts = 0;
  size_t pos = 0;
  for (;;) {
    size_t dot = text.find('.', pos);
    std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return reason;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return reason;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return reason;
    ++parts;
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  if (parts != 4) return reason;
  if (text == "255.255.255.255") return "address 255.255.255.255 is the broadcast address";
  return {};
}

std::string PortRefusal(const std::string& text) {
  return IsUsablePort(text) ? std::string() : "port must be 1-65535";
}

std::string ClassfulRefusal(const std::string& text) {
  if (IsClassfulUsable(platform::net::InetAddr(text.c_str()))) return {};
  const std::string hint = LoopbackHint(text);
  return kAddressCheckRefusal + (hint.empty() ? "" : " (" + hint + ")");
}

std::string LoopbackHint(const std::string& text) {
  if (text.rfind("127.", 0) != 0) return {};
  return "127.x.x.x is this host itself, never a device; to try the tool, "
         "kdxupdt-devsim --sandbox runs emulated devices at 192.0.2.10 and up";
}

std::string ImagePathRefusal(const std::string& path, int64_t* length) {
  if (path.size() > kMaxImagePathBytes) {
    return "image path longer than " + std::to_string(kMaxImagePathBytes) + " bytes";
  }
  if (!ProbeImagePath(path, length)) return "image not found, or not a readable regular file";
  return {};
}

std::string ImageSizeRefusal(int64_t length) {
  if (length <= kMaxImageLength) return {};
  return "image too large (" + std::to_string(length) + " bytes; at most " +
         std::to_string(kMaxImageLength) + ")";
}

std::string ImageRefusal(const std::string& path) {
  int64_t length = 0;
  std::string why = ImagePathRefusal(path, &length);
  return why.empty() ? ImageSizeRefusal(length) : why;
}
