#pragma once

// While the window's thread waits (a pause, a wait on the device), a front
// end with a window system gives that system a turn now and then, so the
// window repaints when uncovered and answers the desktop's liveness ping.
// A turn acts on no input. With no turn set (the console, the tests) waits
// are plain.
namespace platform::wait {

using Turn = void (*)();

void SetTurn(Turn turn);
bool HasTurn();
void GiveTurn();

// How long a wait goes between turns.
inline constexpr int kTurnIntervalMs = 10;

}  // namespace platform::wait
