#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/resources/resource.h"
#include "app/resources/resources.h"
#include "platform/text/cp932.h"
#include "platform/window/console/console_backend.h"

using namespace platform::window;

namespace {

// A dialog that does nothing: the window is driven directly.
struct NoHost final : DialogHost {
  bool InitDialog(Window&) override { return true; }
  bool WindowProc(UINT, WPARAM, LPARAM, LRESULT*) override { return false; }
  void DetachWindow() override {}
};

// A console window on in-memory streams: standard output, error and input.
class Console {
 public:
  explicit Console(ConsoleOptions options, const std::string& typed = "") : typed_(typed) {
    // fmemopen wants at least one byte; a lone NUL reads as an empty answer.
    if (typed_.empty()) typed_.push_back('\0');
    in_ = fmemopen(typed_.data(), typed_.size(), "r");
    options.out = out_;
    options.err = err_;
    options.in = in_;
    window_.emplace(app::resources::UpdateDialogTemplate(), host_, options);
    window_->StartPrinting();
  }
  ~Console() {
    window_.reset();
    for (FILE* f : {out_, err_, in_}) std::fclose(f);
    std::free(outBuf_);
    std::free(errBuf_);
  }
  ConsoleWindow& window() { return *window_; }
  std::string Out() { return Read(out_, outBuf_); }
  std::string Err() { return Read(err_, errBuf_); }

 private:
  static std::string Read(FILE* f, char*& buf) {
    std::fflush(f);
    return buf != nullptr ? buf : "";
  }
  char* outBuf_ = nullptr;
  char* errBuf_ = nullptr;
  size_t outSize_ = 0, errSize_ = 0;
  FILE* out_ = open_memstream(&outBuf_, &outSize_);
  FILE* err_ = open_memstream(&errBuf_, &errSize_);
  std::string typed_;
  FILE* in_ = nullptr;
  NoHost host_;
  std::optional<ConsoleWindow> window_;
};

std::string Cp(const char* utf8) {
  return platform::text::Utf8ToCp932(utf8);
}

TEST(ConsoleWindow, MessagesAreLinesWithoutLayoutSpacesAndBlanksPrintNothing) {
  Console console({});
  ConsoleWindow& w = console.window();
  w.SetItemText(IDC_MESSAGE, std::string(62, ' '));
  w.SetItemText(IDC_MESSAGE, Cp(" ［バージョンアップ]ボタンをクリックしてください"));
  w.SetItemText(IDC_ADDRESS, Cp("192.0.2.10"));  // not the message field: kept, not printed
  EXPECT_EQ(console.Out(), "［バージョンアップ]ボタンをクリックしてください\n");
  EXPECT_EQ(w.ItemText(IDC_ADDRESS), "192.0.2.10");
}

// Texts the caller names are kept in the field but never printed, with or
// without the window's leading blanks; any other text still is.
TEST(ConsoleWindow, TextsNamedUnprintedAreKeptButNotPrinted) {
  ConsoleOptions options;
  options.unprinted = {Cp("［バージョンアップ]ボタンをクリックしてください"), Cp("接続中...")};
  Console console(options);
  ConsoleWindow& w = console.window();
  w.SetItemText(IDC_MESSAGE, Cp(" ［バージョンアップ]ボタンをクリックしてください"));
  EXPECT_EQ(w.ItemText(IDC_MESSAGE), Cp(" ［バージョンアップ]ボタンをクリックしてください"));
  w.SetItemText(IDC_MESSAGE, std::string(30, ' ') + Cp("接続中..."));
  w.SetItemText(IDC_MESSAGE, Cp("接続中...!"));
  EXPECT_EQ(console.Out(), "接続中...!\n");
}

TEST(ConsoleWindow, BoxesGoToTheirStreamAndQuestionsAreAnsweredAsOptionsSay) {
  struct Case {
    const char* name;
    ConsoleOptions options;
    std::string typed;
    int answer;
    std::string out;
  };
  const std::string q = "[バージョンアップ] バージョンアップを開始しますか。";
  const Case cases[] = {
      {"--yes", {.assumeYes = true}, "", IDYES, q + " -> はい (--yes)\n"},
      {"no terminal", {}, "", IDNO, q + " -> いいえ (no terminal to ask; use --yes)\n"},
      {"asked, y", {.askOnTerminal = true}, "y\n", IDYES, q + " (y/N) "},
      {"asked, Enter", {.askOnTerminal = true}, "\n", IDNO, q + " (y/N) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console console(c.options, c.typed);
    EXPECT_EQ(console.window().MessageBox(Cp("バージョンアップを開始しますか。"),
                                          Cp("バージョンアップ"), MB_YESNO | MB_ICONQUESTION),
              c.answer);
    EXPECT_EQ(console.Out(), c.out);
  }
  Console console({});
  ConsoleWindow& w = console.window();
  EXPECT_EQ(w.MessageBox(Cp("接続拒否されました"), Cp("接続失敗"), MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(w.MessageBox(Cp("バージョンアップ完了しました"), Cp("バージョンアップ"), MB_OK), IDOK);
  EXPECT_EQ(console.Err(), "[接続失敗] 接続拒否されました\n");
  EXPECT_EQ(console.Out(), "[バージョンアップ] バージョンアップ完了しました\n");
}

// For logs: a line at each tenth of the bar, once; an empty bar starts over.
TEST(ConsoleWindow, ProgressLinesAtEachTenthOnce) {
  Console console({.progressLines = true});
  ConsoleWindow& w = console.window();
  w.SendItemMessage(IDC_PROGRESS, PBM_SETRANGE, 0, 100 << 16);
  w.SendItemMessage(IDC_PROGRESS, PBM_SETSTEP, 5, 0);
  for (int i = 0; i < 4; ++i) w.SendItemMessage(IDC_PROGRESS, PBM_STEPIT, 0, 0);  // 5 .. 20
  w.SendItemMessage(IDC_PROGRESS, PBM_SETPOS, 0, 0);
  for (int i = 0; i < 2; ++i) w.SendItemMessage(IDC_PROGRESS, PBM_STEPIT, 0, 0);  // 5, 10
  EXPECT_EQ(console.Out(), "progress 10%\nprogress 20%\nprogress 10%\n");
}

}  // namespace
