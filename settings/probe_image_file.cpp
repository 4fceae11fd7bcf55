#include "settings/probe_image_file.h"

#include "platform/file/file.h"

bool ProbeImageFile(const char* path, int64_t* length) {
  if (path == nullptr || *path == '\0') return false;
  platform::file::OpenFile file = platform::file::OpenFile::Open(path);
  if (!file.open()) return false;
  if (length != nullptr) *length = file.Length();
  return true;
}
