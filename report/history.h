#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/update_record.h"

// The update history: for every update that passed its input checks, from
// any front end, a "started" line before the first byte goes to the device
// and an end line after, in $XDG_STATE_HOME/kdxupdt/history.jsonl (default
// ~/.local/state/kdxupdt/history.jsonl). The technician's answer to "which
// firmware did that device get, and when?"; an update whose end line never
// came (its process was killed) reads as interrupted.

std::string HistoryPath();
// The history kept under a state folder (what XDG_STATE_HOME names).
std::string HistoryPathIn(const std::string& stateHome);

// Writes one update's lines; each call returns the empty text when written,
// else why not (one line). A failure changes nothing else.
class HistoryWriter {
 public:
  std::string Started(const UpdateRecord& record);
  std::string Ended(const UpdateRecord& record);
  // The id given to the update's lines; the record passed on carries it.
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// Appends one line, whole: after a line end if the file lacks its last one,
// under a lock so concurrent writers never interleave, and taken back if
// the disk is full. Only a regular file is written. Empty, or why not.
std::string AppendHistoryLine(const std::string& path, std::string line);

struct HistoryRead {
  std::vector<UpdateRecord> records;  // oldest first
  size_t unreadable = 0;              // lines that are not records
  std::string error;                  // the file could not be read
  size_t size = 0;                    // the file's size when read
};

// The last `count` updates (all when 0), each started line paired with its
// end line; a started line without one is the record of an interrupted
// update. Reads from the end of the file, only as far back as needed, and
// never before the byte `from` (a line start: the size of an earlier read,
// so only what was written since is read).
HistoryRead ReadHistory(const std::string& path, size_t count, size_t from = 0);

// The same read as a stream, in memory that does not grow with the file:
// each update's record, newest first, that `wanted` lets through (all when
// empty) to `each`, until it returns false. `lineWanted` (when set) passes
// over a line before it is parsed, for speed: it must never refuse a line
// `wanted` would take. `records` stays empty.
HistoryRead ScanHistory(const std::string& path, size_t from,
                        const std::function<bool(std::string_view line)>& lineWanted,
                        const std::function<bool(const UpdateRecord&)>& wanted,
                        const std::function<bool(UpdateRecord&)>& each);
