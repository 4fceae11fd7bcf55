#pragma once

#include "report/update_record.h"

// Tells the desktop of the window's updates (platform/desktop), and passes
// every event on to the next observer (the history) first.
class DesktopActivity final : public UpdateObserver {
 public:
  explicit DesktopActivity(UpdateObserver& next) : next_(next) {}
  void Started(const UpdateRecord& record) override;
  void Phase(UpdatePhase phase) override { next_.Phase(phase); }
  void Progress(UpdatePhase phase, int percent) override;
  void StillWriting() override { next_.StillWriting(); }
  void Retrying(const UpdateRecord& record, int retry, int retries, int pauseMs) override {
    next_.Retrying(record, retry, retries, pauseMs);
  }
  void Ended(const UpdateRecord& record) override;

 private:
  UpdateObserver& next_;
};
