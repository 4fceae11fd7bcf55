#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {
namespace {

class PosixFiles final : public Files {
 public:
  Handle OpenReadBinary(const char* path) override {
    if (path == nullptr || *path == '\0') return -1;
    // Non-blocking so that a pipe cannot hold the open; it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }

  long Read(Handle h, void* buffer, unsigned count) override {
    for (;;) {
      ssize_t n = read(h, buffer, count);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  int64_t Length(Handle h) override {
    struct stat st {};
    return fstat(h, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

  void Close(Handle h) override {
    if (h >= 0) close(h);
  }
};

PosixFiles posixFiles;
Files* current = &posixFiles;

}  // namespace

Files& Current() {
  return *current;
}
OpenFile OpenFile::Open(const char* path) {
  OpenFile file;
  file.files_ = &Current();
  file.handle_ = file.files_->OpenReadBinary(path);
  return file;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    Close();
    files_ = std::exchange(other.files_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

long OpenFile::Read(void* buffer, unsigned count) {
  return open() ? files_->Read(handle_, buffer, count) : -1;
}

int64_t OpenFile::Length() {
  return open() ? files_->Length(handle_) : -1;
}

void OpenFile::Close() {
  if (open()) files_->Close(handle_);
  handle_ = -1;
}

ScopedFiles::ScopedFiles(Files& files) : previous_(current) {
  current = &files;
}
ScopedFiles::~ScopedFiles() {
  current = previous_;
}

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open() takes the lowest free descriptor: this one. Anything else
    // means /dev/null is missing, and the program must not go on.
    if (opened != fd) _exit(125);
  }
}

}  // namespace platform::file
