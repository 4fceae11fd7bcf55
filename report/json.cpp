/*
 * Parses JSON text into Json values and writes them back, checking UTF-8 on the way in and
 * repairing it on the way out. Parser walks a string_view with one cursor: Value looks at the next
 * byte and hands off to Object, Array, String, a literal or NumberValue, and only the first error
 * is kept, which Document reports with the byte where parsing stopped. Numbers keep their source
 * text, so a parsed number is written back byte for byte and converted only when integer() or
 * number() asks. Object members stay in insertion order and are found by a linear search.
 * JsonString escapes quotes, backslashes and control bytes, and puts U+FFFD in place of each byte
 * that does not begin well-formed UTF-8.
 */
#include "report/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (Unicode's table
// 3-7: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // After E0 the second byte must be A0..BF, which excludes overlong three-byte forms; after ED
    // it must be at most 9F, which excludes the surrogates U+D800..U+DFFF, so "ED A0 80" returns
    // 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    // After F0 the floor of 90 excludes overlong four-byte forms; after F4 the ceiling of 8F keeps
    // the code point at or below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as malformed, so no byte past the end is
  // read.
  if (i + n > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  // Bytes after the second only need the continuation form 10xxxxxx; the limits that depend on the
  // lead byte apply to the second byte alone.
  for (size_t k = 2; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// Bounds the recursion through Value, Array and Object: a value nested more than 64 levels fails
// with "nested too deeply".
constexpr int kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Json> Document(std::string* error) {
    std::optional<Json> value = Value(0);
    Blank();
    // A whole value followed by anything other than blanks is an error, so "1 2" is rejected.
    if (value && at_ != s_.size()) Error("text after the value");
    if (!error_.empty()) {
      if (error != nullptr) *error = error_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return value;
  }

 private:
  // Keeping only the first message means the reason given is the first place the text went wrong.
  void Error(const char* why) {
    if (error_.empty()) error_ = why;
  }
  void Blank() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<Json> Value(int depth) {
    Blank();
    // The comma expression records the error and returns nullopt in one statement; the same
    // pattern is used throughout the parser.
    if (depth > kMaxDepth) return Error("nested too deeply"), std::nullopt;
    if (at_ >= s_.size()) return Error("a value was expected"), std::nullopt;
    char c = s_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      std::optional<std::string> text = String();
      if (!text) return std::nullopt;
      return Json::String(std::move(*text));
    }
    if (Literal("true")) return Json::Bool(true);
    if (Literal("false")) return Json::Bool(false);
    if (Literal("null")) return Json();
    // Anything that is not a container, string or literal is tried as a number, so a stray byte is
    // reported as "a value was expected".
    return NumberValue();
  }

  std::optional<Json> NumberValue() {
    size_t start = at_;
    auto digits = [&] {
      size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    // A leading zero takes no more digits: "012" stops after "0" and then fails as text after the
    // value. A lone "-" fails because no digit follows it.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return Error("a value was expected"), std::nullopt;
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return Error("a digit was expected"), std::nullopt;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return Error("a digit was expected"), std::nullopt;
    }
    // The text is kept as written, so "-1.5e3" is stored and written back exactly as "-1.5e3".
    return Json::NumberText(std::string(s_.substr(start, at_ - start)));
  }

  // Exactly four hex digits are required; on failure the cursor is partly advanced, and the caller
  // either reports an error or rewinds it.
  std::optional<uint32_t> Hex4() {
    if (at_ + 4 > s_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  std::optional<std::string> String() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= s_.size()) return Error("unterminated string"), std::nullopt;
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      // Raw bytes below 0x20 are not allowed inside a JSON string; they must arrive escaped.
      if (c < 0x20) return Error("control character in a string"), std::nullopt;
      if (c != '\\') {
        // Unescaped bytes are copied as whole UTF-8 sequences, and any invalid sequence rejects
        // the whole document.
        size_t n = Utf8Length(s_, at_);
        if (n == 0) return Error("not UTF-8"), std::nullopt;
        out.append(s_.substr(at_, n));
        at_ += n;
        continue;
      }
      if (++at_ >= s_.size()) return Error("unterminated string"), std::nullopt;
      char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<uint32_t> cp = Hex4();
          if (!cp) return Error("bad \\u escape"), std::nullopt;
          if (*cp >= 0xD800 && *cp <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
            size_t back = at_;
            at_ += 2;
            std::optional<uint32_t> low = Hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              AppendUtf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
              break;
            }
            // When the next escape is not a low surrogate, the cursor is rewound so that escape is
            // read on its own in the next pass.
            at_ = back;
          }
          // A lone surrogate names no character.
          if (*cp >= 0xD800 && *cp <= 0xDFFF) {
            out += kReplacement;
          } else {
            AppendUtf8(out, *cp);
          }
          break;
        }
        default:
          return Error("bad escape"), std::nullopt;
      }
    }
  }

  std::optional<Json> Array(int depth) {
    ++at_;
    Json array = Json::Array();
    Blank();
    if (at_ < s_.size() && s_[at_] == ']') return ++at_, array;
    for (;;) {
      std::optional<Json> item = Value(depth + 1);
      if (!item) return std::nullopt;
      array.Push(std::move(*item));
      Blank();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, array;
      // A trailing comma, as in "[1,]", reaches Value at the ']' and fails there as "a value was
      // expected".
      return Error("',' or ']' was expected"), std::nullopt;
    }
  }

  std::optional<Json> Object(int depth) {
    ++at_;
    Json object = Json::Object();
    Blank();
    if (at_ < s_.size() && s_[at_] == '}') return ++at_, object;
    for (;;) {
      Blank();
      // Keys must be strings; a trailing comma in an object, as in {"a":1,}, fails here.
      if (at_ >= s_.size() || s_[at_] != '"') return Error("a key was expected"), std::nullopt;
      std::optional<std::string> key = String();
      if (!key) return std::nullopt;
      Blank();
      if (at_ >= s_.size() || s_[at_] != ':') return Error("':' was expected"), std::nullopt;
      ++at_;
      std::optional<Json> value = Value(depth + 1);
      if (!value) return std::nullopt;
      // With a repeated key the last value wins, but it keeps the position where the key first
      // appeared.
      object.Set(*key, std::move(*value));
      Blank();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, object;
      return Error("',' or '}' was expected"), std::nullopt;
    }
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string error_;
};

// Output is compact, with no blanks, and each number is written as its stored text.
void WriteTo(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::Type::Null:
      out += "null";
      return;
    case Json::Type::Bool:
      out += value.boolean() ? "true" : "false";
      return;
    case Json::Type::Number:
      out += value.text();
      return;
    case Json::Type::String:
      out += JsonString(value.text());
      return;
    case Json::Type::Array: {
      out += '[';
      bool first = true;
      for (const Json& item : value.items()) {
        if (!first) out += ',';
        first = false;
        WriteTo(item, out);
      }
      out += ']';
      return;
    }
    case Json::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.members()) {
        if (!first) out += ',';
        first = false;
        out += JsonString(key);
        out += ':';
        WriteTo(member, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Json Json::Bool(bool value) {
  Json j;
  j.type_ = Type::Bool;
  j.boolean_ = value;
  return j;
}

Json Json::Number(int64_t value) {
  Json j;
  j.type_ = Type::Number;
  j.text_ = std::to_string(value);
  return j;
}

Json Json::Number(double value, int decimals) {
  Json j;
  j.type_ = Type::Number;
  // JSON has no infinity or NaN; and a large value must be written whole,
  // never cut to a buffer's size.
  if (!std::isfinite(value)) value = 0;
  // The first call only measures the length; the buffer gets one extra byte for the terminating
  // NUL, which pop_back then drops. For 1e20 with 2 decimals this writes all 24 characters, and an
  // infinity or NaN becomes "0.00".
  int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  j.text_.resize(static_cast<size_t>(length) + 1);
  std::snprintf(j.text_.data(), j.text_.size(), "%.*f", decimals, value);
  j.text_.pop_back();
  return j;
}

Json Json::NumberText(std::string text) {
  Json j;
  j.type_ = Type::Number;
  j.text_ = std::move(text);
  return j;
}

Json Json::String(std::string text) {
  Json j;
  j.type_ = Type::String;
  j.text_ = std::move(text);
  return j;
}

Json Json::Array() {
  Json j;
  j.type_ = Type::Array;
  return j;
}

Json Json::Object() {
  Json j;
  j.type_ = Type::Object;
  return j;
}

std::optional<int64_t> Json::integer() const {
  if (type_ != Type::Number) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno only on failure, so errno is cleared first to make ERANGE mean this call
  // overflowed.
  errno = 0;
  long long v = std::strtoll(text_.c_str(), &end, 10);
  // Only text that strtoll consumes whole counts as an integer: "1.5" and "1e3" give nullopt, as
  // does a value outside the range of long long.
  if (errno != 0 || end == text_.c_str() || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<double> Json::number() const {
  if (type_ != Type::Number) return std::nullopt;
  return std::strtod(text_.c_str(), nullptr);
}

// Keys stay unique: an existing key has its value replaced in place and keeps its position, and a
// new key is appended.
Json& Json::Set(const std::string& key, Json value) {
  for (auto& [k, v] : members_) {
    if (k == key) {
      v = std::move(value);
      return v;
    }
  }
  members_.emplace_back(key, std::move(value));
  return members_.back().second;
}

const Json* Json::Find(const std::string& key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Only the first match is erased; since Set keeps keys unique, there is at most one.
void Json::Remove(const std::string& key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return;
    }
  }
}

Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return items_.back();
}

std::string Json::Write() const {
  std::string out;
  WriteTo(*this, out);
  return out;
}

std::optional<Json> ParseJson(std::string_view text, std::string* error) {
  return Parser(text).Document(error);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      size_t n = Utf8Length(text, i);
      if (n == 0) {
        // Each byte that does not start a valid sequence becomes one U+FFFD and scanning resumes
        // at the next byte, so "\xC3(" is written as U+FFFD followed by "(".
        out += kReplacement;
      } else {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

// Walks the text one sequence at a time; empty text counts as UTF-8.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
