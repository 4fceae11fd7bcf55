#include "platform/file/folder_trust.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

namespace platform::file {

std::string FolderDistrust(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "another user's";
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (shared && (st.st_mode & S_ISVTX) == 0) return "writable by others and not sticky";
  return {};
}

std::string OwnerName(uid_t uid) {
  char buffer[1024];
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string OwnerAndMode(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "(owner " + OwnerName(st.st_uid) + ", mode " + mode + ")";
}

}  // namespace platform::file
