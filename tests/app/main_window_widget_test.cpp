// The real window on Qt's offscreen platform: layout, focus, keys, boxes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "app/resources/resources.h"
#include "app/update_dlg.h"
#include "platform/text/cp932.h"
#include "platform/window/qt/qt_backend.h"
#include "settings/input_state.h"
#include "support/temp_dir.h"

using namespace platform::window;

namespace {

// The main dialog with a count of what reached it.
class ProbeDlg : public CUpdateDlg {
 public:
  using CUpdateDlg::CUpdateDlg;
  int cancels = 0;
  std::vector<WPARAM> commands;

 protected:
  void OnCancel() override {
    ++cancels;
    CUpdateDlg::OnCancel();
  }
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == WM_COMMAND) commands.push_back(wParam);
    return CUpdateDlg::OnWndMsg(message, wParam, lParam, result);
  }
};

// Counts the message boxes shown and closes each one with OK.
class BoxCounter : public QObject {
 public:
  BoxCounter() { qApp->installEventFilter(this); }
  ~BoxCounter() override { qApp->removeEventFilter(this); }
  int count = 0;
  std::vector<std::string> texts;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(object)) {
        ++count;
        texts.push_back(box->text().toStdString());
        QTimer::singleShot(20, box, [box] { box->accept(); });
      }
    }
    return false;
  }
};

class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() : backend_(app::resources::Module()) {
    SetCurrentBackend(&backend_);
    backend_.onShown = [](void* self, QDialog& window) {
      auto* t = static_cast<WidgetTest*>(self);
      window.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
      t->onShown_(window);
    };
    backend_.onShownContext = this;
  }
  ~WidgetTest() override { SetCurrentBackend(nullptr); }

  // Runs the main window; `actions` runs once each window is shown.
  int Run(std::function<void(QDialog&)> actions) {
    onShown_ = std::move(actions);
    return dlg_.DoModal();
  }

  static QWidget* Control(QDialog& w, int id) {
    return w.findChild<QWidget*>(QString("control%1").arg(id));
  }

  static int FocusId() {
    QWidget* f = QApplication::focusWidget();
    return f != nullptr ? f->property("controlId").toInt() : 0;
  }

  // Runs `act` on the next message box once it is shown (polling for up to
  // five seconds).
  static void OnNextBox(std::function<void(QMessageBox&)> act) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(500);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr && --*tries > 0) return;
      timer->stop();
      timer->deleteLater();
      if (box != nullptr) act(*box);
    });
    timer->start(10);
  }

  TempDir config_{true};  // never the user's settings
  QtBackend backend_;
  ToolState state_;
  ProbeDlg dlg_{state_};
  std::function<void(QDialog&)> onShown_;
};

TEST_F(WidgetTest, ControlsMatchTheTemplateInClassIdTextAndGeometry) {
  Run([](QDialog& w) {
    const DialogTemplate& t = app::resources::UpdateDialogTemplate();
    QFont font = QtBackend::TemplateFont(t);
    EXPECT_EQ(QFontInfo(font).family(), "IPAPGothic");
    // The stand-in font's base units, and each control's pixels from them,
    // worked out by hand (x = dlu * 7 / 4, y = dlu * 13 / 8, rounded).
    EXPECT_EQ(QtBackend::FontBaseUnits(font).horizontal, 7);
    BaseUnits base = QtBackend::LayoutBaseUnits(t, font);
    EXPECT_EQ(base.horizontal, 7);
    EXPECT_EQ(base.vertical, 13);
    const QRect pixels[19] = {
        {123, 89, 131, 20}, {280, 141, 98, 24},  {123, 145, 131, 20}, {280, 187, 98, 24},
        {280, 236, 98, 24}, {280, 0, 98, 24},    {18, 73, 254, 98},   {18, 236, 254, 26},
        {35, 93, 79, 18},   {9, 33, 254, 33},    {35, 120, 70, 18},   {37, 148, 68, 18},
        {18, 223, 14, 13},  {254, 223, 21, 13},  {131, 223, 21, 13},  {18, 187, 70, 16},
        {96, 187, 175, 33}, {123, 117, 131, 20}, {7, 7, 184, 16}};
    QList<QWidget*> controls;
    for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (c->property("controlClass").isValid()) controls.push_back(c);
    }
    // In template order (the stacking order puts texts and frames below).
    std::sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) {
      return a->property("templateIndex").toInt() < b->property("templateIndex").toInt();
    });
    ASSERT_EQ(controls.size(), 19);
    const char* qtClass[] = {"QLineEdit",      "QPushButton", "QLineEdit", "QPushButton",
                             "QPushButton",    "QPushButton", "QGroupBox", "QProgressBar",
                             "QLabel",         "QLabel",      "QLabel",    "QLabel",
                             "QLabel",         "QLabel",      "QLabel",    "QLabel",
                             "QPlainTextEdit", "QLineEdit",   "QLabel"};
    for (int i = 0; i < 19; ++i) {
      const ControlTemplate& c = t.controls[static_cast<size_t>(i)];
      QWidget* q = controls[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(q->property("controlId").toInt(), c.id);
      EXPECT_STREQ(q->metaObject()->className(), qtClass[i]);
      const QRect& r = pixels[i];
      if (qobject_cast<QLabel*>(q) != nullptr) {
        // A text a few pixels wider than its control in the stand-in font
        // is widened to show whole ("100" by two pixels).
        EXPECT_EQ(q->pos(), r.topLeft());
        EXPECT_EQ(q->height(), r.height());
        EXPECT_GE(q->width(), r.width());
        EXPECT_LE(q->width(), std::max(r.width(), q->fontMetrics().horizontalAdvance(
                                                      static_cast<QLabel*>(q)->text())));
      } else {
        EXPECT_EQ(q->geometry(), r);
      }
      if (auto* b = qobject_cast<QPushButton*>(q)) {
        EXPECT_EQ(b->text().toStdString(), c.text);
        EXPECT_EQ(b->isDefault(), c.id == IDC_UPDATE);
      }
      if (auto* l = qobject_cast<QLabel*>(q)) {
        EXPECT_EQ(l->text().toStdString(), c.text);
      }
    }
    EXPECT_EQ(w.size(), QSize(390, 268));
    EXPECT_EQ(w.windowTitle().toStdString(), "KDXアップデートツール");
    w.done(0);
  });
}

TEST_F(WidgetTest, FocusStartsInAddressAndTabSkipsPortAndMessage) {
  Run([](QDialog& w) {
    EXPECT_EQ(FocusId(), IDC_ADDRESS);
    std::vector<int> visited;
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited.push_back(FocusId());
    }
    EXPECT_EQ(visited, (std::vector<int>{IDC_BROWSE, IDC_FILENAME, IDC_UPDATE, IDCANCEL,
                                         IDC_VERSION, IDC_ADDRESS}));
    w.done(0);
  });
}

TEST_F(WidgetTest, EnterInAnInputFieldPressesTheUpdateButton) {
  BoxCounter boxes;  // the update stops at the empty address with a box
  Run([this](QDialog& w) {
    for (int id : {IDC_ADDRESS, IDC_FILENAME}) {
      Control(w, id)->setFocus();
      dlg_.commands.clear();
      QTest::keyClick(Control(w, id), Qt::Key_Return);
      EXPECT_EQ(std::count(dlg_.commands.begin(), dlg_.commands.end(),
                           MakeCommand(BN_CLICKED, IDC_UPDATE)),
                1)
          << id;
    }
    w.done(0);
  });
}

// Single-line fields keep the first line of a paste; the rest of their
// text stays around it. Enter in the message field presses nothing.
TEST_F(WidgetTest, PasteKeepsTheFirstLineAndEnterInTheMessageFieldPressesNothing) {
  struct Case {
    QString before;
    int cursor;
    QString pasted;
    QString after;
  };
  const Case cases[] = {
      {"", 0, "192.0.2.10\n", "192.0.2.10"},
      {"", 0, "192.0.2.10\r\nHost=1.2.3.4", "192.0.2.10"},
      {"1.10", 2, "92.0.2\nx", "1.92.0.210"},
      {"55550", 5, "\n123", "55550"},
  };
  Run([&](QDialog& w) {
    for (int id : {IDC_ADDRESS, IDC_PORT, IDC_FILENAME}) {
      auto* field = static_cast<QLineEdit*>(Control(w, id));
      for (const Case& c : cases) {
        field->setText(c.before);
        field->setFocus();
        field->setCursorPosition(c.cursor);
        QGuiApplication::clipboard()->setText(c.pasted);
        QTest::keySequence(field, QKeySequence::Paste);
        EXPECT_EQ(field->text(), c.after) << id << " " << c.pasted.toStdString();
      }
    }
    auto* message = Control(w, IDC_MESSAGE);
    message->setFocus();
    dlg_.commands.clear();
    QTest::keyClick(message, Qt::Key_Return);
    QTest::keyClick(message, Qt::Key_Enter);
    EXPECT_TRUE(dlg_.commands.empty());
    w.done(0);
  });
}

TEST_F(WidgetTest, EscExitButtonAndCloseRequestEachCancelOnce) {
  const std::vector<std::function<void(QDialog&)>> ways = {
      [](QDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); },
      [](QDialog& w) { QTest::mouseClick(Control(w, IDCANCEL), Qt::LeftButton); },
      [](QDialog& w) { w.close(); },
  };
  for (size_t i = 0; i < ways.size(); ++i) {
    dlg_.cancels = 0;
    int result = Run([&](QDialog& w) {
      ways[i](w);
      QCoreApplication::processEvents();
      if (w.isVisible()) w.done(0);
    });
    EXPECT_EQ(result, IDCANCEL) << i;
    EXPECT_EQ(dlg_.cancels, 1) << i;
    EXPECT_EQ(state_.sock, platform::net::kInvalidSocket);
  }
}

TEST_F(WidgetTest, VersionButtonOpensAboutBoxAndOkOrEscReturns) {
  std::vector<std::string> shown;
  int aboutRuns = 0;
  Run([&](QDialog& w) {
    shown.push_back(w.objectName().toStdString());
    if (w.objectName() == "dialog100") {
      EXPECT_EQ(w.windowTitle().toStdString(), "ﾊﾞｰｼﾞｮﾝ情報");
      switch (aboutRuns++) {
        case 0:
          QTest::mouseClick(Control(w, IDOK), Qt::LeftButton);
          break;
        case 1:
          QTest::keyClick(&w, Qt::Key_Escape);
          break;
        default:
          w.close();  // the close box
          QCoreApplication::processEvents();
          EXPECT_FALSE(w.isVisible()) << "the close box did not end the About box";
          if (w.isVisible()) w.done(-2);
      }
      return;
    }
    for (int i = 0; i < 3; ++i) QTest::mouseClick(Control(w, IDC_VERSION), Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    w.done(0);
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"dialog102", "dialog100", "dialog100", "dialog100"}));
  EXPECT_EQ(dlg_.cancels, 0);
}

TEST_F(WidgetTest, BoxWithoutCaptionIsTitledKdxupdt) {
  char name[] = "/usr/bin/kdxupdt";
  char* saved = program_invocation_name;
  program_invocation_name = name;
  QString title, text;
  Run([&](QDialog& w) {
    OnNextBox([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      box.accept();
    });
    int answer = dlg_.MessageBox(platform::text::Utf8ToCp932("ソケット初期化失敗").c_str());
    EXPECT_EQ(answer, IDOK);
    w.done(0);
  });
  program_invocation_name = saved;
  EXPECT_EQ(title, "kdxupdt");
  EXPECT_EQ(text.toStdString(), "ソケット初期化失敗");
}

TEST_F(WidgetTest, EmptyPortShowsOneBoxPerFocusLossAndNeverLoops) {
  BoxCounter boxes;
  Run([&](QDialog& w) {
    // Waits for the n-th box to come and go, then a little longer, so that
    // a box too many would be counted too.
    auto settle = [&](int n) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return boxes.count >= n &&
                   !qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          },
          5000));
      QTest::qWait(200);
    };
    auto* port = static_cast<QLineEdit*>(Control(w, IDC_PORT));
    QWidget* address = Control(w, IDC_ADDRESS);
    port->setFocus(Qt::MouseFocusReason);
    port->clear();
    for (int i = 1; i <= 3; ++i) {
      address->setFocus(Qt::MouseFocusReason);  // the user clicks elsewhere
      settle(i);
      EXPECT_EQ(boxes.count, i);
      w.activateWindow();  // as the window manager does when the box goes
      EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
      port->setFocus(Qt::MouseFocusReason);
    }
    // Switching to another window is a focus loss too.
    QWidget other;
    other.show();
    other.activateWindow();
    settle(4);
    EXPECT_EQ(boxes.count, 4);
    w.done(0);
  });
  EXPECT_EQ(boxes.texts.front(), "ポート番号を設定して下さい");
  EXPECT_FALSE(state_.inputState & 0x010);
}

TEST_F(WidgetTest, ABoxTakingTheFocusIsNotAFocusLossOfTheField) {
  BoxCounter boxes;
  Run([&](QDialog& w) {
    static_cast<QLineEdit*>(Control(w, IDC_ADDRESS))->setText("192.0.2.10");
    auto* port = static_cast<QLineEdit*>(Control(w, IDC_PORT));
    port->setFocus(Qt::MouseFocusReason);
    port->clear();
    // Enter in the empty port field: the update's own port box takes the
    // focus from the field; that must not run the field's handler as well.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000));
    QTest::qWait(200);
    w.done(0);
  });
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"ポート番号を設定して下さい"});
}

// What reaches the question's window, as the window system delivers it.
enum class Input {
  Return,
  HeldReturn,  // a repeat that Qt marks as one
  RepeatPair,  // a repeat as X sends it: a release and a press at the same time
  ReturnUp,
  Space,
  SpaceUp,
  Esc,
  ClickYes,
  PressYes,
  ReleaseYes
};

void Deliver(QMessageBox& box, Input input) {
  QWindow* window = box.windowHandle();
  static quint64 time = 1000;
  auto key = [&](QEvent::Type type, int code, const QString& text, bool repeat,
                 bool sameTime = false) {
    QKeyEvent event(type, code, Qt::NoModifier, text, repeat);
    event.setTimestamp(sameTime ? time : ++time);
    QCoreApplication::sendEvent(window, &event);
  };
  QAbstractButton* yes = box.button(QMessageBox::Yes);
  QPoint at = yes->mapTo(&box, yes->rect().center());
  switch (input) {
    case Input::Return:
      key(QEvent::KeyPress, Qt::Key_Return, "\r", false);
      break;
    case Input::HeldReturn:  // the key's auto-repeat
      key(QEvent::KeyPress, Qt::Key_Return, "\r", true);
      break;
    case Input::RepeatPair:
      key(QEvent::KeyRelease, Qt::Key_Return, "\r", false);
      key(QEvent::KeyPress, Qt::Key_Return, "\r", false, true);
      break;
    case Input::ReturnUp:
      key(QEvent::KeyRelease, Qt::Key_Return, "\r", false);
      break;
    case Input::Space:
      key(QEvent::KeyPress, Qt::Key_Space, " ", false);
      break;
    case Input::SpaceUp:
      key(QEvent::KeyRelease, Qt::Key_Space, " ", false);
      break;
    case Input::Esc:
      key(QEvent::KeyPress, Qt::Key_Escape, "\x1b", false);
      key(QEvent::KeyRelease, Qt::Key_Escape, "\x1b", false);
      break;
    case Input::ClickYes:
      QTest::mouseClick(window, Qt::LeftButton, {}, at);
      break;
    case Input::PressYes:
      QTest::mousePress(window, Qt::LeftButton, {}, at);
      break;
    case Input::ReleaseYes:
      QTest::mouseRelease(window, Qt::LeftButton, {}, at);
      break;
  }
}

struct QuestionCase {
  const char* name;
  std::vector<Input> early;  // before the question takes input
  std::vector<Input> late;   // after
  bool answeredLate;         // by `late`; else still open, and a fresh Return answers
};

class YesNoQuestion : public WidgetTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(YesNoQuestion, TakesOnlyTheUsersOwnAnswer) {
  const QuestionCase& c = GetParam();
  int answer = 0;
  std::vector<bool> enabledEarly;
  bool openAfter = false;
  Run([&](QDialog& w) {
    OnNextBox([&](QMessageBox& box) {
      for (QAbstractButton* b : box.buttons()) enabledEarly.push_back(b->isEnabled());
      for (Input i : c.early) Deliver(box, i);
      QTest::qWait(50);
      if (!box.isVisible()) return;
      QTest::qWait(600);
      for (Input i : c.late) Deliver(box, i);
      QTest::qWait(50);
      openAfter = box.isVisible();
      // Whatever came before, a fresh Return now answers はい.
      if (openAfter) Deliver(box, Input::Return);
    });
    answer = dlg_.MessageBox(
        platform::text::Utf8ToCp932("バージョンアップを開始しますか。").c_str(),
        platform::text::Utf8ToCp932("バージョンアップ").c_str(), MB_YESNO | MB_ICONQUESTION);
    w.done(0);
  });
  // Shown disabled until they take input.
  EXPECT_EQ(enabledEarly, std::vector<bool>(2, false));
  EXPECT_EQ(openAfter, !c.answeredLate);
  EXPECT_EQ(answer, IDYES);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, YesNoQuestion,
    ::testing::Values(QuestionCase{"ReturnTypedAhead", {Input::Return}, {}, false},
                      QuestionCase{"ClickTypedAhead", {Input::ClickYes}, {}, false},
                      QuestionCase{"ReturnHeldSinceBefore",
                                   {Input::HeldReturn},
                                   {Input::HeldReturn, Input::HeldReturn, Input::ReturnUp},
                                   false},
                      QuestionCase{"ReturnHeldRepeatingAsReleaseAndPress",
                                   {Input::Return},
                                   {Input::RepeatPair, Input::RepeatPair, Input::ReturnUp},
                                   false},
                      QuestionCase{"SpaceReleasedAfter", {Input::Space}, {Input::SpaceUp}, false},
                      QuestionCase{"ClickPressedBeforeReleasedAfter",
                                   {Input::PressYes},
                                   {Input::ReleaseYes},
                                   false},
                      QuestionCase{"EscAtAnyTime", {Input::Esc}, {Input::Esc}, false},
                      QuestionCase{"ReturnAfter", {}, {Input::Return}, true},
                      QuestionCase{"SpaceAfter", {}, {Input::Space, Input::SpaceUp}, true},
                      QuestionCase{"ClickAfter", {}, {Input::ClickYes}, true}),
    [](const ::testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

TEST_F(WidgetTest, AnOkBoxStillTakesReturnAtOnce) {
  int answer = 0;
  Run([&](QDialog& w) {
    OnNextBox([&](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    answer = dlg_.MessageBox(platform::text::Utf8ToCp932("接続先から応答ありません").c_str(),
                             platform::text::Utf8ToCp932("接続エラー").c_str(), MB_ICONERROR);
    w.done(0);
  });
  EXPECT_EQ(answer, IDOK);
}

// What a screen reader names each field (read through AT-SPI in
// tests/x11/accessibility_test.py).
TEST_F(WidgetTest, FieldsAreNamedFromTheirLabels) {
  std::map<int, QString> names;
  Run([&](QDialog& w) {
    for (int id : {IDC_ADDRESS, IDC_PORT, IDC_FILENAME, IDC_MESSAGE, IDC_PROGRESS}) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Control(w, id));
      names[id] = a != nullptr ? a->text(QAccessible::Name) : "(none)";
    }
    w.done(0);
  });
  EXPECT_EQ(names, (std::map<int, QString>{{IDC_ADDRESS, "IPアドレス"},
                                           {IDC_PORT, "ポート番号"},
                                           {IDC_FILENAME, "ファイル名"},
                                           {IDC_MESSAGE, "メッセージ"},
                                           {IDC_PROGRESS, "進捗"}}));
}

// The message field's frame has its four lines at the scale the test runs
// at: 1, and 1.5 (run so by ctest), where the style's own frame kept only
// its left line.
TEST_F(WidgetTest, TheMessageFieldsFrameKeepsItsFourLines) {
  QImage picture;
  QColor inside;
  Run([&](QDialog& w) {
    QWidget* field = Control(w, IDC_MESSAGE);
    picture = field->grab().toImage();
    inside = field->palette().color(QPalette::Base);
    w.done(0);
  });
  ASSERT_FALSE(picture.isNull());
  // Each edge of the picture, in device pixels: most of it is a line, not
  // the field's inside.
  auto lined = [&](bool row, int at) {
    int length = row ? picture.width() : picture.height(), drawn = 0;
    for (int i = 0; i < length; ++i) {
      QColor c = row ? picture.pixelColor(i, at) : picture.pixelColor(at, i);
      if (c != inside) ++drawn;
    }
    return drawn * 10 >= length * 9;
  };
  EXPECT_TRUE(lined(true, 0)) << "top";
  EXPECT_TRUE(lined(true, picture.height() - 1)) << "bottom";
  EXPECT_TRUE(lined(false, 0)) << "left";
  EXPECT_TRUE(lined(false, picture.width() - 1)) << "right";
}

// Run by ctest once for each Japanese face the package accepts, on a system
// where only that face is installed (gui/with_only_font.sh).
TEST_F(WidgetTest, EveryTextIsWholeInTheFaceFound) {
  const char* only = std::getenv("KDX_ONLY_FONT");
  if (only == nullptr) GTEST_SKIP() << "run through gui/with_only_font.sh";
  Run([&](QDialog& w) {
    EXPECT_EQ(QFontInfo(w.font()).family().toStdString(), only);
    QList<QWidget*> controls;
    for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (c->property("controlClass").isValid() && qobject_cast<QGroupBox*>(c) == nullptr) {
        controls.push_back(c);
      }
    }
    for (QWidget* c : controls) {
      QRect r = c->geometry();
      EXPECT_TRUE(w.rect().contains(r)) << c->objectName().toStdString();
      if (auto* l = qobject_cast<QLabel*>(c); l != nullptr && !l->text().isEmpty()) {
        QRect need = l->fontMetrics().boundingRect(QRect(0, 0, r.width(), 1 << 20),
                                                   Qt::AlignLeft | Qt::TextWordWrap, l->text());
        EXPECT_LE(need.width(), r.width()) << l->text().toStdString();
        // The line's leading below the last line may be cut.
        EXPECT_LE(need.height(), r.height() + l->fontMetrics().leading())
            << l->text().toStdString();
        for (QWidget* other : controls) {
          if (other == c) continue;
          EXPECT_FALSE(r.intersects(other->geometry())) << l->text().toStdString();
        }
      }
      if (auto* b = qobject_cast<QPushButton*>(c)) {
        // The text and the button's frame (two pixels a side).
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 4, r.width())
            << b->text().toStdString();
      }
    }
    w.done(0);
  });
}

TEST_F(WidgetTest, LabelsAreStackedAboveTheGroupBox) {
  Run([&](QDialog& w) {
    QList<QObject*> stack = w.children();  // bottom first
    auto* group = w.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    int labelsInside = 0;
    for (QLabel* l : w.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!group->geometry().contains(l->geometry())) continue;
      ++labelsInside;
      EXPECT_GT(stack.indexOf(l), stack.indexOf(group)) << l->text().toStdString();
      EXPECT_TRUE(l->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    EXPECT_EQ(labelsInside, 3);
    // A click on a label's place still reaches nothing but the window.
    w.done(0);
  });
}

// Drops as a file manager or a browser makes them: one local file fills the
// file field, its name in view, and is checked as if typed; anything else
// leaves the field as it was and the message field says why.
TEST_F(WidgetTest, ADroppedLocalFileFillsTheFileField) {
  TempDir images;
  std::string image = images.path() + "/fw image.bin";
  std::string twoLines = images.path() + "/fw\nFile=other.bin";
  { std::ofstream(image) << "image"; }
  { std::ofstream(twoLines) << "image"; }
  const QString several = "ファイルは1つだけドロップして下さい";
  const QString notLocal = "このパソコンのファイルをドロップして下さい";
  struct Case {
    const char* name;
    QList<QUrl> urls;
    QString text;
    QString field;
    int fileSet;      // after the drop; -1 where the drop is not taken
    QString message;  // where the drop is not taken
  };
  const Case cases[] = {
      {"a file that does not exist",
       {QUrl::fromLocalFile("/nonexistent/fw.bin")},
       {},
       "/nonexistent/fw.bin",
       0,
       {}},
      {"a local file",
       {QUrl::fromLocalFile(QString::fromStdString(image))},
       {},
       QString::fromStdString(image),
       1,
       {}},
      {"two files",
       {QUrl::fromLocalFile(QString::fromStdString(image)), QUrl::fromLocalFile("/etc/hosts")},
       {},
       "old.bin",
       -1,
       several},
      {"a web address", {QUrl("https://example.org/fw.bin")}, {}, "old.bin", -1, notLocal},
      {"plain text", {}, "file:///etc/hosts", "old.bin", -1, notLocal},
      // Taken whole, as the file dialog's choice is, but never written into
      // the settings file, where it would start a line of its own.
      {"a name with a line break",
       {QUrl::fromLocalFile(QString::fromStdString(twoLines))},
       {},
       QString::fromStdString(twoLines),
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool accepted = false;
    Qt::DropAction action = Qt::CopyAction;
    QString field;
    QString message;
    int cursor = -1;
    uint16_t fileSet = 0;
    Run([&](QDialog& w) {
      auto* edit = static_cast<QLineEdit*>(Control(w, IDC_FILENAME));
      edit->setText("old.bin");
      QMimeData data;
      if (!c.urls.isEmpty()) data.setUrls(c.urls);
      if (!c.text.isEmpty()) data.setText(c.text);
      QPoint at = edit->geometry().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&w, &enter);
      accepted = enter.isAccepted();
      if (accepted) {
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        action = drop.dropAction();
      }
      QTest::qWait(20);
      field = edit->text();
      cursor = edit->cursorPosition();
      message = static_cast<QPlainTextEdit*>(Control(w, IDC_MESSAGE))->toPlainText().trimmed();
      fileSet = dlg_.state().inputState & FILE_SET;
      w.done(0);
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(field.toStdString(), c.field.toStdString());
    if (c.fileSet >= 0) {
      EXPECT_EQ(fileSet != 0, c.fileSet == 1);
      EXPECT_EQ(cursor, field.size()) << "the file's name is not in view";
      EXPECT_EQ(action, Qt::CopyAction);
    } else {
      EXPECT_EQ(message.toStdString(), c.message.toStdString());
      EXPECT_EQ(action, Qt::IgnoreAction);
    }
  }
  // The settings file names the last file it could hold, and nothing else.
  std::ifstream ini(config_.path() + "/RIVURER.INI");
  std::string settings((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(settings.find("File=" + image), std::string::npos) << settings;
  EXPECT_EQ(settings.find("other.bin"), std::string::npos) << settings;
}

}  // namespace

int main(int argc, char** argv) {
  // No display is needed: the window runs on the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
