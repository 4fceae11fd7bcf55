#include "platform/window/qt/qt_backend.h"

#include <qdrawutil.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QValidator>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/text/cp932.h"
#include "platform/wait/wait.h"
#include "platform/window/progress_model.h"

namespace platform::window {
namespace {

QString FromCp932(const std::string& text) {
  return QString::fromStdString(text::Cp932ToUtf8(text));
}

std::string ToCp932(const QString& text) {
  return text::Utf8ToCp932(text.toStdString());
}

QIcon MakeIcon(const ResourceModule& resources, HICON id) {
  QIcon icon;
  for (int size : {32, 16}) {
    if (const char* const* xpm = resources.iconPicture(id, size)) icon.addPixmap(QPixmap(xpm));
  }
  return icon;
}

// A single-line field keeps only the first line of what is pasted into it,
// as a single-line edit does; the rest of its text stays as it was.
class SingleLine final : public QValidator {
 public:
  explicit SingleLine(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int& pos) const override {
    qsizetype brk = input.indexOf(QRegularExpression("[\\r\\n]"));
    if (brk < 0) {
      last_ = input;
      return Acceptable;
    }
    // What was inserted: between the part that still matches the text
    // before and the part after it.
    qsizetype head = 0;
    while (head < input.size() && head < last_.size() && input[head] == last_[head]) ++head;
    qsizetype tail = 0;
    while (tail < input.size() - head && tail < last_.size() - head &&
           input[input.size() - 1 - tail] == last_[last_.size() - 1 - tail]) {
      ++tail;
    }
    QString inserted = input.mid(head, input.size() - head - tail);
    inserted.truncate(inserted.indexOf(QRegularExpression("[\\r\\n]")));
    input = input.left(head) + inserted + input.right(tail);
    pos = static_cast<int>(head + inserted.size());
    last_ = input;
    return Acceptable;
  }

 private:
  mutable QString last_;
};

// The file-open dialog: a name with a wildcard typed into its name field
// filters the list and keeps the dialog open, as the platform's dialog
// does, instead of being returned as the chosen file.
class FileOpenDialog final : public QFileDialog {
 public:
  FileOpenDialog(QWidget* parent, const QString& title, QString description)
      : QFileDialog(parent, title), description_(std::move(description)) {}

  void accept() override {
    auto* name = findChild<QLineEdit*>("fileNameEdit");
    QString typed = name != nullptr ? name->text().trimmed() : QString();
    if (typed.contains('*') || typed.contains('?')) {
      setNameFilter(description_ + " (" + typed + ")");
      name->setText(typed);
      return;
    }
    QFileDialog::accept();
  }

 private:
  QString description_;
};

// Input and close requests that arrive while a handler holds the window's
// thread are not acted on; everything else (exposure, repaint, the
// desktop's liveness ping) is let through by GiveWindowSystemATurn.
class InputBlocker final : public QObject {
 public:
  bool active = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!active) return QObject::eventFilter(watched, event);
    switch (event->type()) {
      case QEvent::Close:
        event->ignore();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::Drop:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        return true;
      default:
        return QObject::eventFilter(watched, event);
    }
  }
};

InputBlocker* blocker = nullptr;

void GiveWindowSystemATurn() {
  if (blocker == nullptr || blocker->active) return;
  blocker->active = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  blocker->active = false;
}

// A multi-line edit whose frame keeps its four lines at any scale: the
// style draws it with lines that fall between device pixels at a
// fractional scale (1.5 kept only the left one); filled rectangles always
// cover whole pixels.
class MultiLineEdit final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::Paint) return QPlainTextEdit::event(event);
    QPainter painter(this);
    const QRect r = rect();
    const int line = std::max(1, frameWidth() / 2);
    const QBrush dark = palette().dark(), light = palette().light();
    painter.fillRect(r, palette().base());
    painter.fillRect(QRect(r.left(), r.top(), r.width(), line), dark);
    painter.fillRect(QRect(r.left(), r.top(), line, r.height()), dark);
    painter.fillRect(QRect(r.left(), r.bottom() - line + 1, r.width(), line), light);
    painter.fillRect(QRect(r.right() - line + 1, r.top(), line, r.height()), light);
    return true;
  }
};

// The template's bar has no smooth style: it fills in blocks, as the
// platform's classic bar does, in a sunken frame.
class BlockProgressBar final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    QRect inner = rect().adjusted(2, 2, -2, -2);
    int span = maximum() - minimum();
    if (span <= 0 || inner.width() <= 0) return;
    int filled = static_cast<int>(int64_t{inner.width()} * (value() - minimum()) / span);
    const int block = std::max(2, inner.height() * 2 / 3);
    const int gap = 2;
    for (int x = 0; x < filled; x += block + gap) {
      painter.fillRect(inner.left() + x, inner.top(), std::min(block, inner.width() - x),
                       inner.height(), palette().highlight());
    }
  }
};

// A Yes/No question takes only the user's own answer to it. Its buttons
// are shown disabled until it has been on screen (exposed by the window
// system, not merely shown by us) for kConfirmArmMs. After that, only a key
// pressed then (never the auto-repeat of a key held since before, such as
// the Return that opened it) and a click pressed and released on it count;
// a release whose press came earlier is dropped. Esc and the window
// manager's close do not answer it: it has no cancel, only Yes and No.
// はい is the default button on every desktop, whatever order the desktop
// gives the buttons.
class ConfirmationGuard final : public QObject {
 public:
  static constexpr int kConfirmArmMs = 500;

  explicit ConfirmationGuard(QMessageBox& box) : box_(box) {
    box.setDefaultButton(QMessageBox::Yes);
    for (QAbstractButton* b : box.buttons()) b->setEnabled(false);
    qApp->installEventFilter(this);
  }
  ~ConfirmationGuard() override { qApp->removeEventFilter(this); }
  ConfirmationGuard(const ConfirmationGuard&) = delete;
  ConfirmationGuard& operator=(const ConfirmationGuard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Input reaches the box's window first, once per event, before Qt
    // passes it on to (and up from) the widget with the focus.
    if (auto* window = qobject_cast<QWindow*>(watched)) {
      return window == box_.windowHandle() && WindowEvent(*window, *event);
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != &box_) return false;
    switch (event->type()) {
      case QEvent::Close:
        if (!event->spontaneous()) return false;
        event->ignore();  // accepted, it would hide the box: a No
        return true;
      case QEvent::ShortcutOverride: {
        // A mnemonic is matched before the key reaches the window.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        shortcutTaken_ = armed_ && !IsRepeat(key) && key.key() != Qt::Key_Escape;
        return !shortcutTaken_;
      }
      case QEvent::Shortcut:
        return !shortcutTaken_;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return static_cast<const QKeyEvent&>(*event).key() == Qt::Key_Escape;
      default:
        return false;
    }
  }

 private:
  bool WindowEvent(QWindow& window, QEvent& event) {
    switch (event.type()) {
      case QEvent::Expose:
        if (!exposed_ && window.isExposed()) {
          exposed_ = true;
          QTimer::singleShot(kConfirmArmMs, this, [this] { Arm(); });
        }
        return false;
      case QEvent::KeyPress: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        if (!armed_ || IsRepeat(key) || key.key() == Qt::Key_Escape) return true;
        keysDown_.insert(key.key());
        return false;
      }
      case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        lastRelease_ = {key.key(), key.timestamp()};
        if (key.isAutoRepeat()) return true;
        return keysDown_.erase(key.key()) == 0;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        if (!armed_) return true;
        buttonsDown_ |= static_cast<const QMouseEvent&>(event).button();
        return false;
      }
      case QEvent::MouseButtonRelease: {
        Qt::MouseButton button = static_cast<const QMouseEvent&>(event).button();
        if (!buttonsDown_.testFlag(button)) return true;
        buttonsDown_.setFlag(button, false);
        return false;
      }
      default:
        return false;
    }
  }

  // X repeats a held key as a release and a press with the same time.
  // Qt marks them as a repeat only if the press is already queued when it
  // reads the release; on a busy start it is not, so the time decides.
  bool IsRepeat(const QKeyEvent& key) const {
    return key.isAutoRepeat() ||
           (lastRelease_.first == key.key() && lastRelease_.second == key.timestamp());
  }

  void Arm() {
    armed_ = true;
    for (QAbstractButton* b : box_.buttons()) b->setEnabled(true);
    if (QAbstractButton* yes = box_.button(QMessageBox::Yes)) {
      if (auto* push = qobject_cast<QPushButton*>(yes)) push->setDefault(true);
      yes->setFocus(Qt::OtherFocusReason);
    }
  }

  QMessageBox& box_;
  bool exposed_ = false;
  bool armed_ = false;
  bool shortcutTaken_ = false;
  std::set<int> keysDown_;
  std::pair<int, quint64> lastRelease_{0, 0};
  Qt::MouseButtons buttonsDown_;
};

// Says each new message to a screen reader without taking the focus: a
// notification (its role) that is shown anew with the text as its name,
// which a reader presents as it appears. The message field itself is read
// only when the user moves to it. It is one pixel, drawn as nothing.
class Announcer final : public QWidget {
 public:
  explicit Announcer(QWidget* parent) : QWidget(parent) {
    setObjectName(kName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
  }

  void Say(const QString& text) {
    hide();
    setAccessibleName(text);
    show();
  }

  static QAccessibleInterface* Accessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || widget->objectName() != kName) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Notification);
  }

 private:
  static constexpr char kName[] = "announcer";
};

class QtDialogWindow;
std::vector<QtDialogWindow*> openWindows;  // the innermost last

class QtDialogWindow final : public QDialog, public Window {
 public:
  QtDialogWindow(const DialogTemplate& dialog, DialogHost& host, const ResourceModule& resources,
                 QWidget* owner)
      : QDialog(owner), host_(host), resources_(resources) {
    setObjectName(QString("dialog%1").arg(dialog.id));
    setWindowTitle(QString::fromStdString(dialog.caption));
    setModal(true);
    QFont font = QtBackend::TemplateFont(dialog);
    setFont(font);
    BaseUnits base = QtBackend::LayoutBaseUnits(dialog, font);
    Rect size = DialogUnitsToPixels(0, 0, dialog.cx, dialog.cy, base);
    setFixedSize(size.Width(), size.Height());
    // No minimise or maximise box, a system menu and a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& c : dialog.controls) {
      QWidget* w = MakeControl(c);
      Rect r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, base);
      w->setGeometry(r.left, r.top, r.Width(), r.Height());
      w->setProperty("controlId", c.id);
      w->setProperty("templateIndex", static_cast<int>(&c - dialog.controls.data()));
      w->setProperty("controlClass", QString::fromStdString(c.className));
      if (c.id != kNoId) {
        w->setObjectName(QString("control%1").arg(c.id));
        controls_[c.id] = w;
      }
      if ((c.style & WS_TABSTOP) != 0) {
        if (firstTabStop_ == nullptr) firstTabStop_ = w;
        if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, w);
        previousTabStop = w;
      }
      w->setVisible((c.style & WS_VISIBLE) != 0);
      // Group boxes and static texts never take the mouse, whatever their
      // place in the template: a click reaches the control beneath. Only
      // the group box goes to the back, so that a theme that fills it
      // still shows the labels drawn on it.
      if (qobject_cast<QGroupBox*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
      }
      if (qobject_cast<QGroupBox*>(w) != nullptr) w->lower();
    }
    FitLabelsToTheirTexts();
    NameFieldsFromLabels();
    announcer_ = new Announcer(this);
    // A file dropped anywhere on the window is the dialog's to take; the
    // fields do not insert its address as text.
    setAcceptDrops(true);
    openWindows.push_back(this);
  }
  ~QtDialogWindow() override {
    openWindows.erase(std::find(openWindows.begin(), openWindows.end(), this));
  }

  void FocusFirstTabStop() {
    if (firstTabStop_ != nullptr) firstTabStop_->setFocus(Qt::OtherFocusReason);
  }

  // Window
  void SetItemText(int id, const std::string& text) override {
    QWidget* w = Control(id);
    QString t = FromCp932(text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      SetFieldText(*e, t);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
      WriteMessage(*m, t);
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      b->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(t);
    }
  }

  std::string ItemText(int id) const override {
    QWidget* w = Control(id);
    if (blankPending_ == w) return ToCp932(blank_);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return ToCp932(e->text());
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return ToCp932(m->toPlainText());
    if (auto* b = qobject_cast<QPushButton*>(w)) return ToCp932(b->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return ToCp932(l->text());
    return {};
  }

  std::string ItemPath(int id) const override {
    auto* e = qobject_cast<QLineEdit*>(Control(id));
    return e != nullptr ? QFile::encodeName(e->text()).toStdString() : ItemText(id);
  }

  void SetItemPath(int id, const std::string& path) override {
    if (auto* e = qobject_cast<QLineEdit*>(Control(id))) {
      SetFieldText(*e, QFile::decodeName(QByteArray::fromStdString(path)));
      // A chosen or dropped file is known by its name: the end is shown,
      // so that another file of the same folder does not look the same.
      e->setCursorPosition(static_cast<int>(e->text().size()));
    }
  }

  void Update() override {
    FlushBlank();
    repaint();
  }

  int MessageBox(const std::string& text, const std::string& caption, UINT style) override {
    QMessageBox box(this);
    box.setWindowTitle(FromCp932(caption));
    box.setText(FromCp932(text));
    UINT icon = style & MB_ICONMASK;
    box.setIcon(icon == MB_ICONERROR      ? QMessageBox::Critical
                : icon == MB_ICONQUESTION ? QMessageBox::Question
                                          : QMessageBox::NoIcon);
    bool yesNo = (style & MB_TYPEMASK) == MB_YESNO;
    box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    std::optional<ConfirmationGuard> guard;
    if (yesNo) {
      box.setWindowFlag(Qt::WindowCloseButtonHint, false);
      guard.emplace(box);
    }
    // The user is wanted: the desktop says so if the window is behind.
    if (auto* desktop = desktop::Current(); desktop != nullptr && desktop->Running()) {
      desktop->Attention(text::Cp932ToUtf8(caption), text::Cp932ToUtf8(text));
    }
    ++modalDepth_;
    int answer = box.exec();
    --modalDepth_;
    if (!yesNo) return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
  }

  LRESULT SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) override {
    auto* bar = qobject_cast<QProgressBar*>(Control(id));
    if (bar == nullptr) return 0;
    LRESULT result = progress_.Send(message, wParam, lParam);
    bar->setRange(progress_.minimum(), progress_.maximum());
    bar->setValue(progress_.position());
    return result;
  }

  void ShowItem(int id, int command) override {
    if (QWidget* w = Control(id)) w->setVisible(command != 0);
  }

  bool HasSystemMenu() const override { return true; }

  void AppendSystemMenu(UINT flags, UINT commandId, const std::string& text) override {
    menu_.push_back(MenuEntry{(flags & MF_SEPARATOR) != 0, commandId, FromCp932(text)});
  }

  void SetIcon(HICON icon, bool big) override {
    if (big || windowIcon().isNull()) setWindowIcon(MakeIcon(resources_, icon));
  }

  bool IsIconic() const override { return isMinimized(); }

  Rect ClientRect() const override { return Rect{0, 0, width(), height()}; }

  void EraseIconBackground() override {
    if (painter_ != nullptr) painter_->fillRect(rect(), palette().window());
  }

  void DrawIcon(int x, int y, HICON icon) override {
    if (painter_ != nullptr) painter_->drawPixmap(x, y, MakeIcon(resources_, icon).pixmap(32, 32));
  }

  FileOpenResult RunFileOpen(const FileOpenRequest& request) override {
    QString description = FromCp932(request.filterDescription);
    FileOpenDialog dialog(this, FromCp932(request.title), description);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The description already names its pattern: show it once. The list
    // matches without regard to case (.bin and .BIN).
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // A name that does not exist may be confirmed unless the request asks
    // for an existing file; the caller checks what it got.
    dialog.setFileMode((request.flags & OFN_FILEMUSTEXIST) != 0 ? QFileDialog::ExistingFile
                                                                : QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(description + " (" + FromCp932(request.filterPattern) + ")");
    if (!request.initialDirectory.empty()) {
      dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.initialDirectory)));
    }
    dialog.selectFile(FromCp932(request.initialName));
    ++modalDepth_;
    int answer = dialog.exec();
    --modalDepth_;
    FileOpenResult result;
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return result;
    QString chosen = dialog.selectedFiles().first();
    // The dialog's name buffer has room for so much; a longer path fails.
    if (ToCp932(chosen).size() > request.maxPathLength) return result;
    result.confirmed = true;
    result.path = QFile::encodeName(chosen).toStdString();
    return result;
  }

  void End(int result) override { done(result); }

  std::string DroppedFile() const override { return dropped_; }
  DropRefused DropRefusal() const override { return dropRefused_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Enter in the read-only message field is not the default button's.
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched) != nullptr) {
      int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    if (event->type() == QEvent::FocusOut) {
      auto* edit = qobject_cast<QLineEdit*>(watched);
      auto reason = static_cast<QFocusEvent*>(event)->reason();
      // A box or dialog of our own taking the focus is not the user leaving
      // the field; nor is a notification that arrives while one for the same
      // field is still being handled.
      bool ownModal = modalDepth_ > 0 &&
                      (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
      if (edit != nullptr && !ownModal && reason != Qt::PopupFocusReason &&
          killFocusActive_ != edit) {
        QWidget* previous = killFocusActive_;
        killFocusActive_ = edit;
        Dispatch(WM_COMMAND, MakeCommand(EN_KILLFOCUS, edit->property("controlId").toInt()), 0);
        killFocusActive_ = previous;
      }
    }
    return QDialog::eventFilter(watched, event);
  }

  // Anything with addresses or text may be dropped, so that a drop that
  // is not one local file can be told why it is not taken.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
  }

  void dropEvent(QDropEvent* event) override {
    const QMimeData& data = *event->mimeData();
    QString path = DroppedLocalFile(data);
    if (path.isEmpty()) {
      // Not taken: the drag source keeps what it has.
      event->setDropAction(Qt::IgnoreAction);
      event->accept();
      dropRefused_ =
          data.urls().size() > 1 ? DropRefused::SeveralItems : DropRefused::NotALocalFile;
    } else {
      event->acceptProposedAction();
      dropped_ = QFile::encodeName(path).toStdString();
    }
    Dispatch(WM_DROPFILES, 0, 0);
    dropped_.clear();
    dropRefused_ = DropRefused::None;
  }

  void reject() override {
    // Esc: the dialog manager presses the cancel button.
    Dispatch(WM_COMMAND, MakeCommand(BN_CLICKED, IDCANCEL), 0);
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    Dispatch(WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter_ = &painter;
    LRESULT result = 0;
    bool handled = host_.WindowProc(WM_PAINT, 0, 0, &result);
    painter_ = nullptr;
    if (!handled) QDialog::paintEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    // The title-bar menu belongs to the window manager; the dialog offers
    // its system-menu entries here instead.
    if (menu_.empty()) return;
    QMenu menu(this);
    for (const MenuEntry& entry : menu_) {
      if (entry.separator) {
        menu.addSeparator();
      } else {
        QAction* action = menu.addAction(entry.text);
        UINT id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { Dispatch(WM_SYSCOMMAND, id, 0); });
      }
    }
    ++modalDepth_;
    menu.exec(event->globalPos());
    --modalDepth_;
  }

 private:
  struct MenuEntry {
    bool separator;
    UINT id;
    QString text;
  };

  // One local file, or nothing: a text, a web address or several files
  // are not an image to take.
  static QString DroppedLocalFile(const QMimeData& data) {
    QList<QUrl> urls = data.urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
    return urls.first().toLocalFile();
  }

  // The program's own text for a field is not a paste: it is kept whole,
  // so a chosen file whose name holds a line break is the file used.
  static void SetFieldText(QLineEdit& field, const QString& text) {
    const QValidator* validator = field.validator();
    field.setValidator(nullptr);
    field.setText(text);
    field.setValidator(validator);
    field.setCursorPosition(0);
  }

  // The message field is written blank and then with its text; shown and
  // read out once: the blank alone is written only if nothing follows it
  // before the window system's next turn, and a text already shown is not
  // written (nor read out) again.
  void WriteMessage(QPlainTextEdit& field, const QString& text) {
    if (!text.trimmed().isEmpty() || !field.isReadOnly()) {
      blankPending_ = nullptr;
      if (field.toPlainText() != text) {
        field.setPlainText(text);
        if (field.isReadOnly()) announcer_->Say(text.trimmed());
      }
      return;
    }
    if (blankPending_ == nullptr) QTimer::singleShot(0, this, [this] { FlushBlank(); });
    blankPending_ = &field;
    blank_ = text;
  }

  void FlushBlank() {
    if (blankPending_ == nullptr) return;
    QPlainTextEdit* field = blankPending_;
    blankPending_ = nullptr;
    field->setPlainText(blank_);
  }

  // The template's sizes are the designer's font's; in the face found here
  // a Japanese text can be wider than its control. Such a text is shown
  // whole: its control grows to the right into free space, up to the next
  // control on its row or the window's edge.
  void FitLabelsToTheirTexts() {
    const QList<QWidget*> all = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QLabel* l : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (l->text().isEmpty() || TextFits(*l, l->width())) continue;
      QRect r = l->geometry();
      int room = width() - r.left();
      for (QWidget* other : all) {
        QRect o = other->geometry();
        if (other == l || qobject_cast<QGroupBox*>(other) != nullptr) continue;
        if (SameRow(o, r) && o.left() >= r.right()) room = std::min(room, o.left() - r.left() - 1);
      }
      int natural = l->fontMetrics().horizontalAdvance(l->text());
      l->resize(std::max(r.width(), std::min(natural, room)), r.height());
    }
  }

  // Two controls side by side: their heights overlap.
  static bool SameRow(const QRect& a, const QRect& b) {
    return a.top() < b.bottom() && b.top() < a.bottom();
  }

  static bool TextFits(const QLabel& l, int width) {
    QRect need = l.fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20),
                                              Qt::AlignLeft | Qt::TextWordWrap, l.text());
    return need.width() <= width && need.height() <= l.height();
  }

  // Screen readers name a field by the text to its left on the same row,
  // as a person reading the window does ("IPアドレス：" for the address).
  void NameFieldsFromLabels() {
    std::vector<QLabel*> labels;
    for (QLabel* l : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!l->text().isEmpty()) labels.push_back(l);
    }
    for (auto& [id, w] : controls_) {
      bool field =
          qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QPlainTextEdit*>(w) != nullptr;
      if (!field) continue;
      QLabel* best = nullptr;
      for (QLabel* l : labels) {
        QRect r = l->geometry();
        if (!SameRow(r, w->geometry()) || r.left() >= w->x()) continue;
        if (best == nullptr || r.left() > best->x()) best = l;
      }
      if (best == nullptr) continue;
      QString name = best->text();
      while (name.endsWith(QChar(0xFF1A)) || name.endsWith(':')) name.chop(1);
      w->setAccessibleName(name.trimmed());
      best->setBuddy(w);
    }
  }

  QWidget* Control(int id) const {
    auto it = controls_.find(id);
    return it != controls_.end() ? it->second : nullptr;
  }

  void Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    host_.WindowProc(message, wParam, lParam, &result);
  }

  QWidget* MakeControl(const ControlTemplate& c) {
    QString text = QString::fromStdString(c.text);
    bool tabStop = (c.style & WS_TABSTOP) != 0;
    if (c.className == "EDIT") {
      if ((c.style & ES_MULTILINE) != 0) {
        auto* m = new MultiLineEdit(this);
        m->setReadOnly((c.style & ES_READONLY) != 0);
        m->setAcceptDrops(false);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m->setTabChangesFocus(true);
        m->document()->setDocumentMargin(1);
        m->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
        m->setPlainText(text);
        if (m->isReadOnly()) {
          // Drawn on the dialog's grey, as a read-only edit is.
          QPalette grey = m->palette();
          grey.setColor(QPalette::Base, grey.color(QPalette::Window));
          m->setPalette(grey);
          m->installEventFilter(this);
        }
        return m;
      }
      auto* e = new QLineEdit(text, this);
      e->setValidator(new SingleLine(e));
      e->setAcceptDrops(false);
      e->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
      e->installEventFilter(this);
      return e;
    }
    if (c.className == "BUTTON") {
      if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) {
        auto* g = new QGroupBox(text, this);
        g->setFocusPolicy(Qt::NoFocus);
        // The title sits on the frame's top line, as on the platform: the
        // line runs at half the title's height.
        g->setStyleSheet(QString("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                                 "QGroupBox::title { subcontrol-origin: margin; left: 6px;"
                                 " padding: 0 2px; background-color: palette(window); }")
                             .arg(g->fontMetrics().height() / 2));
        return g;
      }
      auto* b = new QPushButton(text, this);
      b->setAutoDefault(true);
      b->setDefault((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
      b->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
      int id = c.id;
      connect(b, &QPushButton::clicked, this,
              [this, id] { Dispatch(WM_COMMAND, MakeCommand(BN_CLICKED, id), 0); });
      return b;
    }
    if (c.className == "msctls_progress32") {
      auto* p = new BlockProgressBar(this);
      p->setTextVisible(false);
      // Read out as "進捗 40%" by a screen reader, though not drawn.
      p->setAccessibleName(QString::fromUtf8("進捗"));
      p->setRange(progress_.minimum(), progress_.maximum());
      p->setValue(progress_.position());
      p->setFocusPolicy(Qt::NoFocus);
      return p;
    }
    auto* l = new QLabel(this);
    if ((c.style & SS_TYPEMASK) == SS_ICON) {
      QIcon icon = MakeIcon(resources_, c.iconId);
      l->setPixmap(icon.pixmap(32, 32));
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
      l->setText(text);
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    l->setFocusPolicy(Qt::NoFocus);
    return l;
  }

  DialogHost& host_;
  const ResourceModule& resources_;
  std::map<int, QWidget*> controls_;
  QWidget* firstTabStop_ = nullptr;
  ProgressModel progress_;
  std::vector<MenuEntry> menu_;
  QPainter* painter_ = nullptr;
  QWidget* killFocusActive_ = nullptr;
  int modalDepth_ = 0;
  std::string dropped_;
  DropRefused dropRefused_ = DropRefused::None;
  QPlainTextEdit* blankPending_ = nullptr;
  QString blank_;
  Announcer* announcer_ = nullptr;
};

}  // namespace

QtBackend::QtBackend(const ResourceModule& resources) : resources_(resources) {
  // The standard dialogs (box buttons, the file dialog) speak Japanese like
  // the rest of the interface, whatever the user's locale.
  static QTranslator japanese;
  if (japanese.load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&japanese);
  }
  QAccessible::installFactory(&Announcer::Accessible);
  static InputBlocker inputBlocker;
  if (blocker == nullptr) {
    blocker = &inputBlocker;
    qApp->installEventFilter(blocker);
  }
  wait::SetTurn(&GiveWindowSystemATurn);
  // The templates name Japanese Windows faces. Their stand-ins, in order:
  // the IPA faces share their metrics; the others are the Japanese faces
  // the package accepts in their place. The layout is measured in the face
  // found, so that its own Latin and Japanese widths size the window.
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"),
                             {"IPAPGothic", "VL PGothic", "Noto Sans CJK JP", "TakaoPGothic"});
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ ゴシック"),
                             {"IPAGothic", "VL Gothic", "Noto Sans Mono CJK JP", "TakaoGothic"});
}

QFont QtBackend::TemplateFont(const DialogTemplate& dialog) {
  QFont font(QString::fromStdString(dialog.faceName));
  // Points to pixels at the 96 dots per inch that dialog layouts assume.
  font.setPixelSize(MulDiv(dialog.pointSize, 96, 72));
  return font;
}

BaseUnits QtBackend::FontBaseUnits(const QFont& font) {
  QFontMetrics metrics(font);
  int advance = metrics.horizontalAdvance(
      QString::fromLatin1(kBaseUnitSample.data(), kBaseUnitSample.size()));
  // A face whose line is a fraction of a pixel taller than its rounded
  // height would lose that fraction at the foot of every one-line text.
  int height = static_cast<int>(std::ceil(QFontMetricsF(font).height()));
  return BaseUnitsFromFont(advance, height);
}

BaseUnits QtBackend::LayoutBaseUnits(const DialogTemplate& dialog, const QFont& font) {
  BaseUnits base = FontBaseUnits(font);
  QFontMetrics metrics(font);
  for (const ControlTemplate& c : dialog.controls) {
    if (c.className != "BUTTON" || (c.style & BS_TYPEMASK) == BS_GROUPBOX || c.text.empty()) {
      continue;
    }
    // A caption keeps clear of its button's frame, three pixels a side.
    // (Texts grow into the free space beside them instead.)
    int needed = metrics.horizontalAdvance(QString::fromStdString(c.text)) + 6;
    while (MulDiv(c.cx, base.horizontal, 4) < needed) ++base.horizontal;
  }
  return base;
}

QtBackend::~QtBackend() {
  wait::SetTurn(nullptr);
}

int QtBackend::RunModal(const DialogTemplate& dialog, DialogHost& host) {
  // A dialog opened from another is owned by it: shown over it, with no
  // task-bar entry of its own.
  QWidget* owner = openWindows.empty() ? nullptr : openWindows.back();
  QtDialogWindow window(dialog, host, resources_, owner);
  if (host.InitDialog(window)) window.FocusFirstTabStop();
  if (onShown != nullptr) {
    QTimer::singleShot(0, &window, [this, &window] { onShown(onShownContext, window); });
  }
  int result = window.exec();
  host.DetachWindow();
  return result;
}

int QtBackend::SystemMetric(int index) const {
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

}  // namespace platform::window
