#pragma once

#include <cstdint>

#include "report/update_record.h"

// The task bar's share of an update of `imageBytes` at `percent` of
// `phase`: one line rising from 0 to 100 over the whole update, the
// transfer and the write phase weighted by their paced times (the window's
// own bar fills once for each).
int WholeUpdatePercent(int64_t imageBytes, UpdatePhase phase, int percent);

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
  int64_t imageBytes_ = 0;
};
