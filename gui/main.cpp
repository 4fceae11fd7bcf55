// kdxupdt: the window program. The tool itself (app/, settings/, device/)
// holds no Qt; this file starts it on the Qt backend of the window layer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/resources/resources.h"
#include "app/resources/version.h"
#include "app/update_app.h"
#include "platform/desktop/dbus/dbus_session.h"
#include "platform/file/file.h"
#include "platform/process/guarded_main.h"
#include "platform/window/qt/qt_backend.h"

namespace {

// The one application object.
CUpdateApp theApp;

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool HasDisplay() {
  return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

// Whether a program listens on the local socket at `path`.
bool SocketAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// An X server answers at DISPLAY (":N" or ":N.S", the local socket).
bool XServerAnswers() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return false;
  std::string number(display + 1);
  number = number.substr(0, number.find('.'));
  return SocketAnswers("/tmp/.X11-unix/X" + number);
}

// What is missing for a window on Wayland, said after the cause: the
// platform plugin (a package), or a compositor at WAYLAND_DISPLAY; and the
// X display to use instead, where one answers.
std::string WaylandHint() {
  std::string name = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string socket =
      name[0] == '/' ? name : std::string(runtime != nullptr ? runtime : "") + "/" + name;
  QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
  bool plugin = QFileInfo::exists(plugins + "libqwayland-generic.so") ||
                QFileInfo::exists(plugins + "libqwayland-egl.so");
  std::string hint;
  if (!plugin) {
    hint = "; on Wayland install qt6-wayland";
  } else if (!SocketAnswers(socket)) {
    hint = "; no Wayland compositor answers at WAYLAND_DISPLAY=" + name;
  }
  if (!hint.empty() && XServerAnswers()) hint += ", or run it with QT_QPA_PLATFORM=xcb";
  return hint;
}

// Until the window system is up, Qt's messages are held: when no platform
// plugin can start, Qt would print several lines and abort with a core
// dump; the user gets one line that says so and a plain exit status.
std::vector<std::string> heldMessages;

void OnQtMessageAtStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    heldMessages.push_back(qFormatLogMessage(type, context, text).toStdString());
    return;
  }
  // The first of Qt's lines names the cause ("could not connect to display").
  std::string cause = heldMessages.empty() ? text.toStdString() : heldMessages.front();
  std::string hint = IsSet("WAYLAND_DISPLAY") ? WaylandHint() : std::string();
  std::fprintf(stderr, "kdxupdt: cannot open a window: no Qt platform plugin could start (%s)%s\n",
               cause.c_str(), hint.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

int Main(int argc, char** argv) {
  platform::file::OpenStandardDescriptors();
  // Answered without a window and without touching the settings file.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("kdxupdt %s\n", KDX_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: kdxupdt [--version | --help]\n"
          "\n"
          "The window of the KDX update tool: type the device's address and port,\n"
          "pick the image and press バージョンアップ. The inputs are remembered in\n"
          "$XDG_CONFIG_HOME/RIVURER.INI; each update is recorded in\n"
          "$XDG_STATE_HOME/kdxupdt/history.jsonl. For scripts, use kdxupdt-cli.\n"
          "\n"
          "  --version   print the version\n"
          "  --help      print this text\n");
      return 0;
    }
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "kdxupdt: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it in a desktop session, or use kdxupdt-cli for a terminal.\n");
    return 2;
  }
  qInstallMessageHandler(OnQtMessageAtStart);
  QApplication application(argc, argv);
  qInstallMessageHandler(nullptr);
  for (const std::string& line : heldMessages) std::fprintf(stderr, "%s\n", line.c_str());
  heldMessages.clear();
  // On Wayland the window's icon comes from the desktop entry.
  QGuiApplication::setDesktopFileName("kdxupdt");
  platform::window::QtBackend backend(app::resources::Module());
  platform::window::SetCurrentBackend(&backend);
  platform::desktop::DbusSession desktop("kdxupdt");
  platform::desktop::SetCurrent(&desktop);
  theApp.Run();
  platform::desktop::SetCurrent(nullptr);
  platform::window::SetCurrentBackend(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return platform::process::GuardedMain("kdxupdt", 70, [&] { return Main(argc, argv); });
}
