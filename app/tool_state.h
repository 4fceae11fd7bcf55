#pragma once

#include <cstdint>
#include <string>

#include "device/device_frame.h"
#include "device/pacing.h"
#include "platform/file/file.h"
#include "platform/net/net.h"

// The tool's one working record, alive for the whole process.
struct ToolState {
  char host[16] = {};        // address text, at most 15 characters
  char port[8] = {};         // port text, at most 5 characters
  char filePath[768] = {};   // image path as shown and stored (code page 932)
  std::string imagePath;     // the same path as the file system names it
  std::string selectedPath;  // what the file dialog returned last
  uint16_t inputState = 0;
  // No link open: an invalid handle, so a close at exit touches nothing.
  platform::net::Socket sock = platform::net::kInvalidSocket;
  int32_t stepBytes = 0;        // image length / 11, paces the progress bar
  int64_t announcedLength = 0;  // what the size frame told the device
  // The image, open from the size announcement to the end of the transfer,
  // so the length announced and the bytes sent come from one file.
  platform::file::OpenFile image;
  uint8_t chunk[pacing::kChunkSize] = {};
  uint8_t command[kFrameSize] = {};
  uint8_t response[kFrameSize] = {};
};

// Fixed by the protocol: a device reads 1024-byte sends and 8-byte frames.
static_assert(sizeof(ToolState::chunk) == 1024);
static_assert(sizeof(ToolState::command) == 8 && sizeof(ToolState::response) == 8);

// The process's record.
ToolState& GlobalToolState();
