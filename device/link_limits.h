#pragma once

// Time limits of the device link. A call that runs out fails like any other
// socket error. They are patient: a slow device is never given up on while
// it is only busy.
//
// Connect: a device that reboots after a mode switch drops connection
// attempts for ten seconds or more; the system's retries (at 1, 3, 7 and
// 15 s) reach it within 30 s.
inline constexpr int kConnectTimeoutMs = 30'000;
// Send: the device reads as it writes to flash; a send waits for room only
// while the device is busy.
inline constexpr int kSendTimeoutMs = 30'000;
// Frame read: most answers come at once; 30 s still reports a stalled
// device in well under a minute.
inline constexpr int kFrameReadTimeoutMs = 30'000;
// The reads that wait on the device's flash work, the answer to the size
// frame (it may erase first) and the final status (it may write first).
inline constexpr int kFlashReadTimeoutMs = 120'000;
// When a read brings part of a frame, the rest is awaited this long before
// the frame is taken as it stands (a device that answers short).
inline constexpr int kSplitFrameGraceMs = 100;

// After a mode switch the device restarts. A front end may take refused,
// dropped or closed connections before its first answer for the restart
// still going on, and keep trying this long.
inline constexpr int kRebootWindowMs = 60'000;
// How often a restarting device is tried.
inline constexpr int kRebootRetryMs = 500;
// Retries of a connection that failed before the first image byte: the
// pause before the first, doubled for each next, never longer than this.
inline constexpr int kFirstRetryPauseMs = 1'000;
inline constexpr int kMaxRetryPauseMs = 30'000;
inline constexpr int kMaxRetries = 100;
// Another update of the same device (another process) is waited for this
// long before this one gives up as busy.
inline constexpr int kBusyWaitMs = 5'000;

// The limits in force on one dialog; tests shorten them to see them work.
struct LinkLimits {
  int connectMs = kConnectTimeoutMs;
  int sendMs = kSendTimeoutMs;
  int frameReadMs = kFrameReadTimeoutMs;
  int flashReadMs = kFlashReadTimeoutMs;
  int splitFrameGraceMs = kSplitFrameGraceMs;
  // 0: a failed reconnect after a mode switch ends the update at once.
  int rebootWindowMs = 0;
  // Connections tried again when they fail before the first image byte.
  int retries = 0;
  // How long another update of the same device is waited for.
  int busyWaitMs = kBusyWaitMs;
};

// The pause before retry `n` (1, 2, ...): 1 s, 2 s, 4 s ... at most 30 s.
inline constexpr int RetryPauseMs(int n) {
  int pause = kFirstRetryPauseMs;
  for (int i = 1; i < n && pause < kMaxRetryPauseMs; ++i) pause *= 2;
  return pause < kMaxRetryPauseMs ? pause : kMaxRetryPauseMs;
}
