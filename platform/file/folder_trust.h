#pragma once

#include <sys/stat.h>

#include <string>

// Whether a folder can be trusted with files others must not replace (lock
// files, received images): a real folder, no link, owned by root or by
// this user, and sticky where others may write (or they could remove or
// rename what is in it).
namespace platform::file {

// Empty when trusted; else what it is: "a link", "not a folder", "another
// user's", "writable by others and not sticky". `st` is from lstat or
// fstat.
std::string FolderDistrust(const struct stat& st);

// "(owner NAME, mode 1777)", NAME the user's name where known, else "uid N".
std::string OwnerAndMode(const struct stat& st);
std::string OwnerName(uid_t uid);

}  // namespace platform::file
