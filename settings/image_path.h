#pragma once

#include <cstdint>
#include <string>

#include "app/tool_state.h"

// The image is named by the file system's own bytes (imagePath) and opened
// by exactly that name. Its code page 932 form (filePath) is what the window
// shows and the settings file stores, and only when it names the same file.

// The longest name taken, in bytes; a longer one is refused rather than cut
// (a cut name can name another file).
inline constexpr size_t kMaxImagePathBytes = sizeof(ToolState::filePath) - 1;

// Takes a name into the state: imagePath as given, filePath its code page
// 932 form cut to the buffer.
void SetImagePath(ToolState& state, const std::string& name);

// Whether the named image can be used: not too long, and it opens (see
// ProbeImageFile). The length is given back when asked for.
bool ProbeImagePath(const std::string& name, int64_t* length = nullptr);

// Writes "File" with the name's code page 932 form; a name that has none is
// not stored, and "File" keeps its value.
void StoreImagePath(const std::string& name);
