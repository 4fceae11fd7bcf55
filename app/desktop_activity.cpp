#include "app/desktop_activity.h"

#include "platform/desktop/desktop.h"

void DesktopActivity::Started(const UpdateRecord& record) {
  next_.Started(record);
  if (auto* desktop = platform::desktop::Current()) {
    desktop->Begin("KDXアップデートツール: " + record.address + ":" + record.port +
                   " のバージョンアップ中");
  }
}

void DesktopActivity::Progress(UpdatePhase phase, int percent) {
  next_.Progress(phase, percent);
  if (auto* desktop = platform::desktop::Current()) desktop->Progress(percent);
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
