#include <cstring>
#include <string>

#include "app/show_message.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "platform/text/cp932.h"
#include "settings/image_path.h"
#include "settings/input_state.h"
#include "settings/settings_keys.h"

using namespace platform::window;

// The folder part of a path: bytes are removed from the end up to the last
// '/', which goes too, unless it is the leading one, the root.
std::string InitialDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void CUpdateDlg::OnSelectFile() {
  SetImagePath(state_, GetDlgItemPath(IDC_FILENAME));
  GetDlgItemText(IDC_PORT, state_.port, kPortReadSize);
  GetDlgItemText(IDC_ADDRESS, state_.host, kHostReadSize);
  if (state_.filePath[0] == '\0') {
    ReadSetting(kKeyFile, state_.filePath, kFileReadSize);
    state_.imagePath = platform::text::Cp932ToUtf8(state_.filePath);
  }

  FileOpenRequest request;
  request.title = Cp932("バージョンアップファイル参照");
  request.initialName = "*.bin";
  request.defaultExtension = "*.bin";
  request.filterDescription = Cp932("ﾊﾞｰｼﾞｮﾝｱｯﾌﾟﾌｧｲﾙ(*.BIN)");
  request.filterPattern = "*.bin";
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  request.initialDirectory = InitialDirectory(state_.imagePath);
  request.maxPathLength = 259;
  FileOpenResult chosen = window() != nullptr ? window()->RunFileOpen(request) : FileOpenResult{};
  if (chosen.confirmed) {
    state_.selectedPath = chosen.path;
    SetImagePath(state_, state_.selectedPath);
  }

  SetDlgItemText(IDC_ADDRESS, state_.host);
  SetDlgItemText(IDC_PORT, state_.port);
  if (ProbeImagePath(state_.imagePath)) {
    SetDlgItemPath(IDC_FILENAME, state_.imagePath);
    StoreImagePath(state_.imagePath);
    state_.inputState |= FILE_SET;
  } else {
    state_.inputState &= static_cast<uint16_t>(~FILE_SET);
  }
  RefreshGuidance();
}

// A file dropped on the window is as if its name were typed into the file
// field and the field left: the same checks, the same guidance.
void CUpdateDlg::OnDropFiles() {
  std::string path = DroppedFile();
  if (path.empty()) {
    // The field keeps its file; the message says why the drop was not it.
    switch (DropRefusal()) {
      case DropRefused::SeveralItems:
        ShowMessage(BLANK_LONG, Cp932("ファイルは1つだけドロップして下さい"));
        break;
      case DropRefused::NotALocalFile:
        ShowMessage(BLANK_LONG, Cp932("このパソコンのファイルをドロップして下さい"));
        break;
      case DropRefused::None:
        break;
    }
    return;
  }
  SetDlgItemPath(IDC_FILENAME, path);
  OnKillFocusFileName();
}
