#include "app/resources/resources.h"

#include <array>
#include <string>

#include "app/resources/kdxupdt-16.xpm"
#include "app/resources/kdxupdt-32.xpm"
#include "app/resources/resource.h"
#include "app/resources/version.h"
#include "platform/text/cp932.h"

namespace app::resources {
namespace {

// The version resource's four numbers from the one version: "1.06" is
// 1, 0, 0, 6 (major, minor, 0, build), as the About box's "Version 1.04"
// went with 1, 0, 0, 4.
constexpr std::array<uint16_t, 4> VersionWords(const char* v) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(v[0]) || v[1] != '.' || !digit(v[2]) || !digit(v[3]) || v[4] != '\0') return {};
  return {static_cast<uint16_t>(v[0] - '0'), static_cast<uint16_t>(v[2] - '0'), 0,
          static_cast<uint16_t>(v[3] - '0')};
}
constexpr std::array<uint16_t, 4> kVersionWords = VersionWords(KDX_VERSION);
static_assert(kVersionWords[0] != 0, "KDX_VERSION is written as M.NB, one digit each");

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
  static const std::string text =
      std::to_string(kVersionWords[0]) + ", " + std::to_string(kVersionWords[1]) + ", " +
      std::to_string(kVersionWords[2]) + ", " + std::to_string(kVersionWords[3]);
  static const VersionInfo info{
      {kVersionWords[0], kVersionWords[1], kVersionWords[2], kVersionWords[3]},
      {kVersionWords[0], kVersionWords[1], kVersionWords[2], kVersionWords[3]},
      text.c_str(),
      text.c_str(),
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
