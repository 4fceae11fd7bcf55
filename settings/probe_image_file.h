#pragma once

#include <cstdint>

// Whether the update image can be used: it opens for reading, and is closed
// again at once. An empty path fails. The path is the file system's own
// bytes. When length is given it receives the file's length.
bool ProbeImageFile(const char* path, int64_t* length = nullptr);
