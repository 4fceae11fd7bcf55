#pragma once

#include <string>

// A JSON string literal of a text: quotes, escapes, and bytes that are not
// UTF-8 (a file name may hold any) as \u00XX of their Latin-1 reading, so
// the output stays valid JSON.
std::string JsonString(const std::string& text);

// The value of a key in one of our own flat JSON objects (keys unique,
// strings written by JsonString): a string unescaped, anything else as
// written; empty when the key is missing.
std::string JsonField(const std::string& json, const std::string& key);
