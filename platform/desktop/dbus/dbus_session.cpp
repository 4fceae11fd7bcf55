#include "platform/desktop/dbus/dbus_session.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>
#include <cstdio>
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

// The portal names a request from the caller's bus name and a token of the
// caller's choice, so that its Response can be watched before it is sent.
QString PortalRequestPath(const QString& token) {
  QString sender = QDBusConnection::sessionBus().baseService().mid(1).replace('.', '_');
  return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// The services that count an inhibition by a cookie: where they are, and
// how they are asked.
struct CookieService {
  const char* service;
  const char* path;
  const char* interface;
  const char* release;
};
constexpr CookieService kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "UnInhibit"};
constexpr CookieService kGnomeSession{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                      "org.gnome.SessionManager", "Uninhibit"};
// GNOME's flags: suspend (4) and idle (8), as the portal's.
constexpr uint kGnomeInhibitSuspendAndIdle = 4 | 8;

const CookieService& CookieServiceOf(DbusSession::Inhibitor way) {
  return way == DbusSession::Inhibitor::ScreenSaver ? kScreenSaver : kGnomeSession;
}

void ReleaseCookie(DbusSession::Inhibitor way, uint cookie) {
  const CookieService& s = CookieServiceOf(way);
  QDBusMessage call = QDBusMessage::createMethodCall(s.service, s.path, s.interface, s.release);
  call << cookie;
  QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs);
}

bool TimedOut(const QDBusError& error) {
  return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
         error.type() == QDBusError::TimedOut;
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
  reason_ = FromUtf8(reason);
  refusals_.clear();
  Inhibit(Inhibitor::Portal);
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

void DbusSession::Inhibit(Inhibitor way) {
  switch (way) {
    case Inhibitor::Portal:
      InhibitThroughPortal();
      return;
    case Inhibitor::Logind:
      InhibitThroughLogind();
      return;
    case Inhibitor::ScreenSaver:
    case Inhibitor::GnomeSession:
      InhibitWithCookie(way);
      return;
    case Inhibitor::None:
      // Never silent: the user can still keep the machine awake by hand.
      std::fprintf(stderr, "kdxupdt: the desktop may suspend during this update: %s\n",
                   refusals_.join("; ").toLocal8Bit().constData());
      Notify(QString::fromUtf8("バージョンアップ"),
             QString::fromUtf8("デスクトップのスリープを止められませんでした。"
                               "バージョンアップが終わるまでスリープさせないでください。"));
      return;
  }
}

void DbusSession::Refused(Inhibitor way, const QString& why) {
  static const char* const names[] = {"portal", "logind", "screen saver", "GNOME session"};
  refusals_ << QString("%1: %2").arg(names[static_cast<int>(way)], why);
  Inhibit(static_cast<Inhibitor>(static_cast<int>(way) + 1));
}

void DbusSession::InhibitThroughPortal() {
  const QString token = QString("kdxupdt%1").arg(generation_);
  const QString expected = PortalRequestPath(token);
  // The portal may take the call and refuse it later, through the
  // request's Response signal (GTK's backend does for suspend).
  WatchPortalRequest(expected, true);
  portalRequest_ = expected;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                     "org.freedesktop.portal.Inhibit", "Inhibit");
  call << QString() << kInhibitSuspendAndIdle
       << QVariantMap{{"reason", reason_}, {"handle_token", token}};
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
  const int generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, expected](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            // Still this update's, and not refused already.
            bool current = generation == generation_ && running_ && portalRequest_ == expected;
            if (reply.isError()) {
              // A portal that answers after the time limit still makes the
              // request: it is closed at once, not left held until exit.
              if (TimedOut(reply.error())) ClosePortalRequest(expected);
              if (!current) return;
              WatchPortalRequest(expected, false);
              portalRequest_.clear();
              Refused(Inhibitor::Portal, reply.error().message());
              return;
            }
            QString handle = reply.value().path();
            if (!current) {
              ClosePortalRequest(handle);
              return;
            }
            if (handle != expected) {  // a portal older than the tokens
              WatchPortalRequest(expected, false);
              WatchPortalRequest(handle, true);
              portalRequest_ = handle;
            }
          });
}

void DbusSession::OnPortalResponse(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  uint code = args.isEmpty() ? 2 : args.first().toUInt();
  if (!running_ || message.path() != portalRequest_ || code == 0) return;
  WatchPortalRequest(portalRequest_, false);
  portalRequest_.clear();
  Refused(Inhibitor::Portal, QString("refused (response %1)").arg(code));
}

void DbusSession::WatchPortalRequest(const QString& path, bool watch) {
  // Any sender: the portal may not own its name yet when this is set up.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (watch) {
    bus.connect(QString(), path, "org.freedesktop.portal.Request", "Response", this,
                SLOT(OnPortalResponse(QDBusMessage)));
  } else {
    bus.disconnect(QString(), path, "org.freedesktop.portal.Request", "Response", this,
                   SLOT(OnPortalResponse(QDBusMessage)));
  }
}

void DbusSession::InhibitThroughLogind() {
  QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected()) {
    Refused(Inhibitor::Logind, "no system bus");
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString("sleep:idle") << desktopEntry_ << reason_ << QString("block");
  auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call, kCallTimeoutMs), this);
  const int generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            // A lock for an update that has ended is closed with the reply.
            if (generation != generation_ || !running_) return;
            if (reply.isError()) {
              Refused(Inhibitor::Logind, reply.error().message());
              return;
            }
            logindLock_ = reply.value();
          });
}

void DbusSession::InhibitWithCookie(Inhibitor way) {
  const CookieService& s = CookieServiceOf(way);
  QDBusMessage call = QDBusMessage::createMethodCall(s.service, s.path, s.interface, "Inhibit");
  if (way == Inhibitor::ScreenSaver) {
    call << desktopEntry_ << reason_;
  } else {
    call << desktopEntry_ << uint(0) << reason_ << kGnomeInhibitSuspendAndIdle;
  }
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
  const int generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, way](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            bool current = generation == generation_ && running_;
            if (reply.isError()) {
              if (current) Refused(way, reply.error().message());
              return;
            }
            if (!current) {
              ReleaseCookie(way, reply.value());
              return;
            }
            cookieFrom_ = way;
            cookie_ = reply.value();
          });
}

void DbusSession::Release() {
  if (!portalRequest_.isEmpty()) {
    WatchPortalRequest(portalRequest_, false);
    ClosePortalRequest(portalRequest_);
    portalRequest_.clear();
  }
  logindLock_ = QDBusUnixFileDescriptor();
  if (cookieFrom_ != Inhibitor::None) {
    ReleaseCookie(cookieFrom_, cookie_);
    cookieFrom_ = Inhibitor::None;
  }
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
