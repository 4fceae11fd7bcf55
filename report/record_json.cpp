#include "report/record_json.h"

#include <cmath>
#include <cstdlib>

namespace {

Json TextOrNull(const std::string& text) {
  return text.empty() ? Json() : Json::String(text);
}

// The port as a number when it is one (1-65535 in plain decimal), else the
// text as typed.
Json Port(const std::string& port) {
  bool digits = !port.empty() && port.size() <= 5 && port[0] != '0' &&
                port.find_first_not_of("0123456789") == std::string::npos;
  long value = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
  return value >= 1 && value <= 65535 ? Json::Number(int64_t{value}) : Json::String(port);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

void SetImage(Json& object, const std::string& path) {
  object.Set("image", Json::String(path));  // the writer puts U+FFFD for odd bytes
  if (!IsUtf8(path)) object.Set("imageBytes", Json::String(Hex(path)));
}

// Which device got which image: the same fields in both kinds of line.
void SetDevice(Json& object, const UpdateRecord& r) {
  object.Set("address", Json::String(r.address));
  object.Set("port", Port(r.port));
  SetImage(object, r.image);
  object.Set("size", r.size >= 0 ? Json::Number(r.size) : Json());
}

// The common head of both kinds of history line.
Json Head() {
  Json o = Json::Object();
  o.Set("format", Json::Number(int64_t{UpdateRecord::kFormat}));
  return o;
}

std::string Text(const Json& object, const char* key) {
  const Json* v = object.Find(key);
  if (v == nullptr) return {};
  if (v->isString()) return v->text();
  if (v->isNumber()) return v->text();
  return {};
}

// Seconds no update can take (negative, not finite, over a year) read as 0,
// so a damaged line cannot upset the table's sums.
double SaneSeconds(const Json* s) {
  double seconds = s != nullptr ? s->number().value_or(0) : 0;
  return std::isfinite(seconds) && seconds >= 0 && seconds <= 366.0 * 24 * 3600 ? seconds : 0;
}

double Seconds(const Json* v, const char* key) {
  return v != nullptr ? SaneSeconds(v->Find(key)) : 0;
}

}  // namespace

Json RecordToJson(const UpdateRecord& r) {
  Json o = Head();
  if (!r.id.empty()) o.Set("id", Json::String(r.id));
  o.Set("frontend", TextOrNull(r.frontEnd));
  if (!r.run.empty()) o.Set("run", Json::String(r.run));
  o.Set("startTime", TextOrNull(r.startTime));
  o.Set("endTime", TextOrNull(r.endTime));
  SetDevice(o, r);
  o.Set("sha256", TextOrNull(r.sha256));
  o.Set("end", Json::String(EndName(r.end)));
  o.Set("step", TextOrNull(r.step));
  o.Set("cause", TextOrNull(r.cause));
  o.Set("exit", Json::Number(int64_t{ExitStatusFor(r.end, r.signal)}));
  if (r.signal > 0) o.Set("signal", Json::Number(int64_t{r.signal}));
  o.Set("bytesSent", Json::Number(r.bytesSent));
  o.Set("attempts", Json::Number(int64_t{r.attempts}));
  Json seconds = Json::Object();
  seconds.Set("connect", Json::Number(r.connectSeconds, 3));
  seconds.Set("transfer", Json::Number(r.transferSeconds, 3));
  seconds.Set("write", Json::Number(r.writeSeconds, 3));
  o.Set("seconds", std::move(seconds));
  return o;
}

Json StartedToJson(const UpdateRecord& r) {
  Json o = Head();
  o.Set("record", Json::String("started"));
  o.Set("id", Json::String(r.id));
  o.Set("frontend", TextOrNull(r.frontEnd));
  if (!r.run.empty()) o.Set("run", Json::String(r.run));
  o.Set("startTime", TextOrNull(r.startTime));
  SetDevice(o, r);
  return o;
}

std::string ImagePathOf(const Json& object) {
  const Json* bytes = object.Find("imageBytes");
  if (bytes != nullptr && bytes->isString()) {
    if (std::optional<std::string> exact = FromHex(bytes->text())) return *exact;
  }
  return Text(object, "image");
}

std::optional<UpdateRecord> RecordFromJson(const Json& o) {
  if (!o.isObject() || o.Find("address") == nullptr) return std::nullopt;
  UpdateRecord r;
  r.id = Text(o, "id");
  r.frontEnd = Text(o, "frontend");
  r.run = Text(o, "run");
  r.startTime = Text(o, "startTime");
  r.endTime = Text(o, "endTime");
  if (r.endTime.empty()) r.endTime = Text(o, "time");  // the first history lines
  r.address = Text(o, "address");
  r.port = Text(o, "port");
  r.image = ImagePathOf(o);
  if (const Json* size = o.Find("size")) r.size = size->integer().value_or(-1);
  r.sha256 = Text(o, "sha256");
  std::string end = Text(o, "end");
  r.end = EndFromName(end);
  if (end == "transfer failed") r.end = UpdateEnd::Failed;  // named so before format 1
  r.step = Text(o, "step");
  r.cause = Text(o, "cause");
  if (const Json* s = o.Find("signal")) r.signal = static_cast<int>(s->integer().value_or(0));
  if (const Json* b = o.Find("bytesSent")) r.bytesSent = b->integer().value_or(0);
  if (const Json* a = o.Find("attempts")) r.attempts = static_cast<int>(a->integer().value_or(0));
  const Json* seconds = o.Find("seconds");
  if (seconds != nullptr && seconds->isNumber()) {
    r.transferSeconds = SaneSeconds(seconds);  // one total before format 1
  } else {
    r.connectSeconds = Seconds(seconds, "connect");
    r.transferSeconds = Seconds(seconds, "transfer");
    r.writeSeconds = Seconds(seconds, "write");
  }
  return r;
}

double TotalSeconds(const UpdateRecord& r) {
  return r.connectSeconds + r.transferSeconds + r.writeSeconds;
}
