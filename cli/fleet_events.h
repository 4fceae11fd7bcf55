#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/json.h"

// What the fleet knows of one running device, from the JSON event lines
// its process writes (--events). Never its screen texts: those are for
// people, in Japanese, and change with the locale.
struct DeviceEvents {
  std::string phase = "starting";
  int percent = 0;
  std::optional<Json> end;  // the end event, less its "event" field: the record
  std::string partial;      // a line not yet whole
};

// Takes bytes as they came from the device's pipe, whole lines or not.
// Returns what is to be said on standard error for the device named
// `device` (ADDRESS:PORT): a retry, a wait for another update of it.
std::vector<std::string> ReadEvents(DeviceEvents& d, std::string_view bytes,
                                    const std::string& device);
