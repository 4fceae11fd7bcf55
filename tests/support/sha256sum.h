#pragma once

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

// The SHA-256 of some bytes as coreutils' sha256sum computes it: an answer
// that does not come from the code under test.
inline std::string Sha256Sum(const std::string& bytes) {
  TempDir dir;
  dir.Write("data", bytes);
  std::string command = "sha256sum '" + dir.File("data") + "'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "(sha256sum did not run)";
  char hex[65] = {};
  size_t n = std::fread(hex, 1, 64, p);
  pclose(p);
  return std::string(hex, n);
}
