#include "app/desktop_activity.h"

#include <algorithm>

#include "device/pacing.h"
#include "platform/desktop/desktop.h"

int WholeUpdatePercent(int64_t imageBytes, UpdatePhase phase, int percent) {
  using namespace pacing;
  // The pauses dominate both: a chunk's, a status read's after each 64
  // sends, the bar's ten advances; then the write phase's ten steps.
  const int64_t chunks = (std::max<int64_t>(imageBytes, 0) + kChunkSize - 1) / kChunkSize;
  const int64_t transferMs = chunks * kBeforeChunkMs + chunks / kSendsPerStatus * kBeforeStatusMs +
                             int64_t{kProgressSteps} * kProgressStepMs;
  const int64_t writeMs = int64_t{kWriteSteps} * kWriteStepMs;
  const int64_t doneMs = phase == UpdatePhase::Transfer ? transferMs * percent / 100
                         : phase == UpdatePhase::Write  ? transferMs + writeMs * percent / 100
                                                        : 0;
  return static_cast<int>(doneMs * 100 / (transferMs + writeMs));
}

void DesktopActivity::Started(const UpdateRecord& record) {
  next_.Started(record);
  imageBytes_ = record.size;
  if (auto* desktop = platform::desktop::Current()) {
    desktop->Begin("KDXアップデートツール: " + record.address + ":" + record.port +
                   " のバージョンアップ中");
  }
}

void DesktopActivity::Progress(UpdatePhase phase, int percent) {
  next_.Progress(phase, percent);
  if (auto* desktop = platform::desktop::Current()) {
    desktop->Progress(WholeUpdatePercent(imageBytes_, phase, percent));
  }
}

void DesktopActivity::Ended(const UpdateRecord& record) {
  next_.Ended(record);
  auto* desktop = platform::desktop::Current();
  if (desktop == nullptr) return;
  std::string where = record.address + ":" + record.port;
  desktop->End("バージョンアップ",
               record.end == UpdateEnd::Completed
                   ? where + " のバージョンアップ完了しました"
                   : where + " のバージョンアップは完了しませんでした（" + record.cause + "）");
}
