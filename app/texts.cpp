#include "app/texts.h"

#include <string>
#include <unordered_map>

#include "platform/text/cp932.h"

const char* Cp932(const char* utf8Literal) {
  // Keyed by the text itself, not its address: a text built in a reused
  // buffer must not come back as what the buffer held before. The map's
  // entries never move, so the pointers handed out stay valid.
  static std::unordered_map<std::string, std::string> cache;
  auto [it, inserted] = cache.try_emplace(utf8Literal);
  if (inserted) it->second = platform::text::Utf8ToCp932(utf8Literal);
  return it->second.c_str();
}
