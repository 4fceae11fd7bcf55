#pragma once

#include <string>

// A JSON string literal of a text: quotes, escapes, and bytes that are not
// UTF-8 (a file name may hold any) as \u00XX of their Latin-1 reading, so
// the output stays valid JSON.
std::string JsonString(const std::string& text);
