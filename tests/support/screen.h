#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// A small terminal screen that obeys the few sequences the fleet's live
// table writes (cursor up, erase line, erase below), to see what a person
// would see and whether the screen ever scrolled or a line wrapped.
struct Screen {
  Screen(int rows, int columns) : rows(rows), columns(columns), text(rows, std::string()) {}
  void Write(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\033') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        size_t end = bytes.find_first_of("AKJ", i + 2);
        ASSERT_NE(end, std::string::npos);
        std::string count = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'A') row = std::max(0, row - (count.empty() ? 1 : std::stoi(count)));
        if (bytes[end] == 'K') text[row].resize(std::min(text[row].size(), column));
        if (bytes[end] == 'J') {
          text[row].resize(std::min(text[row].size(), column));
          for (int r = row + 1; r < rows; ++r) text[r].clear();
        }
        i = end;
      } else if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        column = 0;  // as a terminal's own carriage return before a line feed
        if (++row == rows) {
          ++scrolls;
          text.erase(text.begin());
          text.emplace_back();
          row = rows - 1;
        }
      } else {
        ASSERT_LT(column, static_cast<size_t>(columns)) << "a line wrapped";
        if (text[row].size() <= column) text[row].resize(column + 1, ' ');
        text[row][column++] = c;
      }
    }
  }
  int rows, columns;
  std::vector<std::string> text;
  int row = 0;
  size_t column = 0;
  int scrolls = 0;
};
