#pragma once

#include <optional>
#include <string>

#include "report/json.h"
#include "report/update_record.h"

// The update record as JSON, the one form in which it is written and read
// (--json, --events, the history, the fleet's results). Every object carries
// "format": 1. An image path that is not UTF-8 is written as "image" with
// U+FFFD in place of its odd bytes, for reading, and "imageBytes", its exact
// bytes in hex, for finding the file; a UTF-8 path has no "imageBytes", so
// no two paths share a record's name.
Json RecordToJson(const UpdateRecord& record);

// The history's mark that an update has started; its end record follows
// with the same id.
Json StartedToJson(const UpdateRecord& record);

// A record from an object of RecordToJson, or a history line of an earlier
// version; none when the object is not a record.
std::optional<UpdateRecord> RecordFromJson(const Json& object);

// The exact bytes of a path as written: from "imageBytes" when there.
std::string ImagePathOf(const Json& object);

// The total of the record's phases, in seconds.
double TotalSeconds(const UpdateRecord& record);
