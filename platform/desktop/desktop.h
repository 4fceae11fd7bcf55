#pragma once

#include <string>

// What the desktop is told while a long update runs: keep the machine
// awake, show the progress on the task bar, and say how it ended when the
// window is not in front. Where there is no desktop to tell (no session
// bus, a terminal, a test), nothing is done.
namespace platform::desktop {

class Session {
 public:
  virtual ~Session() = default;
  // An update starts: no suspend or idle sleep until End; progress shown.
  virtual void Begin(const std::string& reason) = 0;
  virtual void Progress(int percent) = 0;
  // A box asks for the user during the update (its result, mostly): told
  // as a notification when the window is not the active one.
  virtual void Attention(const std::string& caption, const std::string& text) = 0;
  // The update ended: the inhibition is released and the progress hidden;
  // if no box was shown for it and the window is not active, the end is
  // told as a notification.
  virtual void End(const std::string& summary, const std::string& body) = 0;
  virtual bool Running() const = 0;
};

// The session of the program's desktop, or nullptr.
Session* Current();
void SetCurrent(Session* session);

}  // namespace platform::desktop
