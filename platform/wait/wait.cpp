#include "platform/wait/wait.h"

namespace platform::wait {
namespace {
Turn current = nullptr;
}

void SetTurn(Turn turn) {
  current = turn;
}

bool HasTurn() {
  return current != nullptr;
}

void GiveTurn() {
  if (current != nullptr) current();
}

}  // namespace platform::wait
