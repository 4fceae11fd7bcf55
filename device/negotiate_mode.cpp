#include <cstring>
#include <string>

#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/device_frame.h"
#include "device/pacing.h"
#include "platform/clock/clock.h"
#include "platform/file/file.h"

using namespace platform::window;

int CUpdateDlg::NegotiateMode() {
  // One command and its answer, paced: 100 ms, the command, 200 ms, the
  // answer. A failed send or read closes the link.
  // The size answer may wait on the device's flash erase.
  auto exchange = [this](int readLimitMs) {
    Sleep(pacing::kBeforeCommandMs);
    if (SendFrame(state_.command, kFrameSize, 0) == -1) return false;
    Sleep(pacing::kBeforeAnswerMs);
    return ReceiveFrameWithin(state_.response, kFrameSize, readLimitMs) != -1;
  };
  auto fail = [this](const char* box, const char* caption, std::string cause = {}) {
    Fail("handshake", cause.empty() ? linkFailure_ : cause);
    if (box != nullptr) MessageBox(Cp932(box), Cp932(caption), MB_ICONERROR);
    state_.image.Close();
    CloseLink();
    return -1;
  };

  std::memset(state_.command, 0, sizeof state_.command);
  std::memset(state_.response, 0, sizeof state_.response);
  std::memset(state_.chunk, 0, sizeof state_.chunk);
  MakeQueryFrame(state_.command);
  SetDlgItemText(IDC_MESSAGE, Cp932("モード確認中..."));
  UpdateWindow();
  answered_ = false;
  if (!exchange(limits_.frameReadMs)) return fail(nullptr, nullptr);
  answered_ = true;

  if (IsSwitchRequest(state_.response)) {
    // A device that never settles is not asked again after the last switch
    // allowed; the caller says so.
    if (++modeSwitches_ > kMaxModeSwitches) {
      return fail(nullptr, nullptr,
                  "the device asked for a mode switch again after " +
                      std::to_string(kMaxModeSwitches) + " switches");
    }
    std::memcpy(state_.command, kSwitchFrame, kFrameSize);
    // The answer is read over the query's: bytes that do not arrive keep
    // the query's answer.
    if (!exchange(limits_.frameReadMs)) return fail(nullptr, nullptr);
    if (state_.response[1] == STATUS_COMPLETE) {
      CloseLink();
      return 1;
    }
    if (state_.response[1] == STATUS_ERROR) {
      return fail("モード変更エラー", "バージョンアップ",
                  "the device refused the mode switch (status 6)");
    }
    // Any other answer: the size frame follows on the same link.
  }

  std::memset(state_.response, 0, sizeof state_.response);
  std::memset(state_.command, 0, sizeof state_.command);
  std::memset(state_.chunk, 0, sizeof state_.chunk);
  // Opened once: the length announced and the bytes sent (TransferImage)
  // come from this one open file, whatever happens to the name meanwhile.
  state_.image = platform::file::OpenFile::Open(state_.imagePath.c_str());
  int64_t length = state_.image.Length();
  if (!state_.image.open() || length < 0) {
    return fail("ファイルがオープンできません", "バージョンアップ失敗",
                "the image could not be opened");
  }
  if (length > kMaxImageLength) {
    return fail("ファイルが大きすぎます（2GB未満のファイルを指定して下さい）",
                "バージョンアップ失敗",
                "image too large (" + std::to_string(length) + " bytes; at most " +
                    std::to_string(kMaxImageLength) + ")");
  }
  record_.size = length;
  // The bar advances as each eleventh of the image is read (nine times at
  // most); its last steps come when the file is exhausted and when the
  // device gives its final status, so it is never full while bytes are
  // still to go.
  state_.stepBytes = static_cast<int32_t>(length / 11);
  state_.announcedLength = length;
  MakeSizeFrame(state_.command, static_cast<uint32_t>(length));
  if (!exchange(limits_.flashReadMs)) return fail(nullptr, nullptr);
  // The answer to the size frame is read but not examined.
  return 0;
}
