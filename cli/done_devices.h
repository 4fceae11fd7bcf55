#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "report/update_record.h"

// --skip-done: which devices this host's history shows as updated with a
// given image. A device is its address and port by value (192.0.2.10 and
// port 04000 are 192.0.2.10:4000); its latest update that reached the
// device decides (declined or refused ones never touched it).
class DoneDevices {
 public:
  using Key = std::pair<uint32_t, long>;
  static Key KeyOf(const std::string& address, const std::string& port);

  // Reads the history once, from its end back to the byte `from` (an
  // earlier read's size: what was written since), for the devices `of`
  // only, and only until each has its latest update; `error` says why it
  // could not be read.
  static DoneDevices Read(const std::string& historyPath, const std::set<Key>& of, size_t from = 0);

  // The completed record that makes the device done with this image, or
  // null: its latest update failed, was another image, or there is none.
  const UpdateRecord* Done(const std::string& address, const std::string& port,
                           const std::string& sha256) const;

  const std::string& error() const { return error_; }
  // The history's size when read.
  size_t size() const { return size_; }

 private:
  std::map<Key, UpdateRecord> latest_;
  std::string error_;
  size_t size_ = 0;
};

// The skipped device's record.
UpdateRecord SkippedRecord(const std::string& address, const std::string& port,
                           const std::string& image, const UpdateRecord& done);
