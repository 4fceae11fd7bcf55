#include <algorithm>
#include <cstring>
#include <string>

#include "app/show_message.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/busy.h"
#include "device/device_frame.h"
#include "device/input_refusals.h"
#include "device/link_limits.h"
#include "device/pacing.h"
#include "platform/clock/clock.h"
#include "platform/stop/stop.h"
#include "settings/image_path.h"
#include "settings/input_state.h"
#include "settings/port_check.h"
#include "settings/settings_keys.h"

using namespace platform::window;

namespace {

void Clear(uint16_t& word, uint16_t flag) {
  word = static_cast<uint16_t>(word & ~flag);
}

}  // namespace

void CUpdateDlg::Fail(const char* step, const std::string& cause) {
  if (!record_.cause.empty()) return;
  record_.step = step;
  record_.cause = cause;
  int signal = platform::stop::FirstSignal();
  if (platform::stop::Count() == 0 || signal == 0) return;
  // Whatever failed after a stop request failed because of it.
  interrupted_ = true;
  record_.signal = signal;
  record_.cause = std::string("interrupted by ") + platform::stop::SignalName(signal);
  if (record_.step == "transfer" || record_.step == "write") {
    record_.cause += " after " + std::to_string(record_.bytesSent) + " of " +
                     std::to_string(state_.announcedLength) + " bytes";
  } else {
    record_.cause += std::string(" during the ") + step;
  }
  if (record_.step == "write") record_.cause += "; the device may still be writing";
}

bool CUpdateDlg::StopRequested(const char* step) {
  if (platform::stop::Count() == 0) return false;
  Fail(step, {});
  return true;
}

bool CUpdateDlg::PauseUnlessStopped(uint32_t ms) {
  constexpr uint32_t kSlice = 100;
  for (uint32_t left = ms; left > 0;) {
    if (platform::stop::Count() > 0) return false;
    uint32_t slice = std::min(left, kSlice);
    Sleep(slice);
    left -= slice;
  }
  return platform::stop::Count() == 0;
}

CUpdateDlg::Session CUpdateDlg::OpenSession() {
  for (int attempt = 1;; ++attempt) {
    record_.attempts = attempt;
    Session session = ConnectAndNegotiate();
    // Only what failed before the first image byte, and only a connection
    // that could not be made or that the device dropped: a refusal of the
    // device's own (a mode error) is its answer.
    const bool dropped = session == Session::Refused && LinkDropped();
    const bool again = (session == Session::ConnectFailed || dropped) && !interrupted_ &&
                       platform::stop::Count() == 0;
    if (!again || attempt > limits_.retries) return session;
    const int pause = RetryPauseMs(attempt);
    if (observer_ != nullptr) observer_->Retrying(record_, attempt, limits_.retries, pause);
    record_.step.clear();
    record_.cause.clear();
    if (!PauseUnlessStopped(static_cast<uint32_t>(pause))) {
      Fail("connect", {});
      return Session::Stopped;
    }
  }
}

CUpdateDlg::Session CUpdateDlg::ConnectAndNegotiate() {
  // 6. Connect.
  Tell(UpdatePhase::Connect);
  ShowMessage(BLANK_LONG, Cp932("接続中..."));
  UpdateWindow();
  Sleep(pacing::kBeforeConnectMs);
  if (StopRequested("connect")) return Session::Stopped;
  if (ConnectDevice() < 0) {
    Fail("connect", linkFailure_);
    return Session::ConnectFailed;
  }

  // 7. Handshake.
  Sleep(pacing::kBeforeHandshakeMs);
  modeSwitches_ = 0;
  Tell(UpdatePhase::Handshake);
  double rebootUntil = 0;  // after a switch: the device may restart until then
  Session failed = Session::ConnectFailed;
  for (;;) {
    if (StopRequested("handshake")) {
      state_.image.Close();
      CloseLink();
      return Session::Stopped;
    }
    int r = NegotiateMode();
    if (r == 0) return Session::Ready;
    if (r > 0) {
      ShowMessage(BLANK_LONG, Cp932("モード切り替え中..."));
      UpdateWindow();
      Sleep(pacing::kAfterSwitchMs);
      rebootUntil = platform::clock::MonotonicSeconds() + limits_.rebootWindowMs / 1000.0;
      if (!Reconnect(rebootUntil, failed)) return failed;
      continue;
    }
    if (modeSwitches_ > kMaxModeSwitches) {
      // The device asked once more after the last switch allowed; the link
      // is closed already and it never settles.
      Fail("handshake", "the device asked for a mode switch again after " +
                            std::to_string(kMaxModeSwitches) + " switches");
      return Session::NeverSettled;
    }
    // Dropped before its first answer on the new link: still restarting.
    const bool restarting = !answered_ && platform::stop::Count() == 0 && LinkDropped() &&
                            platform::clock::MonotonicSeconds() < rebootUntil;
    if (!restarting) {
      Fail("handshake", linkFailure_);
      return Session::Refused;
    }
    record_.step.clear();
    record_.cause.clear();
    if (!PauseUnlessStopped(kRebootRetryMs)) {
      Fail("handshake", {});
      return Session::Stopped;
    }
    if (!Reconnect(rebootUntil, failed)) return failed;
  }
}

bool CUpdateDlg::Reconnect(double rebootUntil, Session& failed) {
  for (;;) {
    if (StopRequested("handshake")) {
      failed = Session::Stopped;
      return false;
    }
    if (ConnectDevice() >= 0) {
      Sleep(pacing::kAfterReconnectMs);
      return true;
    }
    // Refused or dropped while the device restarts: tried again until its
    // restart should be over.
    if (platform::clock::MonotonicSeconds() < rebootUntil && platform::stop::Count() == 0) {
      if (PauseUnlessStopped(kRebootRetryMs)) continue;
    }
    Fail("connect", linkFailure_);
    failed = platform::stop::Count() > 0 ? Session::Stopped : Session::ConnectFailed;
    return false;
  }
}

// 1 to 4: the address, the port and the image, each checked and stored
// as it passes; false when one is refused (said, and the guidance shown).
bool CUpdateDlg::ReadAndCheckInputs() {
  // 1. Address.
  GetDlgItemText(IDC_ADDRESS, state_.host, kHostReadSize);
  record_.address = state_.host;
  if (state_.host[0] == '\0' || !IsUsableAddress()) {
    const char* text = state_.host[0] == '\0' ? "IPアドレスを設定して下さい"
                                              : "アドレス体系が違います。再度入力して下さい";
    Fail("input", state_.host[0] == '\0' ? "no address" : kAddressCheckRefusal);
    MessageBox(Cp932(text), Cp932("IPアドレス設定"), MB_OK | MB_ICONERROR);
    Clear(state_.inputState, ADDRESS_SET);
    RefreshGuidance();
    return false;
  }
  WriteSetting(kKeyHost, state_.host);
  state_.inputState |= ADDRESS_SET;

  // 2. Port: only a whole number from 1 to 65535 is the port typed.
  CString portText;
  GetDlgItem(IDC_PORT)->GetWindowText(portText);
  GetDlgItemText(IDC_PORT, state_.port, kPortReadSize);
  record_.port = state_.port;
  if (!IsUsablePort(portText)) {
    Fail("input", PortRefusal(portText));
    MessageBox(Cp932("ポート番号を設定して下さい"), Cp932("ポート番号設定"), MB_OK | MB_ICONERROR);
    Clear(state_.inputState, PORT_SET);
    RefreshGuidance();
    return false;
  }
  WriteSetting(kKeyPort, state_.port);
  state_.inputState |= PORT_SET;

  // 3, 4. Image path and probe: the file named, by its own name.
  SetImagePath(state_, GetDlgItemPath(IDC_FILENAME));
  record_.image = state_.imagePath;
  int64_t imageLength = 0;
  if (const std::string why = ImagePathRefusal(state_.imagePath, &imageLength); !why.empty()) {
    Fail("input", why);
    Clear(state_.inputState, FILE_SET);
    RefreshGuidance();
    return false;
  }
  record_.size = imageLength;
  if (const std::string why = ImageSizeRefusal(imageLength); !why.empty()) {
    // The size frame carries 31 bits; refused before the device is touched.
    Fail("input", why);
    MessageBox(Cp932("ファイルが大きすぎます（2GB未満のファイルを指定して下さい）"),
               Cp932("バージョンアップ失敗"), MB_ICONERROR);
    Clear(state_.inputState, FILE_SET);
    RefreshGuidance();
    return false;
  }
  StoreImagePath(state_.imagePath);
  state_.inputState |= FILE_SET;
  RefreshGuidance();
  return true;
}

// 9. Write phase: the device writes its program; nothing is exchanged.
// A first stop request waits for its end; a second one stops at once
// (false).
bool CUpdateDlg::WritePhase() {
  Tell(UpdatePhase::Write);
  const double writeStart = platform::clock::MonotonicSeconds();
  m_progress.SendMessage(PBM_SETPOS, 0);
  m_progress.SendMessage(PBM_SETSTEP, 1);
  m_progress.SendMessage(PBM_SETRANGE, 0, pacing::kWriteRange);
  m_progress.ShowWindow(SW_SHOW);
  ShowMessage(BLANK_SHORT, Cp932("プログラム書き込み中..."));
  UpdateWindow();
  bool toldStillWriting = false;
  for (int i = 0; i < pacing::kWriteSteps; ++i) {
    if (platform::stop::Count() >= 2) {
      record_.writeSeconds = platform::clock::MonotonicSeconds() - writeStart;
      Fail("write", {});
      RefreshGuidance();
      return false;
    }
    if (platform::stop::Count() == 1 && !toldStillWriting && observer_ != nullptr) {
      observer_->StillWriting();
      toldStillWriting = true;
    }
    Sleep(pacing::kWriteStepMs);
    m_progress.SendMessage(PBM_STEPIT);
    TellProgress(UpdatePhase::Write, (i + 1) * 100 / pacing::kWriteSteps);
  }
  record_.writeSeconds = platform::clock::MonotonicSeconds() - writeStart;
  return true;
}

void CUpdateDlg::OnVersionUp() {
  lastUpdateEnd_ = UpdateEnd::BadInput;
  record_ = UpdateRecord{};
  record_.frontEnd = frontEnd_;
  record_.startTime = platform::clock::UtcNow();
  interrupted_ = false;
  // Let go only after the end is recorded, so the next update of this
  // device reads it.
  platform::lock::DeviceLock deviceLock;
  // However it ends: the record's end, and the observer's once the inputs
  // passed their checks.
  struct Ended {
    CUpdateDlg& dlg;
    ~Ended() {
      if (dlg.interrupted_) dlg.lastUpdateEnd_ = UpdateEnd::Interrupted;
      dlg.record_.end = dlg.lastUpdateEnd_;
      dlg.record_.endTime = platform::clock::UtcNow();
      if (dlg.lastUpdateEnd_ != UpdateEnd::BadInput && dlg.observer_ != nullptr) {
        dlg.observer_->Ended(dlg.record_);
      }
    }
  } ended{*this};
  // No link to the device: the message field, then the box, then guidance.
  auto sayNoLink = [this](const char* message, const char* box) {
    ShowMessage(BLANK_LONG, Cp932(message));
    UpdateWindow();
    MessageBox(Cp932(box), Cp932("接続失敗"), MB_OK | MB_ICONERROR);
    RefreshGuidance();
  };
  if (!ReadAndCheckInputs()) return;

  // 5. Confirmation.
  if (MessageBox(Cp932("バージョンアップを開始しますか。"), Cp932("バージョンアップ"),
                 MB_YESNO | MB_ICONQUESTION) == IDNO) {
    Fail("input", "the confirmation was answered No");
    lastUpdateEnd_ = UpdateEnd::Declined;
    return;
  }
  if (StopRequested("input")) return;
  lastUpdateEnd_ = UpdateEnd::NoConnection;
  // One update per device at a time, whichever process runs the other: two
  // transfers at once, or one during the other's write phase, would break
  // the device's program.
  long busyWith = 0;
  deviceLock = LockDevice(record_.address, record_.port, limits_.busyWaitMs, [&](long pid) {
    busyWith = pid;
    // The wait takes seconds: the field says what the window waits for.
    ShowMessage(BLANK_LONG, Cp932("他のバージョンアップの終了を待っています..."));
    UpdateWindow();
  });
  if (!deviceLock.held() && deviceLock.error().empty()) {
    if (StopRequested("connect")) return;
    Fail("connect", BusyCause(deviceLock, record_.address, record_.port, busyWith));
    sayNoLink("接続エラー", "このデバイスは他のバージョンアップ中です");
    return;
  }
  record_.attempts = 1;
  if (observer_ != nullptr) observer_->Started(record_);

  const double connectStart = platform::clock::MonotonicSeconds();
  // 6, 7. Connect and handshake, connecting again after each mode switch.
  switch (OpenSession()) {
    case Session::Ready:
      break;
    case Session::Stopped:
      return;
    case Session::ConnectFailed:
      sayNoLink("接続エラー", "接続先から応答ありません");
      return;
    case Session::NeverSettled:
      sayNoLink("接続エラー", "モード切り替えが完了しませんでした");
      return;
    case Session::Refused:
      sayNoLink("接続拒否エラー", "接続拒否されました");
      return;
  }
  Tell(UpdatePhase::Transfer);
  ShowMessage(BLANK_LONG, Cp932("ダウンロード中..."));
  UpdateWindow();

  // 8. Transfer, on an empty bar: a failed or aborted run before must not
  // leave it part full.
  m_progress.SendMessage(PBM_SETPOS, 0);
  const double transferStart = platform::clock::MonotonicSeconds();
  record_.connectSeconds = transferStart - connectStart;
  TransferResult transfer = TransferImage();
  record_.transferSeconds = platform::clock::MonotonicSeconds() - transferStart;
  switch (transfer) {
    case TransferResult::Finished:
      break;
    case TransferResult::Failed:
    case TransferResult::NotOpened:
      lastUpdateEnd_ = UpdateEnd::Failed;
      RefreshGuidance();
      return;
    case TransferResult::Aborted:
      // The device gave up: said like a failed transfer, so nobody takes
      // the download for still running. The link and the file are closed.
      lastUpdateEnd_ = UpdateEnd::Aborted;
      ShowMessage(BLANK_SHORT, Cp932("ダウンロード失敗"));
      UpdateWindow();
      MessageBox(Cp932("ダウンロードエラーが発生しました"), Cp932("バージョンアップ失敗"), MB_OK);
      RefreshGuidance();
      return;
  }

  // 9. Write phase.
  if (!WritePhase()) return;
  ShowMessage(BLANK_SHORT, Cp932("プログラム書き込み完了"));
  UpdateWindow();
  ShowMessage(BLANK_SHORT, Cp932("バージョンアップ完了"));
  MessageBox(Cp932("バージョンアップ完了しました"), Cp932("バージョンアップ"), MB_OK);
  m_progress.SendMessage(PBM_SETPOS, 0);
  lastUpdateEnd_ = UpdateEnd::Completed;
  RefreshGuidance();
}
