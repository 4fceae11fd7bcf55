#include <gtest/gtest.h>

#include "settings/input_state.h"
#include "support/dialog_fixture.h"
#include "support/journal_lines.h"
#include "support/temp_dir.h"

using platform::window::RecordingWindow;

namespace {

const char kPortBox[] =
    "box \"ポート番号を設定して下さい\" \"ポート番号設定\" MB_OK|MB_ICONERROR -> IDOK";

class FieldHandlersTest : public DialogFixture {
 protected:
  TempDir images_;
};

// One focus loss of one field: the flag it sets or clears, the save, the
// guidance. "@" in a typed text or a settings file stands for the images'
// folder.
struct FieldCase {
  const char* name;  // the row's name in CTest
  int field;
  std::string typed;
  uint16_t before;
  uint16_t after;
  Lines lines;
  std::string file;  // the settings file afterwards
};

const std::string kKept = "[CONFIG]\nHost=10.0.0.1\nFile=/old.bin\nPort=1\n";
const Lines kReadyGuidance = Guidance(" ［バージョンアップ]ボタンをクリックしてください");
const Lines kPortRefused = Cat({{kPortBox}, Guidance("ポート番号を設定してください")});

const FieldCase kFieldCases[] = {
    {"UsableAddressSaved", IDC_ADDRESS, "192.168.1.10", 0x010, 0x011,
     Guidance("ファイル名を設定してください"),
     "[CONFIG]\nHost=192.168.1.10\nFile=/old.bin\nPort=1\n"},
    {"SixteenCharactersFirstFifteenCheckedAndSaved", IDC_ADDRESS, "192.168.100.1001", 0x110, 0x111,
     kReadyGuidance, "[CONFIG]\nHost=192.168.100.100\nFile=/old.bin\nPort=1\n"},
    {"RefusedAddressNotSavedNoBox", IDC_ADDRESS, "192.168.1.0", 0x111, 0x110,
     Guidance("IPアドレスを設定してください"), kKept},
    {"RefusedAddressWithThePortUnset", IDC_ADDRESS, "10.0.0.0", 0x101, 0x100,
     Guidance("IPアドレス･ポート番号を設定してください"), kKept},
    // Read as no address at all: the link refuses it at the update, and the
    // kept address stays (a stray blank, then Esc, once stored "Host= ").
    {"BlankAddressNotStored", IDC_ADDRESS, " ", 0x110, 0x111, kReadyGuidance, kKept},
    {"WordAddressNotStored", IDC_ADDRESS, "device", 0x110, 0x111, kReadyGuidance, kKept},
    {"EmptyAddressNotSavedNoBox", IDC_ADDRESS, "", 0x011, 0x010,
     Guidance("IPアドレス･ファイル名を設定してください"), kKept},
    {"HighestPortSaved", IDC_PORT, "65535", 0x101, 0x111, kReadyGuidance,
     "[CONFIG]\nHost=10.0.0.1\nFile=/old.bin\nPort=65535\n"},
    // A port that would not be the port used: refused like an empty one.
    {"PortOfSevenDigitsRefusedNeverCut", IDC_PORT, "1234567", 0x111, 0x101, kPortRefused, kKept},
    {"PortAbove65535Refused", IDC_PORT, "70000", 0x111, 0x101, kPortRefused, kKept},
    {"PortWithLettersAfterDigitsRefused", IDC_PORT, "80abc", 0x111, 0x101, kPortRefused, kKept},
    {"NegativePortRefused", IDC_PORT, "-1", 0x111, 0x101, kPortRefused, kKept},
    {"PortZeroRefused", IDC_PORT, "0", 0x111, 0x101, kPortRefused, kKept},
    {"PortOfLettersRefused", IDC_PORT, "http", 0x000, 0x000,
     Cat({{kPortBox}, Guidance("IPアドレス･ポート番号･ファイル名を設定してください")}), kKept},
    {"EmptyPortBoxThenFlagCleared", IDC_PORT, "", 0x111, 0x101, kPortRefused, kKept},
    {"UsableFileSaved", IDC_FILENAME, "@/fw.bin", 0x011, 0x111, kReadyGuidance,
     "[CONFIG]\nHost=10.0.0.1\nFile=@/fw.bin\nPort=1\n"},
    {"MissingFileNotSavedNoBox", IDC_FILENAME, "@/no.bin", 0x111, 0x011,
     Guidance("ファイル名を設定してください"), kKept},
    // Used as named, but not stored: stored, it would name fw?.bin.
    {"FileWithoutACodePage932NameUsableNotStored", IDC_FILENAME, "@/fwé.bin", 0x011, 0x111,
     kReadyGuidance, kKept},
    {"PathLongerThan767BytesRefusedNeverCut", IDC_FILENAME, "@/fw.bin" + std::string(800, '/'),
     0x111, 0x011, Guidance("ファイル名を設定してください"), kKept},
};

class FieldHandlerRow : public FieldHandlersTest, public ::testing::WithParamInterface<FieldCase> {
 protected:
  std::string Resolve(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, images_.path());
    }
    return text;
  }
};

TEST_P(FieldHandlerRow, SetsItsFlagSavesAndGuides) {
  const FieldCase& c = GetParam();
  images_.Write("fw.bin", "x");
  images_.Write("fwé.bin", "y");
  config_.Write("RIVURER.INI", kKept);
  RecordingWindow& w = Open();
  state_.inputState = c.before;
  const std::string typed = Resolve(c.typed);
  w.Type(c.field, typed);
  w.KillFocus(c.field);
  EXPECT_EQ(Take(), c.lines);
  EXPECT_EQ(state_.inputState, c.after);
  EXPECT_EQ(config_.Read("RIVURER.INI"), Resolve(c.file));
  // The field keeps the whole text while the state holds the cut one.
  EXPECT_EQ(w.ItemText(c.field), Cp(typed));
}

INSTANTIATE_TEST_SUITE_P(Rows, FieldHandlerRow, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FieldHandlersTest, EmptyPortBoxComesBackOnEveryFocusLoss) {
  RecordingWindow& w = Open();
  w.Type(IDC_PORT, "");
  for (int i = 0; i < 3; ++i) w.KillFocus(IDC_PORT);
  Lines lines = Take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kPortBox), 3);
  w.Type(IDC_PORT, "80");
  w.KillFocus(IDC_PORT);
  EXPECT_TRUE(state_.inputState & PORT_SET);
}

TEST_F(FieldHandlersTest, LongPathIsTakenUpTo767BytesAndNeverCut) {
  // Folders of 200 characters, then a file name that makes 767 in all.
  std::string name;
  while (images_.path().size() + 1 + name.size() + 201 < 767) {
    name += std::string(200, 'd') + "/";
    std::filesystem::create_directory(images_.File(name));
  }
  name += std::string(767 - images_.path().size() - 1 - name.size(), 'a');
  ASSERT_EQ(images_.File(name).size(), 767u);
  images_.Write(name, "x");
  RecordingWindow& w = Open();
  w.Type(IDC_FILENAME, images_.File(name));
  w.KillFocus(IDC_FILENAME);
  EXPECT_EQ(std::string(state_.filePath), images_.File(name));
  EXPECT_TRUE(state_.inputState & FILE_SET);
  // 768: cut, it would name the file above; refused instead.
  images_.Write(name + "b", "other");
  w.Type(IDC_FILENAME, images_.File(name) + "b");
  w.KillFocus(IDC_FILENAME);
  EXPECT_FALSE(state_.inputState & FILE_SET);
}

}  // namespace
