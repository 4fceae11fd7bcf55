#pragma once

#include <cstdint>
#include <string>

// The one record of an update, made by the update procedure and read by
// every front end: the command line's JSON and events, the history, the
// fleet's results. It changes nothing in the procedure. Texts are English
// and stable; the image path is the file system's own bytes.

enum class UpdateEnd {
  None,          // no update run yet
  BadInput,      // address, port or image refused
  Declined,      // the user answered No
  NoConnection,  // connect failed, handshake refused, mode never settled
  Failed,        // the transfer failed, or the image changed under it
  Aborted,       // the device reported an error during the transfer
  Completed,
  Interrupted,   // stopped by a signal, or its process ended without an end
  NotAttempted,  // a fleet device that was never started
  Skipped,       // left out on purpose (already done)
};

enum class UpdatePhase { Connect, Handshake, Transfer, Write };

struct UpdateRecord {
  static constexpr int kFormat = 1;
  std::string id;                  // pairs a history's started and end records
  std::string frontEnd;            // window, cli
  std::string run;                 // the run it was part of (--run); empty: none
  std::string startTime, endTime;  // UTC, 2026-12-12T17:54:36Z
  std::string address, port;       // as typed
  std::string image;               // the path as given, exact bytes
  int64_t size = -1;               // the length announced (or probed)
  std::string sha256;              // of the bytes read for the device; empty: none
  UpdateEnd end = UpdateEnd::None;
  std::string step;       // input, connect, handshake, transfer, write
  std::string cause;      // one line; empty for a completed update
  int signal = 0;         // the signal that interrupted it
  int64_t bytesSent = 0;  // image bytes handed to the link
  int attempts = 0;
  double connectSeconds = 0, transferSeconds = 0, writeSeconds = 0;
};

// Told of an update as it runs. Started comes before the first byte goes
// to the device; Ended once for every update that passed its input checks.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  virtual void Started(const UpdateRecord&) {}
  virtual void Phase(UpdatePhase) {}
  virtual void Progress(UpdatePhase, int /*percent*/) {}
  // A stop was asked for while the device writes its program: the tool
  // waits for the end unless asked again.
  virtual void StillWriting() {}
  // The connection failed before the first image byte and is tried again
  // (retry `retry` of `retries`) after `pauseMs`; the record holds the step
  // and cause of the failed attempt.
  virtual void Retrying(const UpdateRecord&, int /*retry*/, int /*retries*/, int /*pauseMs*/) {}
  virtual void Ended(const UpdateRecord&) {}
};

// The end's name in records: completed, aborted, failed, no connection,
// bad input, declined, interrupted, not attempted, skipped.
const char* EndName(UpdateEnd end);
// The end for a name; None for a name that is not one.
UpdateEnd EndFromName(const std::string& name);
const char* PhaseName(UpdatePhase phase);

// The command line's exit status for an end (128 + the signal when one
// interrupted it).
int ExitStatusFor(UpdateEnd end, int signal = 0);
