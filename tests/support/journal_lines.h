#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Building the journal lines a test expects.
using Lines = std::vector<std::string>;

// The parts one after another.
inline Lines Cat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A guidance text as the message field gets it: blanked out, written, drawn.
inline Lines Guidance(const std::string& text) {
  return {"text IDC_MESSAGE <62 spaces>", "text IDC_MESSAGE \"" + text + "\"", "update"};
}
