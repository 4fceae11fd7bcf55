#include "platform/desktop/dbus/dbus_session.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>
#include <cstdlib>

namespace platform::desktop {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
// The portal's flags: suspend (4) and idle (8).
constexpr uint kInhibitSuspendAndIdle = 4 | 8;
constexpr char kLauncherPath[] = "/org/example/kdxupdt/LauncherEntry";

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A session bus to talk to: named in the environment, or the user's bus
// at its usual place. libdbus would otherwise start one of its own.
bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' && QFileInfo::exists(QString(runtime) + "/bus");
}

// Ends the portal's inhibition that the request handle stands for.
void ClosePortalRequest(const QString& handle) {
  QDBusConnection::sessionBus().asyncCall(
      QDBusMessage::createMethodCall(kPortal, handle, "org.freedesktop.portal.Request", "Close"));
}

}  // namespace

DbusSession::DbusSession(QString desktopEntry) : desktopEntry_(std::move(desktopEntry)) {
  connected_ = SessionBusNamed() && QDBusConnection::sessionBus().isConnected();
}

DbusSession::~DbusSession() {
  if (running_) Release();
}

void DbusSession::Begin(const std::string& reason) {
  if (!connected_) return;
  if (running_) Release();
  running_ = true;
  told_ = false;
  ++generation_;
  lastPercent_ = -1;
  InhibitThroughPortal(FromUtf8(reason));
  SendLauncherEntry(true, 0.0);
}

void DbusSession::Progress(int percent) {
  if (!connected_ || !running_ || percent == lastPercent_) return;
  lastPercent_ = percent;
  SendLauncherEntry(true, percent / 100.0);
}

void DbusSession::Attention(const std::string& caption, const std::string& text) {
  if (!connected_ || !running_) return;
  // A box shown is the update's word to the user, seen there or told here;
  // the end is not told again.
  told_ = true;
  if (QApplication::activeWindow() == nullptr) Notify(FromUtf8(caption), FromUtf8(text));
}

void DbusSession::End(const std::string& summary, const std::string& body) {
  if (!connected_ || !running_) return;
  running_ = false;
  ++generation_;
  Release();
  SendLauncherEntry(false, 0.0);
  if (!told_ && QApplication::activeWindow() == nullptr) Notify(FromUtf8(summary), FromUtf8(body));
}

void DbusSession::InhibitThroughPortal(const QString& reason) {
  QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                     "org.freedesktop.portal.Inhibit", "Inhibit");
  call << QString() << kInhibitSuspendAndIdle << QVariantMap{{"reason", reason}};
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
  const int generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, reason](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            bool current = generation == generation_ && running_;
            if (reply.isError()) {
              if (current) InhibitThroughLogind(reason);
              return;
            }
            QString handle = reply.value().path();
            if (current) {
              portalRequest_ = handle;
              return;
            }
            // The update ended before the portal answered.
            ClosePortalRequest(handle);
          });
}

void DbusSession::InhibitThroughLogind(const QString& reason) {
  QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("sleep:idle") << desktopEntry_ << reason << QString("block");
  auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call, kCallTimeoutMs), this);
  const int generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            // A lock for an update that has ended is closed with the reply.
            if (!reply.isError() && generation == generation_ && running_) {
              logindLock_ = reply.value();
            }
          });
}

void DbusSession::Release() {
  if (!portalRequest_.isEmpty()) {
    ClosePortalRequest(portalRequest_);
    portalRequest_.clear();
  }
  logindLock_ = QDBusUnixFileDescriptor();
}

void DbusSession::SendLauncherEntry(bool visible, double progress) {
  QDBusMessage signal =
      QDBusMessage::createSignal(kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update");
  signal << QString("application://%1.desktop").arg(desktopEntry_)
         << QVariantMap{{"progress", progress}, {"progress-visible", visible}};
  QDBusConnection::sessionBus().send(signal);
}

void DbusSession::Notify(const QString& summary, const QString& body) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  call << desktopEntry_ << uint(0) << desktopEntry_ << summary << body << QStringList()
       << QVariantMap{{"desktop-entry", desktopEntry_}} << -1;
  QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs);
}

}  // namespace platform::desktop
