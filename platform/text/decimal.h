#pragma once

#include <cstdint>
#include <string_view>

namespace platform::text {

// A number written in plain decimal: digits only (no sign, blank, base
// prefix, point or exponent), leading zeros allowed ("09" is nine, "010"
// ten), within [low, high]. False for anything else.
inline bool ParseDecimal(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace platform::text
