#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/resources/resource.h"
#include "app/tool_state.h"
#include "device/link_limits.h"
#include "platform/window/afx.h"
#include "report/update_record.h"

// A device that keeps asking for a mode switch is switched this many times
// at most.
inline constexpr int kMaxModeSwitches = 3;

enum class TransferResult { Finished, Failed, Aborted, NotOpened };

// The main window and every operation of the tool. The operations of the
// settings and device subsystems are defined in their own folders; each
// group below names its file.
class CUpdateDlg : public platform::window::CDialog {
 public:
  explicit CUpdateDlg(platform::window::CWnd* parent = nullptr);
  // Tests give their own state record.
  explicit CUpdateDlg(ToolState& state, platform::window::CWnd* parent = nullptr);

  // app/update_dlg.cpp: the window's own operations and handlers. Texts
  // are code page 932.
  void ShowMessage(const char* blank, const char* text);
  void ShowMessage(const char* blank, const std::string& text) { ShowMessage(blank, text.c_str()); }
  void OnSysCommand(platform::window::UINT id, platform::window::LPARAM lParam);
  void OnPaint();
  platform::window::HICON OnQueryDragIcon();
  void OnVersionInfo();

  // settings/load_settings.cpp
  void LoadSettings();
  // settings/guidance.cpp
  void RefreshGuidance();
  // settings/address_check.cpp
  int IsUsableAddress();
  // settings/field_handlers.cpp
  void OnKillFocusFileName();
  void OnKillFocusAddress();
  void OnKillFocusPort();
  // settings/select_file.cpp
  void OnSelectFile();
  void OnDropFiles();

  // device/link.cpp
  int ConnectDevice();
  int ResolveAddress(const char* address);
  int SendFrame(const void* data, int count, int flags);
  int ReceiveFrame(void* buffer, int count, int flags);
  // The same read with its own time limit (the reads that wait on flash work).
  int ReceiveFrameWithin(void* buffer, int count, int timeoutMs);
  // Takes every whole frame already waiting, without waiting; true when one
  // of them reports STATUS_ERROR.
  bool DrainWaitingStatus();
  // device/close_link.cpp
  void CloseLink();
  // device/negotiate_mode.cpp
  int NegotiateMode();
  // device/transfer_image.cpp
  TransferResult TransferImage();
  // device/version_up.cpp: the update button's whole procedure.
  void OnVersionUp();

  // For front ends and tests (here).
  ToolState& state() { return state_; }
  const ToolState& state() const { return state_; }
  void SetLinkLimits(const LinkLimits& limits) { limits_ = limits; }
  UpdateEnd lastUpdateEnd() const { return lastUpdateEnd_; }
  const UpdateRecord& lastRecord() const { return record_; }
  // Told of each update as it runs (history, events); null: nobody.
  void SetObserver(UpdateObserver* observer) { observer_ = observer; }
  // Names the front end in the records.
  void SetFrontEnd(std::string name) { frontEnd_ = std::move(name); }
  // The SHA-256 the image was shown with (or pinned to) before the update;
  // bytes that differ from it are never completed. Empty: none.
  void SetExpectedSha256(std::string hex) { expectedSha256_ = std::move(hex); }
  // Switch requests of the running update (OnVersionUp starts it at 0).
  void SetModeSwitches(int count) { modeSwitches_ = count; }
  platform::window::HICON icon() const { return m_hIcon; }

 protected:
  // app/update_dlg.cpp
  void DoDataExchange(platform::window::CDataExchange* dx) override;
  platform::window::BOOL OnInitDialog() override;
  void OnCancel() override;
  bool OnWndMsg(platform::window::UINT message, platform::window::WPARAM wParam,
                platform::window::LPARAM lParam, platform::window::LRESULT* result) override;

  platform::window::CEdit m_message;
  platform::window::CProgressCtrl m_progress;
  platform::window::HICON m_hIcon;

 private:
  ToolState& state_;
  uint32_t resolvedAddress_ = 0;  // the host entry's first address
  LinkLimits limits_;
  UpdateEnd lastUpdateEnd_ = UpdateEnd::None;
  UpdateRecord record_;
  std::string linkFailure_;  // why the last link call failed, for the record
  long linkCode_ = 0;        // and its result (platform::net's kClosed, kReset ...)
  bool answered_ = false;    // the device answered on the current link
  UpdateObserver* observer_ = nullptr;
  std::string frontEnd_ = "window";
  std::string expectedSha256_;
  bool interrupted_ = false;  // a stop request ended this update
  // device/version_up.cpp: sets the record's step and cause; the first
  // cause given for an end stays (the most specific one). After a stop
  // request the end is the stop's, whatever failed because of it.
  void Fail(const char* step, const std::string& cause);
  // True when a stop was asked for; the record then says so. A safe point:
  // the caller closes what is open and returns.
  bool StopRequested(const char* step);
  void Tell(UpdatePhase phase) {
    if (observer_ != nullptr) observer_->Phase(phase);
  }
  void TellProgress(UpdatePhase phase, int percent) {
    if (observer_ != nullptr) observer_->Progress(phase, percent);
  }
  int modeSwitches_ = 0;  // switch requests of this update; above the cap: given up

  // device/version_up.cpp: steps 1 to 4 (false when an input is refused)
  // and step 9 (false when stopped).
  bool ReadAndCheckInputs();
  bool WritePhase();
  // device/version_up.cpp: steps 6 and 7, the link up to the announced
  // length, tried again as the limits allow.
  enum class Session { Ready, ConnectFailed, Refused, NeverSettled, Stopped };
  Session OpenSession();
  Session ConnectAndNegotiate();
  // Connects again after a mode switch, within the device's restart until
  // `rebootUntil` (monotonic seconds); false when it failed or was stopped.
  bool Reconnect(double rebootUntil, Session& failed);
  // device/link.cpp: the last link call failed because the device closed
  // or reset the link.
  bool LinkDropped() const;
  // A pause that ends early on a stop request; false then.
  bool PauseUnlessStopped(uint32_t ms);
};
