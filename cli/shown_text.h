#pragma once

#include <string>

// A name as its bytes, for the terminal; only control bytes are shown as
// escapes (\xHH), so a line stays one line and a tab cannot shift a table.
std::string Shown(const std::string& bytes);
