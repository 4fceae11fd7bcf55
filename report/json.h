#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The tool's one JSON codec: every object it writes and every one it reads
// (records, events, the history) goes through here. Output is always valid
// UTF-8: bytes that are not UTF-8 become U+FFFD, so a text that needs its
// exact bytes kept carries them beside it (see report/record_json).
class Json {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Json() = default;
  static Json Bool(bool value);
  static Json Number(int64_t value);
  // A fixed number of decimals (seconds: 3).
  static Json Number(double value, int decimals);
  // A number as the parser read it (valid JSON number syntax).
  static Json NumberText(std::string text);
  static Json String(std::string text);
  static Json Array();
  static Json Object();

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isString() const { return type_ == Type::String; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isObject() const { return type_ == Type::Object; }

  // Values; a wrong type gives the fallback.
  const std::string& text() const { return text_; }  // a string's UTF-8
  bool boolean() const { return type_ == Type::Bool && boolean_; }
  std::optional<int64_t> integer() const;
  std::optional<double> number() const;

  // Objects keep their keys in order; Set replaces a key's value.
  Json& Set(const std::string& key, Json value);
  const Json* Find(const std::string& key) const;
  const std::vector<std::pair<std::string, Json>>& members() const { return members_; }
  void Remove(const std::string& key);
  // Arrays.
  Json& Push(Json value);
  const std::vector<Json>& items() const { return items_; }

  // One line, no spaces.
  std::string Write() const;

 private:
  Type type_ = Type::Null;
  bool boolean_ = false;
  std::string text_;  // a string's UTF-8, or a number as written
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// Parses one JSON text (RFC 8259, UTF-8); none with the reason in `error`.
std::optional<Json> ParseJson(std::string_view text, std::string* error = nullptr);

// A JSON string literal of a text; bytes that are not UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// True when the text is well-formed UTF-8.
bool IsUtf8(std::string_view text);
