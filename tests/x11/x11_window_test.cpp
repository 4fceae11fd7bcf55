// The real window on a real X server (Xvfb, see with_xvfb.sh): clicks found
// by pointer position (xdotool), the desktop's liveness ping and a close
// request during an update, Japanese and owned standard dialogs. With
// KDX_SCREENSHOT_DIR set it also saves pictures of the screen.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <thread>

#include "app/about_dlg.h"
#include "app/resources/resources.h"
#include "app/update_dlg.h"
#include "app/window_history.h"
#include "platform/clock/clock.h"
#include "platform/window/qt/qt_backend.h"
#include "settings/input_state.h"
#include "support/fake_net.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace platform::window;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// Takes every command without acting on it, recording the button presses,
// so that a click table can press every button.
template <class Dialog>
class CommandProbe : public Dialog {
 public:
  using Dialog::Dialog;
  std::vector<int> pressed;

 protected:
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM, LRESULT*) override {
    if (message != WM_COMMAND) return false;
    if (((wParam >> 16) & 0xFFFF) == BN_CLICKED)
      pressed.push_back(static_cast<int>(wParam & 0xFFFF));
    return true;
  }
};

class CountingDlg : public CUpdateDlg {
 public:
  using CUpdateDlg::CUpdateDlg;
  int cancels = 0;

 protected:
  void OnCancel() override {
    ++cancels;
    CUpdateDlg::OnCancel();
  }
};

// One connection of our own to the X server: pings a window as a desktop
// does and asks it to close.
class XClient {
 public:
  XClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    delete_ = Atom("WM_DELETE_WINDOW");
    // The ping's answer goes to the root window (with the structure-notify
    // mask, or substructure-redirect, which only a window manager may take).
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~XClient() { xcb_disconnect(c_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  void Send(xcb_window_t window, xcb_atom_t protocol, uint32_t stamp) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols_;
    event.data.data32[0] = protocol;
    event.data.data32[1] = stamp;
    event.data.data32[2] = window;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }
  void RequestClose(xcb_window_t window) { Send(window, delete_, XCB_CURRENT_TIME); }

  // Pings and waits for the answer; its delay, or a negative value when
  // none came within the limit.
  double Ping(xcb_window_t window, uint32_t stamp, int limitMs) {
    auto start = std::chrono::steady_clock::now();
    Send(window, ping_, stamp);
    for (;;) {
      double elapsed = Ms(std::chrono::steady_clock::now() - start).count();
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        bool answer = (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                      reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == ping_ &&
                      reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[1] == stamp;
        std::free(e);
        if (answer) return Ms(std::chrono::steady_clock::now() - start).count();
      }
      if (elapsed > limitMs) return -1;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, 5);
    }
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, ping_ = 0, delete_ = 0;
};

class X11Test : public ::testing::Test {
 protected:
  X11Test() : backend_(app::resources::Module()) {
    SetCurrentBackend(&backend_);
    backend_.onShown = [](void* self, QDialog& window) {
      auto* t = static_cast<X11Test*>(self);
      window.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
      QTest::qWait(100);
      t->onShown_(window);
    };
    backend_.onShownContext = this;
  }
  ~X11Test() override { SetCurrentBackend(nullptr); }

  static QWidget* Control(QWidget& w, int id) {
    return w.findChild<QWidget*>(QString("control%1").arg(id));
  }
  static int FocusId() {
    QWidget* f = QApplication::focusWidget();
    return f != nullptr ? f->property("controlId").toInt() : 0;
  }

  // The three fields as for the device at 192.0.2.10:4000.
  static void FillDevice(QWidget& w, const std::string& image) {
    static_cast<QLineEdit*>(Control(w, IDC_ADDRESS))->setText("192.0.2.10");
    static_cast<QLineEdit*>(Control(w, IDC_PORT))->setText("4000");
    static_cast<QLineEdit*>(Control(w, IDC_FILENAME))->setText(QString::fromStdString(image));
  }

  // A real click: the X server and Qt find the target by pointer position.
  static void RealClick(QWidget& window, QPoint local) {
    QPoint at = window.mapToGlobal(local);
    QProcess xdotool;
    // (No --sync: it never returns when the pointer is there already.)
    xdotool.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                              "sleep", "0.05", "click", "1"});
    QDeadlineTimer limit(5000);
    while (!xdotool.waitForFinished(10) && !limit.hasExpired()) QCoreApplication::processEvents();
    EXPECT_EQ(xdotool.exitCode(), 0) << "xdotool did not click";
    QTest::qWait(150);
  }

  // Runs `act` on each message box once it takes input (a question's
  // buttons are disabled for a moment), until stopped.
  void AnswerBoxes(std::function<void(QMessageBox&)> act) {
    boxTimer_.callOnTimeout([this, act] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) return;
      const QList<QAbstractButton*> buttons = box->buttons();
      if (std::any_of(buttons.begin(), buttons.end(),
                      [](const QAbstractButton* b) { return !b->isEnabled(); })) {
        return;
      }
      box->setProperty("answered", true);
      act(*box);
    });
    boxTimer_.start(50);
  }

  static void Save(const QString& name) {
    QString dir = qEnvironmentVariable("KDX_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(300);
    QRect area;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) area |= w->frameGeometry();
    }
    area = area.adjusted(-10, -10, 10, 10) & QRect(0, 0, 1024, 768);
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                area.height());
    EXPECT_TRUE(shot.save(dir + "/" + name));
  }

  TempDir config_{true};  // never the user's settings
  QtBackend backend_;
  std::function<void(QDialog&)> onShown_;
  QTimer boxTimer_;
};

// Every control of both windows, clicked at its centre through the X
// server: the field under the pointer takes the focus, the button under it
// is pressed; texts and frames never take the click, so it reaches what
// lies beneath (the frame's centre is on the port field) or nothing.
TEST_F(X11Test, AClickReachesTheControlUnderThePointer) {
  enum Action { Nothing, Focus, Press };
  struct Row {
    const char* control;
    Action action;
    int target;
  };
  const Row mainRows[] = {
      {"IPアドレス field", Focus, IDC_ADDRESS},
      {"ファイル名選択 button", Press, IDC_BROWSE},
      {"ファイル名 field", Focus, IDC_FILENAME},
      {"バージョンアップ button", Press, IDC_UPDATE},
      {"終了 button", Press, IDCANCEL},
      {"バージョン情報 button", Press, IDC_VERSION},
      {"接続情報 frame (its centre is on the port field)", Focus, IDC_PORT},
      {"progress bar", Nothing, 0},
      {"IPアドレス： text", Nothing, 0},
      {"注） text", Nothing, 0},
      {"ポート番号： text", Nothing, 0},
      {"ファイル名： text", Nothing, 0},
      {"0 mark", Nothing, 0},
      {"100 mark", Nothing, 0},
      {"50 mark", Nothing, 0},
      {"メッセージ： text", Nothing, 0},
      {"message field", Focus, IDC_MESSAGE},
      {"ポート番号 field", Focus, IDC_PORT},
      {"heading text", Nothing, 0},
  };
  const Row aboutRows[] = {
      {"icon", Nothing, 0},      {"name and version", Nothing, 0},
      {"copyright", Nothing, 0}, {"OK button", Press, IDOK},
      {"team", Nothing, 0},
  };
  auto check = [](QDialog& w, const DialogTemplate& t, std::span<const Row> rows,
                  std::vector<int>& pressed, int restingFocus) {
    BaseUnits base = QtBackend::LayoutBaseUnits(t, QtBackend::TemplateFont(t));
    ASSERT_EQ(t.controls.size(), rows.size());
    for (size_t i = 0; i < t.controls.size(); ++i) {
      const ControlTemplate& c = t.controls[i];
      const Row& row = rows[i];
      SCOPED_TRACE(row.control);
      if (restingFocus != 0) Control(w, restingFocus)->setFocus(Qt::OtherFocusReason);
      pressed.clear();
      Rect r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, base);
      RealClick(w, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
      switch (row.action) {
        case Focus:
          EXPECT_EQ(FocusId(), row.target);
          EXPECT_TRUE(pressed.empty());
          break;
        case Press:
          EXPECT_EQ(pressed, std::vector<int>{row.target});
          break;
        case Nothing:
          EXPECT_TRUE(pressed.empty());
          if (restingFocus != 0) {
            EXPECT_EQ(FocusId(), restingFocus);
          }
          break;
      }
    }
  };

  ToolState state;
  CommandProbe<CUpdateDlg> main(state);
  onShown_ = [&](QDialog& w) {
    check(w, app::resources::UpdateDialogTemplate(), mainRows, main.pressed, IDC_VERSION);
    w.done(0);
  };
  main.DoModal();

  CommandProbe<CAboutDlg> about;
  onShown_ = [&](QDialog& w) {
    check(w, app::resources::AboutDialogTemplate(), aboutRows, about.pressed, 0);
    w.done(0);
  };
  about.DoModal();
}

// While an update holds the window (its pauses, its waits on the device,
// the 10 s write phase) the window answers the desktop's liveness ping and
// repaints, but a close request is not acted on, then or afterwards.
TEST_F(X11Test, DuringAnUpdateTheWindowAnswersPingsButNotCloseRequests) {
  const int size = qEnvironmentVariableIntValue("KDX_LIVENESS_BYTES") > 0
                       ? qEnvironmentVariableIntValue("KDX_LIVENESS_BYTES")
                       : 65536 + 100;
  TempDir images;
  images.Write("fw.bin", std::string(static_cast<size_t>(size), 'x'));
  platform::Journal journal;
  FakeNet net(journal);
  platform::net::ScopedNet netScope(net);
  net.replies = {FakeNet::Status(0), FakeNet::Status(0)};
  for (int i = 0; i < size / 65536; ++i) net.replies.push_back(FakeNet::Status(0));
  net.replies.push_back(FakeNet::Status(3));

  ToolState state;
  CountingDlg dlg(state);
  std::vector<double> delays;
  int closeRequests = 0;
  bool endedAfterUpdate = false;
  AnswerBoxes([](QMessageBox& box) {
    if (QAbstractButton* yes = box.button(QMessageBox::Yes)) {
      yes->click();
    } else {
      box.accept();
    }
  });
  onShown_ = [&](QDialog& w) {
    FillDevice(w, images.File("fw.bin"));
    auto window = static_cast<xcb_window_t>(w.winId());
    std::atomic<bool> stop{false}, stopped{false};
    std::thread pinger([&] {
      XClient desktop;
      for (uint32_t stamp = 1; !stop; ++stamp) {
        delays.push_back(desktop.Ping(window, stamp, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      stopped = true;
    });
    // Runs in the window system's turns during the update: a close request
    // once the write phase shows.
    XClient closer;
    QTimer watch;
    watch.callOnTimeout([&] {
      auto* message = static_cast<QPlainTextEdit*>(Control(w, IDC_MESSAGE));
      if (closeRequests == 0 && message->toPlainText().contains("プログラム書き込み中")) {
        closer.RequestClose(window);
        ++closeRequests;
      }
    });
    watch.start(20);
    static_cast<QPushButton*>(Control(w, IDC_UPDATE))->click();  // returns when the update ends
    watch.stop();
    stop = true;
    while (!stopped) QCoreApplication::processEvents();  // the last ping is answered too
    pinger.join();
    QTest::qWait(300);  // anything still queued would act now
    endedAfterUpdate = !w.isVisible();
    w.done(0);
  };
  dlg.DoModal();

  EXPECT_EQ(dlg.lastUpdateEnd(), UpdateEnd::Completed);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(dlg.cancels, 0);
  EXPECT_FALSE(endedAfterUpdate);
  ASSERT_GT(delays.size(), 50u);  // the update lasts more than 10 s
  double worst = *std::max_element(delays.begin(), delays.end());
  std::sort(delays.begin(), delays.end());
  std::printf("liveness: %zu pings during a %d-byte update, median %.2f ms, worst %.2f ms\n",
              delays.size(), size, delays[delays.size() / 2], worst);
  EXPECT_GE(delays.front(), 0) << "a ping went unanswered";
  // Nearly every ping is answered within 100 ms; a loaded machine (the
  // sanitizers, tests in parallel) may delay a rare one a little. Without
  // turns during the update, answers would wait seconds.
  EXPECT_LT(delays[delays.size() * 9 / 10], 100);
  EXPECT_LT(worst, 1000);
}

// The pauses keep their lengths while the window system gets its turns.
TEST_F(X11Test, PausesKeepTheirLengthWithTurns) {
  ToolState state;
  CUpdateDlg dlg(state);
  std::vector<std::pair<uint32_t, double>> taken;
  onShown_ = [&](QDialog& w) {
    for (uint32_t ms : {20u, 50u, 100u, 1010u}) {
      auto start = std::chrono::steady_clock::now();
      Sleep(ms);
      taken.emplace_back(ms, Ms(std::chrono::steady_clock::now() - start).count());
    }
    w.done(0);
  };
  dlg.DoModal();
  for (auto [ms, took] : taken) {
    std::printf("pause %u ms took %.3f ms\n", ms, took);
    EXPECT_GE(took, ms);
  }
}

// Boxes, the About box and the file dialog speak Japanese and belong to the
// main window. The file dialog filters on "*.bin" instead of returning it.
TEST_F(X11Test, StandardDialogsAreJapaneseAndOwnedByTheMainWindow) {
  TempDir folder;
  for (const char* name : {"a.bin", "B.BIN", "c.txt"}) folder.Write(name, "x");
  config_.Write("RIVURER.INI", "[CONFIG]\nFile=" + folder.File("gone.bin") + "\n");
  ToolState state;
  CUpdateDlg dlg(state);
  QWindow* mainWindow = nullptr;
  std::vector<QString> seen;
  onShown_ = [&](QDialog& w) {
    if (w.objectName() == "dialog100") {  // the About box
      EXPECT_EQ(w.windowHandle()->transientParent(), mainWindow);
      Save("about-box.png");
      w.done(IDOK);
      return;
    }
    mainWindow = w.windowHandle();
    static_cast<QLineEdit*>(Control(w, IDC_ADDRESS))->setText("192.0.2.10");
    Save("main-window.png");

    // The confirmation box.
    static_cast<QLineEdit*>(Control(w, IDC_FILENAME))
        ->setText(QString::fromStdString(folder.File("a.bin")));
    AnswerBoxes([&](QMessageBox& box) {
      EXPECT_EQ(box.windowHandle()->transientParent(), mainWindow);
      for (QAbstractButton* b : box.buttons()) seen.push_back(b->text());
      Save("confirmation-box.png");
      box.button(QMessageBox::No)->click();
    });
    static_cast<QPushButton*>(Control(w, IDC_UPDATE))->click();
    boxTimer_.stop();

    // The file dialog.
    QTimer::singleShot(300, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowHandle()->transientParent(), mainWindow);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      for (QAbstractButton* b : buttons->buttons()) seen.push_back(b->text());
      auto* filter = dialog->findChild<QComboBox*>("fileTypeCombo");
      EXPECT_EQ(filter->currentText().toStdString(), "ﾊﾞｰｼﾞｮﾝｱｯﾌﾟﾌｧｲﾙ(*.BIN)");
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      EXPECT_EQ(name->text(), "*.bin");
      QTest::keyClick(name, Qt::Key_Return);  // filters, stays open
      QTest::qWait(300);
      EXPECT_TRUE(dialog->isVisible());
      auto* list = dialog->findChild<QListView*>("listView");
      QStringList names;
      for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
        names << list->model()->index(r, 0, list->rootIndex()).data().toString();
      }
      names.sort();
      EXPECT_EQ(names, (QStringList{"B.BIN", "a.bin"}));
      Save("file-dialog.png");
      name->setText("a.bin");
      QTest::keyClick(name, Qt::Key_Return);
    });
    static_cast<QPushButton*>(Control(w, IDC_BROWSE))->click();
    EXPECT_EQ(std::string(state.filePath), folder.File("a.bin"));

    // A name that does not exist yet may be confirmed (the dialog's flags
    // do not ask for an existing file); the file field's check then finds
    // it missing.
    QTimer::singleShot(300, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      // A dialog that refuses the name says so in a box of its own, which
      // holds the key press until it closes: both are closed then, and the
      // name is found not taken below.
      QTimer::singleShot(1500, [dialog = QPointer<QFileDialog>(dialog)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
        if (dialog != nullptr && dialog->isVisible()) dialog->reject();
      });
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      name->setText("later.bin");
      QTest::keyClick(name, Qt::Key_Return);
    });
    static_cast<QPushButton*>(Control(w, IDC_BROWSE))->click();
    EXPECT_EQ(state.selectedPath, folder.File("later.bin"));
    EXPECT_EQ(state.inputState & FILE_SET, 0);

    static_cast<QPushButton*>(Control(w, IDC_VERSION))->click();
    w.done(0);
  };
  dlg.DoModal();
  // Qt's Japanese texts, with their keys as Japanese dialogs show them.
  EXPECT_EQ(seen, (std::vector<QString>{"はい(&Y)", "いいえ(&N)", "開く(&O)", "キャンセル"}));
}

// A device's abort, as the user sees it: a box over the window, the bar
// where the transfer stopped (the exact texts are checked on the recording
// backend).
TEST_F(X11Test, AbortIsReportedInABoxOverTheWindow) {
  TempDir images;
  images.Write("fw.bin", std::string(70000, 'x'));
  platform::Journal journal;
  FakeNet net(journal);
  platform::net::ScopedNet netScope(net);
  net.replies = {FakeNet::Status(0), FakeNet::Status(0), FakeNet::Status(6)};
  ToolState state;
  CUpdateDlg dlg(state);
  QString text;
  AnswerBoxes([&](QMessageBox& box) {
    if (box.button(QMessageBox::Yes) != nullptr) {
      box.button(QMessageBox::Yes)->click();
      return;
    }
    text = box.text();
    EXPECT_NE(box.windowHandle()->transientParent(), nullptr);
    Save("abort-box.png");
    box.accept();
  });
  onShown_ = [&](QDialog& w) {
    FillDevice(w, images.File("fw.bin"));
    static_cast<QPushButton*>(Control(w, IDC_UPDATE))->click();
    w.done(0);
  };
  dlg.DoModal();
  EXPECT_EQ(text.toStdString(), "ダウンロードエラーが発生しました");
}

// A history that cannot be written, as the user sees it: said in the
// message field once the last box is gone, whole and readable.
TEST_F(X11Test, AHistoryThatCannotBeWrittenIsSaidInTheMessageField) {
  TempDir images, state;
  images.Write("fw.bin", "x");
  state.Write("kdxupdt", "a file where the history's folder should be");
  ScopedEnv stateHome("XDG_STATE_HOME", state.path());
  ToolState toolState;
  CUpdateDlg dlg(toolState);
  WindowHistory history(dlg);
  dlg.SetObserver(&history);
  AnswerBoxes([&](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
  QString shown;
  onShown_ = [&](QDialog& w) {
    FillDevice(w, images.File("fw.bin"));
    static_cast<QPushButton*>(Control(w, IDC_UPDATE))->click();
    auto* message = static_cast<QPlainTextEdit*>(Control(w, IDC_MESSAGE));
    shown = message->toPlainText();
    Save("history-not-written.png");
    w.done(0);
  };
  dlg.DoModal();
  EXPECT_EQ(dlg.lastUpdateEnd(), UpdateEnd::Declined);
  EXPECT_EQ(shown.trimmed().toStdString(), "履歴を保存できませんでした: not a folder");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
