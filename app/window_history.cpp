#include "app/window_history.h"

#include "app/show_message.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "platform/text/cp932.h"

void WindowHistory::Started(const UpdateRecord& record) {
  failure_ = history_.Started(record);
}

void WindowHistory::Ended(const UpdateRecord& record) {
  std::string why = history_.Ended(record);
  if (failure_.empty()) failure_ = why;
  if (!failure_.empty()) {
    // The field shows two short lines: the reason, without the long path.
    size_t colon = failure_.rfind(": ");
    std::string reason = colon == std::string::npos ? failure_ : failure_.substr(colon + 2);
    dlg_.ShowMessage(BLANK_LONG, std::string(Cp932("履歴を保存できませんでした: ")) +
                                     platform::text::Utf8ToCp932(reason));
  }
  history_ = HistoryWriter{};
  failure_.clear();
}
