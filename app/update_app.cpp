#include "app/update_app.h"

#include "app/show_message.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "platform/text/cp932.h"
#include "report/history.h"

namespace {

// The window's updates in the history; a history that cannot be written is
// said in the message field, after the update's last box.
class WindowHistory final : public UpdateObserver {
 public:
  explicit WindowHistory(CUpdateDlg& dlg) : dlg_(dlg) {}
  void Started(const UpdateRecord& record) override { failure_ = history_.Started(record); }
  void Ended(const UpdateRecord& record) override {
    std::string why = history_.Ended(record);
    if (failure_.empty()) failure_ = why;
    if (!failure_.empty()) {
      dlg_.ShowMessage(BLANK_LONG, std::string(Cp932("履歴を保存できませんでした: ")) +
                                       platform::text::Utf8ToCp932(failure_));
    }
    history_ = HistoryWriter{};
    failure_.clear();
  }

 private:
  CUpdateDlg& dlg_;
  HistoryWriter history_;
  std::string failure_;
};

}  // namespace

platform::window::BOOL CUpdateApp::InitInstance() {
  CUpdateDlg dlg;
  WindowHistory history(dlg);
  dlg.SetObserver(&history);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // FALSE: no message loop of the application's own follows.
  return platform::window::FALSE;
}
