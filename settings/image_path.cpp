#include "settings/image_path.h"

#include <algorithm>
#include <cstring>

#include "platform/text/cp932.h"
#include "settings/probe_image_file.h"
#include "settings/settings_keys.h"

void SetImagePath(ToolState& state, const std::string& name) {
  state.imagePath = name;
  std::string shown = platform::text::Utf8ToCp932(name);
  std::memset(state.filePath, 0, sizeof state.filePath);
  std::memcpy(state.filePath, shown.data(), std::min(shown.size(), sizeof state.filePath - 1));
}

bool ProbeImagePath(const std::string& name, int64_t* length) {
  if (name.size() > kMaxImagePathBytes) return false;
  return ProbeImageFile(name.c_str(), length);
}

void StoreImagePath(const std::string& name) {
  if (auto stored = platform::text::ExactCp932(name)) WriteSetting(kKeyFile, stored->c_str());
}
