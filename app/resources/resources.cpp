#include "app/resources/resources.h"

#include "app/resources/kdxupdt-16.xpm"
#include "app/resources/kdxupdt-32.xpm"
#include "app/resources/resource.h"
#include "platform/text/cp932.h"

namespace app::resources {
namespace {

// Both icon groups hold the same two pictures.
const IconImage kIconImages[2] = {{32, kdxupdt_32}, {16, kdxupdt_16}};

const platform::window::DialogTemplate* FindDialog(int id) {
  if (id == IDD_UPDATE_DIALOG) return &UpdateDialogTemplate();
  if (id == IDD_ABOUTBOX) return &AboutDialogTemplate();
  return nullptr;
}

// The string table holds one string.
std::string LoadString(int id) {
  if (id == IDS_ABOUTBOX) return platform::text::Utf8ToCp932("ﾊﾞｰｼﾞｮﾝ情報(kdxupdt) (&A)...");
  return {};
}

const char* const* IconPicture(int id, int size) {
  const IconImage* group = IconGroup(id);
  if (group == nullptr) return nullptr;
  return size <= 16 ? group[1].xpm : group[0].xpm;
}

const char* IdName(int id) {
  switch (id) {
    case IDD_ABOUTBOX:
      return "IDD_ABOUTBOX";
    case IDD_UPDATE_DIALOG:
      return "IDD_UPDATE_DIALOG";
    case IDR_MAINFRAME:
      return "IDR_MAINFRAME";
    case IDI_ABOUT:
      return "IDI_ABOUT";
    case static_cast<int>(IDM_ABOUTBOX):
      return "IDM_ABOUTBOX";
    case IDC_BROWSE:
      return "IDC_BROWSE";
    case IDC_PROGRESS:
      return "IDC_PROGRESS";
    case IDC_ADDRESS:
      return "IDC_ADDRESS";
    case IDC_VERSION:
      return "IDC_VERSION";
    case IDC_PORT:
      return "IDC_PORT";
    case IDC_FILENAME:
      return "IDC_FILENAME";
    case IDC_MESSAGE:
      return "IDC_MESSAGE";
    case IDC_UPDATE:
      return "IDC_UPDATE";
    default:
      return nullptr;
  }
}

}  // namespace

const platform::window::ResourceModule& Module() {
  static const platform::window::ResourceModule module{FindDialog, LoadString, IconPicture, IdName};
  return module;
}

const IconImage* IconGroup(int id) {
  return id == IDR_MAINFRAME || id == IDI_ABOUT ? kIconImages : nullptr;
}

const VersionInfo& Version() {
  static const VersionInfo info{
      {1, 0, 0, 0},
      {1, 0, 0, 0},
      "1, 0, 0, 4",
      "1, 0, 0, 4",
      "KDXアップデートツール開発チーム",
      "KDXアップデートツール",
      "kdxupdt",
      "Copyright (C) 2026 KDX update tool team",
      "kdxupdt",
      "KDXアップデートツール",
      "ネットワーク機器のファームウェア更新",
  };
  return info;
}

}  // namespace app::resources
