#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/desktop/desktop.h"

namespace platform::desktop {

// The desktop through D-Bus: a suspend and idle inhibition, taken from the
// first that gives one of the desktop portal, logind, the screen saver and
// GNOME's session manager; org.freedesktop.Notifications and the task
// bar's LauncherEntry. Every call is asynchronous, so a slow or missing
// service never holds the window; with no session bus each is skipped
// quietly.
class DbusSession final : public QObject, public Session {
  Q_OBJECT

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

  // Where the inhibition comes from, in the order tried.
  enum class Inhibitor { Portal, Logind, ScreenSaver, GnomeSession, None };

 private Q_SLOTS:
  void OnPortalResponse(const QDBusMessage& message);

 private:
  void Inhibit(Inhibitor way);
  void InhibitThroughPortal();
  void InhibitThroughLogind();
  void InhibitWithCookie(Inhibitor way);
  // `way` gave nothing, for `why`: the next is tried.
  void Refused(Inhibitor way, const QString& why);
  void Release();
  void WatchPortalRequest(const QString& path, bool watch);
  void SendLauncherEntry(bool visible, double progress);
  void Notify(const QString& summary, const QString& body);

  QString desktopEntry_;
  bool connected_ = false;
  // Counts updates, so that a late reply to an ended one releases itself.
  int generation_ = 0;
  bool running_ = false;
  QString reason_;
  QStringList refusals_;   // why each way gave nothing, for the warning
  QString portalRequest_;  // the portal's request while asked or held
  QDBusUnixFileDescriptor logindLock_;
  Inhibitor cookieFrom_ = Inhibitor::None;
  uint cookie_ = 0;
  int lastPercent_ = -1;
  bool told_ = false;
};

}  // namespace platform::desktop
