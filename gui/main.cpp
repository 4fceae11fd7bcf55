// kdxupdt: the window program. The tool itself (app/, settings/, device/)
// holds no Qt; this file starts it on the Qt backend of the window layer.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/resources/resources.h"
#include "app/resources/version.h"
#include "app/update_app.h"
#include "platform/desktop/dbus/dbus_session.h"
#include "platform/file/file.h"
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
  bool onWayland = IsSet("WAYLAND_DISPLAY");
  std::fprintf(
      stderr, "kdxupdt: cannot open a window: no Qt platform plugin could start (%s)%s\n",
      cause.c_str(),
      onWayland ? "; on Wayland install qt6-wayland, or run it with QT_QPA_PLATFORM=xcb" : "");
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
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
