#include "platform/desktop/desktop.h"

namespace platform::desktop {
namespace {
Session* current = nullptr;
}  // namespace

Session* Current() {
  return current;
}

void SetCurrent(Session* session) {
  current = session;
}

}  // namespace platform::desktop
