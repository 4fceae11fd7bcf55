#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/desktop/desktop.h"

namespace platform::desktop {

// The desktop through D-Bus: the desktop portal's Inhibit (logind's where
// no portal answers), org.freedesktop.Notifications and the task bar's
// LauncherEntry. Every call is asynchronous, so a slow or missing service
// never holds the window; with no session bus each is skipped quietly.
class DbusSession final : public QObject, public Session {
 public:
  // desktopEntry: the program's desktop file name without ".desktop".
  explicit DbusSession(QString desktopEntry);
  ~DbusSession() override;

  void Begin(const std::string& reason) override;
  void Progress(int percent) override;
  void Attention(const std::string& caption, const std::string& text) override;
  void End(const std::string& summary, const std::string& body) override;
  bool Running() const override { return running_; }

  // Whether a session bus was found at start.
  bool connected() const { return connected_; }

 private:
  void InhibitThroughPortal(const QString& reason);
  void InhibitThroughLogind(const QString& reason);
  void Release();
  void SendLauncherEntry(bool visible, double progress);
  void Notify(const QString& summary, const QString& body);

  QString desktopEntry_;
  bool connected_ = false;
  // Counts updates, so that a late reply to an ended one releases itself.
  int generation_ = 0;
  bool running_ = false;
  QString portalRequest_;  // the portal's handle while inhibited
  QDBusUnixFileDescriptor logindLock_;
  int lastPercent_ = -1;
  bool told_ = false;
};

}  // namespace platform::desktop
