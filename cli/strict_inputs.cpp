#include "cli/strict_inputs.h"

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
