#include "cli/fleet_events.h"

namespace {

std::string Text(const Json& event, const char* key) {
  const Json* v = event.Find(key);
  return v != nullptr && v->isString() ? v->text() : std::string("?");
}

std::string Number(const Json& event, const char* key) {
  const Json* v = event.Find(key);
  return v != nullptr ? std::to_string(v->integer().value_or(0)) : std::string("?");
}

// One line; what to say, or nothing.
std::string ReadEventLine(DeviceEvents& d, const std::string& line, const std::string& device) {
  std::optional<Json> event = ParseJson(line);
  if (!event || !event->isObject()) return {};
  const Json* kind = event->Find("event");
  if (kind == nullptr || !kind->isString()) return {};
  const std::string& k = kind->text();
  if (k == "retry") {
    return "kdxupdt-cli: " + device + ": " + Text(*event, "step") + ": " + Text(*event, "cause") +
           "; retry " + Number(*event, "retry") + " of " + Number(*event, "retries") + " in " +
           Number(*event, "seconds") + " s";
  }
  if (k == "busy") {
    const Json* pid = event->Find("pid");
    const int64_t holder = pid != nullptr ? pid->integer().value_or(0) : 0;
    d.phase = "busy";
    return "kdxupdt-cli: " + device + ": another update of this device is running" +
           (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
           "; waiting up to " + (event->Find("seconds") ? Number(*event, "seconds") : "0") + " s";
  }
  const Json* phase = event->Find("phase");
  if (k == "phase" && phase != nullptr && phase->isString()) {
    d.phase = phase->text();
    d.percent = 0;
  } else if (k == "progress") {
    if (const Json* percent = event->Find("percent")) {
      d.percent = static_cast<int>(percent->integer().value_or(d.percent));
    }
  } else if (k == "end") {
    event->Remove("event");
    d.end = std::move(*event);
  }
  return {};
}

}  // namespace

std::vector<std::string> ReadEvents(DeviceEvents& d, std::string_view bytes,
                                    const std::string& device) {
  std::vector<std::string> said;
  d.partial.append(bytes);
  size_t from = 0;
  for (size_t nl; (nl = d.partial.find('\n', from)) != std::string::npos; from = nl + 1) {
    std::string line = ReadEventLine(d, d.partial.substr(from, nl - from), device);
    if (!line.empty()) said.push_back(std::move(line));
  }
  d.partial.erase(0, from);
  return said;
}
