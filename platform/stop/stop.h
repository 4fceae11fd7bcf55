#pragma once

// Requests to stop from outside (SIGINT, SIGTERM, SIGHUP): counted, never
// acted on by the signal itself, so an update stops at a safe point of its
// own and still says how it ended.
namespace platform::stop {

// Catches the three signals from now on, and SIGUSR1, the stop request a
// fleet sends its devices' processes. A signal ignored when the program
// started (nohup, a background job, a fleet's device) stays ignored.
// Blocking calls they interrupt return early (no restart), so a wait on
// the device or the terminal ends.
void CatchSignals();

// The stop signals that were ignored when the program started are left so.
bool IgnoredAtStart(int signal);

// How many stop requests came so far, and the first one's signal number.
int Count();
int FirstSignal();

// The name of a signal for messages: SIGINT, SIGTERM, SIGHUP, "a stop
// request from the fleet" (SIGUSR1), or "a signal".
const char* SignalName(int signal);

// For tests: as if the signal came; and back to none.
void Request(int signal);
void Reset();

}  // namespace platform::stop
