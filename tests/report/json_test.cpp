#include "report/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Writer: the exact text, for every kind of character a name can hold.
TEST(JsonTest, StringsAreWrittenAsValidJson) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"uo\\te/", "\"q\\\"uo\\\\te/\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"fw-\xC3\xA9.bin", "\"fw-\xC3\xA9.bin\""},                    // é stays UTF-8
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},  // 日本 at the end
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                  // four bytes
      {"fw-\xE9.bin", "\"fw-\xEF\xBF\xBD.bin\""},                    // Latin-1 é: not UTF-8
      {"cut\xE3\x81", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},            // a character cut at the end
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong slash
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
    EXPECT_TRUE(IsUtf8(JsonString(c.text)));
    std::optional<Json> back = ParseJson(c.json);
    ASSERT_TRUE(back.has_value());
    // Valid UTF-8 comes back exactly.
    if (IsUtf8(c.text)) {
      EXPECT_EQ(back->text(), c.text);
    }
  }
}

TEST(JsonTest, EscapesAreRead) {
  struct Case {
    const char* json;
    std::string text;
  };
  const Case cases[] = {
      {R"("fw-\u00e9.bin")", "fw-\xC3\xA9.bin"}, {R"("\u65e5\u672C")", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"("\ud83d")", "\xEF\xBF\xBD"},            // a lone surrogate
      {R"("\ude00x")", "\xEF\xBF\xBDx"},         {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::optional<Json> v = ParseJson(c.json);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(JsonTest, BrokenTextIsRefused) {
  for (const std::string& text :
       std::vector<std::string>{"", "{", "{\"a\":1,}", "{\"a\" 1}", "[1 2]", "\"open", "\"a\nb\"",
                                "\"\\x\"", "\"\\u12\"", "01", "1.", "-", "1e", "tru", "{} {}",
                                "\"\xE9\"", "{\"a\":1}x", std::string(100, '[')}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseJson(text, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonTest, ObjectsKeepTheirOrderAndTypes) {
  std::optional<Json> v =
      ParseJson(R"( {"format":1,"size":2147483647,"s":{"connect":0.250},"ok":true,)"
                R"("none":null,"list":[1,"two",false],"neg":-3e2} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Write(),
            R"({"format":1,"size":2147483647,"s":{"connect":0.250},"ok":true,"none":null,)"
            R"("list":[1,"two",false],"neg":-3e2})");
  EXPECT_EQ(v->Find("size")->integer(), 2147483647);
  EXPECT_DOUBLE_EQ(v->Find("s")->Find("connect")->number().value(), 0.25);
  EXPECT_FALSE(v->Find("neg")->integer().has_value());  // not a whole number as written
  EXPECT_TRUE(v->Find("ok")->boolean());
  EXPECT_TRUE(v->Find("none")->isNull());
  EXPECT_EQ(v->Find("missing"), nullptr);

  Json o = Json::Object();
  o.Set("b", Json::Number(int64_t{-7}));
  o.Set("a", Json::Number(1.5, 3));
  o.Set("b", Json::String("again"));
  EXPECT_EQ(o.Write(), R"({"b":"again","a":1.500})");
}

// A number is always written whole and as JSON: a huge value keeps every
// digit (it once was cut at 63 characters), and JSON has no infinity or NaN.
TEST(JsonTest, NumbersAreWrittenWholeAndValid) {
  const std::string huge = "1606938044258990275541962092341162602522202993782792835301376.000";
  EXPECT_EQ(Json::Number(std::ldexp(1.0, 200), 3).Write(), huge);  // 2^200, 65 characters
  EXPECT_EQ(Json::Number(-0.0625, 3).Write(), "-0.062");
  EXPECT_EQ(Json::Number(std::numeric_limits<double>::infinity(), 3).Write(), "0.000");
  EXPECT_EQ(Json::Number(std::numeric_limits<double>::quiet_NaN(), 3).Write(), "0.000");
  std::optional<Json> back = ParseJson(huge);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->number(), std::ldexp(1.0, 200));
}

}  // namespace
