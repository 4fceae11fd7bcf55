#pragma once

#include <string>

// A port as typed is used only when it is a whole decimal number from 1 to
// 65535: read as atoi would, 70000 would reach port 4464 and "80abc" port 80.
bool IsUsablePort(const std::string& text);
