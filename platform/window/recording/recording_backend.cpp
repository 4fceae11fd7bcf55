/*
 * Runs dialogs without a screen and writes each window operation as one text line to a journal.
 * RunModal logs the dialog, has Open build a RecordingWindow and let the host initialise it, then
 * hands the window to an optional script. The script drives the window through Type, Click,
 * KillFocus, SysCommand, Paint and QueryDragIcon, and the last five of these forward messages to
 * the host's WindowProc. Each control's text is kept both as CP932 and as UTF-8, so ItemText and
 * ItemPath agree. Message boxes and file dialogs take their replies from queued answers or fall
 * back to defaults, and the modal result is the one passed to End, or 0 when End was never called.
 */
#include "platform/window/recording/recording_backend.h"

#include <cstdio>

#include "platform/text/cp932.h"

namespace platform::window {

// Text made only of spaces is written as a count, so three spaces become <3 spaces>. An empty
// string skips this and is written as a quoted empty string, and any other text is converted from
// CP932 and quoted.
std::string JournalText(const std::string& cp932) {
  if (!cp932.empty() && cp932.find_first_not_of(' ') == std::string::npos) {
    return "<" + std::to_string(cp932.size()) + " spaces>";
  }
  return "\"" + text::Cp932ToUtf8(cp932) + "\"";
}

namespace {

std::string Hex(uint64_t value, int width) {
  char buf[32];
  // The width is padded with zeros and the digits are uppercase, so Hex(0x1A, 4) gives 0x001A.
  std::snprintf(buf, sizeof buf, "0x%0*llX", width, static_cast<unsigned long long>(value));
  return buf;
}

std::string ProgressName(UINT message) {
  switch (message) {
    case PBM_SETRANGE:
      return "SETRANGE";
    case PBM_SETPOS:
      return "SETPOS";
    case PBM_SETSTEP:
      return "SETSTEP";
    case PBM_STEPIT:
      return "STEPIT";
    default:
      // A message with no name here is written as four hex digits.
      return Hex(message, 4);
  }
}

// An id as the journal writes it: its name in the resources, or the
// fallback when it has none there.
std::string IdText(const char* (*idName)(int), int id, std::string fallback) {
  const char* name = idName != nullptr ? idName(id) : nullptr;
  return name != nullptr ? std::string(name) : fallback;
}

}  // namespace

// The type bits, the icon bits and any leftover bits are each named and joined with '|', so
// MB_YESNO with MB_ICONQUESTION gives MB_YESNO|MB_ICONQUESTION.
std::string BoxStyleName(UINT style) {
  std::string name;
  switch (style & MB_TYPEMASK) {
    case MB_OK:
      name = "MB_OK";
      break;
    case MB_YESNO:
      name = "MB_YESNO";
      break;
    default:
      name = Hex(style & MB_TYPEMASK, 2);
  }
  switch (style & MB_ICONMASK) {
    case 0:
      break;
    case MB_ICONERROR:
      name += "|MB_ICONERROR";
      break;
    case MB_ICONQUESTION:
      name += "|MB_ICONQUESTION";
      break;
    default:
      name += "|" + Hex(style & MB_ICONMASK, 2);
  }
  // Bits outside both masks are written as hex so that they still show in the line.
  if ((style & ~(MB_TYPEMASK | MB_ICONMASK)) != 0) {
    name += "|" + Hex(style & ~(MB_TYPEMASK | MB_ICONMASK), 4);
  }
  return name;
}

std::string AnswerName(int answer) {
  switch (answer) {
    case IDOK:
      return "IDOK";
    case IDCANCEL:
      return "IDCANCEL";
    case IDYES:
      return "IDYES";
    case IDNO:
      return "IDNO";
    default:
      // An answer with no name is written in decimal.
      return std::to_string(answer);
  }
}

RecordingWindow::RecordingWindow(const DialogTemplate& dialog, DialogHost& host, Journal& journal,
                                 const char* (*idName)(int))
    : host_(host), journal_(journal), idName_(idName) {
  for (const ControlTemplate& c : dialog.controls) {
    // Controls without an id cannot be addressed, so they are skipped. The template's UTF-8 text
    // is stored as the path, and its CP932 form as the text.
    if (c.id == kNoId) continue;
    controls_[c.id] = Control{c.className, text::Utf8ToCp932(c.text), c.text};
  }
}

std::string RecordingWindow::Name(int id) const {
  // When the resources have no name for the id, the answer names are tried. An id that is neither
  // of these ends up in decimal.
  return IdText(idName_, id, AnswerName(id));  // the dialog's own OK and Cancel buttons
}

const RecordingWindow::Control& RecordingWindow::Find(int id) const {
  // A missing id yields a shared empty Control, so const lookups never add entries to the map.
  static const Control none;
  auto it = controls_.find(id);
  return it != controls_.end() ? it->second : none;
}

void RecordingWindow::SetItemText(int id, const std::string& text) {
  journal_.Add("text " + Name(id) + " " + JournalText(text));
  // Unlike Find, operator[] creates an entry when the id is unknown.
  controls_[id].text = text;
  controls_[id].path = text::Cp932ToUtf8(text);
}

std::string RecordingWindow::ItemText(int id) const {
  return Find(id).text;
}

std::string RecordingWindow::ItemPath(int id) const {
  return Find(id).path;
}

void RecordingWindow::SetItemPath(int id, const std::string& path) {
  // The path is written quoted and unchanged, without JournalText's shortening of all-space text.
  journal_.Add("text " + Name(id) + " \"" + path + "\"");
  controls_[id].text = text::Utf8ToCp932(path);
  controls_[id].path = path;
}

void RecordingWindow::Update() {
  journal_.Add("update");
}

int RecordingWindow::MessageBox(const std::string& text, const std::string& caption, UINT style) {
  int answer;
  if (!boxAnswers.empty()) {
    answer = boxAnswers.front();
    boxAnswers.pop_front();
  } else {
    // With no queued answer, a yes/no box is answered Yes and every other box OK.
    answer = (style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
  }
  journal_.Add("box " + JournalText(text) + " " + JournalText(caption) + " " + BoxStyleName(style) +
               " -> " + AnswerName(answer));
  return answer;
}

LRESULT RecordingWindow::SendItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string line = "pbm " + ProgressName(message);
  if (message == PBM_SETRANGE) {
    // SETRANGE carries its range in lParam, which is written as eight hex digits. STEPIT takes no
    // argument, and the other messages write wParam in decimal.
    line += " " + Hex(static_cast<uint64_t>(lParam), 8);
  } else if (message != PBM_STEPIT) {
    line += " " + std::to_string(wParam);
  }
  // Named only when it goes to something other than a progress bar.
  if (Find(id).className != "msctls_progress32") line += " to " + Name(id);
  journal_.Add(line);
  // The message still reaches progress_, and its result is what the caller gets back.
  return progress_.Send(message, wParam, lParam);
}

void RecordingWindow::ShowItem(int id, int command) {
  journal_.Add("show " + Name(id) + " " +
               (command == SW_SHOW ? "SW_SHOW" : std::to_string(command)));
}

void RecordingWindow::AppendSystemMenu(UINT flags, UINT commandId, const std::string& text) {
  // A separator is logged without its id or its text. The entry is also kept in systemMenu_.
  std::string entry = (flags & MF_SEPARATOR) != 0
                          ? std::string("separator")
                          : IdText(idName_, static_cast<int>(commandId), Hex(commandId, 4)) + " " +
                                JournalText(text);
  systemMenu_.push_back(entry);
  journal_.Add("menu " + entry);
}

void RecordingWindow::SetIcon(HICON icon, bool big) {
  // The icon handle is cast to an int and named the same way as a control id.
  journal_.Add(std::string("icon ") + (big ? "big " : "small ") + Name(static_cast<int>(icon)));
}

void RecordingWindow::EraseIconBackground() {
  journal_.Add("erase-icon-background");
}

void RecordingWindow::DrawIcon(int x, int y, HICON icon) {
  journal_.Add("draw-icon " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(icon));
}

FileOpenResult RecordingWindow::RunFileOpen(const FileOpenRequest& request) {
  fileRequests.push_back(request);
  FileOpenResult answer;
  // With no queued answer, the default-constructed result is returned. Every request is kept in
  // fileRequests.
  if (!fileAnswers.empty()) {
    answer = fileAnswers.front();
    fileAnswers.pop_front();
  }
  journal_.Add("file-dialog dir=\"" + request.initialDirectory + "\" -> " +
               (answer.confirmed ? "\"" + answer.path + "\"" : std::string("cancel")));
  return answer;
}

void RecordingWindow::End(int result) {
  journal_.Add("end " + AnswerName(result));
  ended_ = true;
  result_ = result;
}

void RecordingWindow::Type(int id, const std::string& utf8) {
  // Only the stored text changes here. Nothing is journaled and no message is sent to the host.
  controls_[id].text = text::Utf8ToCp932(utf8);
  controls_[id].path = utf8;
}

void RecordingWindow::Click(int id) {
  LRESULT r;
  // The reply in r is discarded.
  host_.WindowProc(WM_COMMAND, MakeCommand(BN_CLICKED, id), 0, &r);
}

void RecordingWindow::KillFocus(int id) {
  LRESULT r;
  host_.WindowProc(WM_COMMAND, MakeCommand(EN_KILLFOCUS, id), 0, &r);
}

void RecordingWindow::SysCommand(UINT command) {
  LRESULT r;
  host_.WindowProc(WM_SYSCOMMAND, command, 0, &r);
}

void RecordingWindow::Paint() {
  LRESULT r;
  // When WindowProc returns false the host did not handle the paint, so the journal records
  // default painting.
  if (!host_.WindowProc(WM_PAINT, 0, 0, &r)) journal_.Add("default-paint");
}

LRESULT RecordingWindow::QueryDragIcon() {
  // r starts at 0, so a query the host leaves unanswered returns 0.
  LRESULT r = 0;
  host_.WindowProc(WM_QUERYDRAGICON, 0, 0, &r);
  return r;
}

RecordingWindow& RecordingBackend::Open(const DialogTemplate& dialog, DialogHost& host) {
  // Windows are held through unique_ptr, so the returned reference stays valid as further windows
  // are added.
  windows_.push_back(std::make_unique<RecordingWindow>(dialog, host, journal_, idName_));
  RecordingWindow& window = *windows_.back();
  // When InitDialog returns true, focus goes to the first WS_TABSTOP control in template order;
  // otherwise focus_ is left as it was.
  if (host.InitDialog(window)) {
    for (const ControlTemplate& c : dialog.controls) {
      if ((c.style & WS_TABSTOP) != 0) {
        window.focus_ = c.id;
        break;
      }
    }
  }
  return window;
}

int RecordingBackend::RunModal(const DialogTemplate& dialog, DialogHost& host) {
  journal_.Add("modal " + IdText(idName_, dialog.id, std::to_string(dialog.id)));
  RecordingWindow& window = Open(dialog, host);
  if (script) script(window);
  // The window is detached from the host after the script, but it stays owned by the backend.
  host.DetachWindow();
  return window.ended() ? window.result() : 0;
}

int RecordingBackend::SystemMetric(int index) const {
  // Icons measure 32 by 32, and every other metric reads as 0.
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

}  // namespace platform::window
