#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), so a log or the update history names exactly which
// image a device was sent.
class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t size);
  // The digest in lower-case hex; the object is spent afterwards.
  std::string Hex();

 private:
  void Block(const uint8_t* block);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// The digest of a file's content, read by its own name; empty when it
// cannot be read.
std::string FileSha256(const std::string& path);
