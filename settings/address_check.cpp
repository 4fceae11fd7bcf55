#include "settings/address_check.h"

#include "app/update_dlg.h"
#include "platform/net/net.h"

bool IsClassfulUsable(uint32_t address) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  unsigned a = bytes[0], b = bytes[1], c = bytes[2], d = bytes[3];
  if (a <= 127) {
    if (a == 0 || a == 127) return false;
    if (b == 0 && c == 0 && d == 0) return false;
    if (b == 255 && c == 255 && d == 255) return false;
    return true;
  }
  if (a <= 191) {
    if ((a == 128 && b == 0) || (a == 191 && b == 255)) return false;
    if ((c == 0 && d == 0) || (c == 255 && d == 255)) return false;
    return true;
  }
  if (a <= 223) {
    if ((a == 192 && b == 0 && c == 0) || (a == 223 && b == 255 && c == 255)) return false;
    if (d == 0 || d == 255) return false;
    return true;
  }
  return true;
}

// A text the parser rejects reads as 255.255.255.255 and so passes here;
// the link stops it when it resolves the address.
int CUpdateDlg::IsUsableAddress() {
  return IsClassfulUsable(platform::net::InetAddr(state_.host)) ? 1 : 0;
}
