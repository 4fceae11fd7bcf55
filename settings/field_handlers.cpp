#include "app/texts.h"
#include "app/update_dlg.h"
#include "platform/net/net.h"
#include "settings/image_path.h"
#include "settings/input_state.h"
#include "settings/port_check.h"
#include "settings/settings_keys.h"

using namespace platform::window;

void CUpdateDlg::OnKillFocusAddress() {
  GetDlgItemText(IDC_ADDRESS, state_.host, kHostReadSize);
  if (state_.host[0] == '\0' || !IsUsableAddress()) {
    state_.inputState &= static_cast<uint16_t>(~ADDRESS_SET);
    RefreshGuidance();
    return;
  }
  state_.inputState |= ADDRESS_SET;
  // A text that reads as no address at all (a stray blank typed before
  // Esc) passes the check above but is never stored over the kept one.
  if (platform::net::InetAddrParses(state_.host)) WriteSetting(kKeyHost, state_.host);
  RefreshGuidance();
}

void CUpdateDlg::OnKillFocusPort() {
  CString whole;
  GetDlgItem(IDC_PORT)->GetWindowText(whole);
  GetDlgItemText(IDC_PORT, state_.port, kPortReadSize);
  if (!IsUsablePort(whole)) {
    MessageBox(Cp932("ポート番号を設定して下さい"), Cp932("ポート番号設定"), MB_OK | MB_ICONERROR);
    state_.inputState &= static_cast<uint16_t>(~PORT_SET);
    RefreshGuidance();
    return;
  }
  state_.inputState |= PORT_SET;
  WriteSetting(kKeyPort, state_.port);
  RefreshGuidance();
}

void CUpdateDlg::OnKillFocusFileName() {
  SetImagePath(state_, GetDlgItemPath(IDC_FILENAME));
  if (ProbeImagePath(state_.imagePath)) {
    StoreImagePath(state_.imagePath);
    state_.inputState |= FILE_SET;
  } else {
    state_.inputState &= static_cast<uint16_t>(~FILE_SET);
  }
  RefreshGuidance();
}
