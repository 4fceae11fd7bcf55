#pragma once

#include <string>

#include "report/history.h"
#include "report/update_record.h"

class CUpdateDlg;

// The window's updates in the history. A history that cannot be written is
// said in the message field, after the update's last box, by its reason
// (the field is too small for a path).
class WindowHistory final : public UpdateObserver {
 public:
  explicit WindowHistory(CUpdateDlg& dlg) : dlg_(dlg) {}
  void Started(const UpdateRecord& record) override;
  void Ended(const UpdateRecord& record) override;

 private:
  CUpdateDlg& dlg_;
  HistoryWriter history_;
  std::string failure_;
};
