#pragma once

#include <cstdint>
#include <utility>

// Low-level input of the image file, behind an interface that tests replace
// to make reads fail. Paths are the file system's own bytes, never a code
// page 932 round trip (which can name another file).
namespace platform::file {

using Handle = int;  // negative: not open

class Files {
 public:
  virtual ~Files() = default;
  // Opens a regular file for reading without denying anyone access; a
  // folder, device or pipe does not open.
  virtual Handle OpenReadBinary(const char* path) = 0;
  // The count read, 0 at the end of the file, negative on error.
  virtual long Read(Handle h, void* buffer, unsigned count) = 0;
  // The length in bytes, negative on error.
  virtual int64_t Length(Handle h) = 0;
  virtual void Close(Handle h) = 0;
};

Files& Current();

// One open file, closed when it goes out of scope or is given up: the one
// place where the image is closed.
class OpenFile {
 public:
  OpenFile() = default;
  // Opens path through the files in use; not open() when that fails.
  static OpenFile Open(const char* path);
  ~OpenFile() { Close(); }
  OpenFile(OpenFile&& other) noexcept { *this = std::move(other); }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool open() const { return handle_ >= 0; }
  long Read(void* buffer, unsigned count);
  int64_t Length();
  void Close();

 private:
  Files* files_ = nullptr;
  Handle handle_ = -1;
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no socket or file opened later takes one of them (and the program's own
// texts never go into a device's link). Called first thing in main().
void OpenStandardDescriptors();

class ScopedFiles {
 public:
  explicit ScopedFiles(Files& files);
  ~ScopedFiles();
  ScopedFiles(const ScopedFiles&) = delete;
  ScopedFiles& operator=(const ScopedFiles&) = delete;

 private:
  Files* previous_;
};

}  // namespace platform::file
