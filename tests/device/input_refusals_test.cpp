/*
 * Runs the same address and port cases against device/input_refusals.h, and adds the image checks.
 * ImageRefusal gives one message for a path that is missing, a folder, a FIFO or empty, and
 * another for an over-long path. ImagePathRefusal also reports the file's length. ImageSizeRefusal
 * caps the size at what a 31-bit size field holds.
 */
#include "device/input_refusals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

TEST(StrictInputs, AddressOnlyInItsPlainForm) {
  const std::string bad = "address must be four decimal numbers 0-255 (a.b.c.d)";
  struct Case {
    const char* text;
    std::string refusal;
  };
  const Case cases[] = {
      {"192.0.2.10", ""},
      {"10.0.0.1", ""},
      {"0.0.0.0", ""},  // the window's check then refuses it, with its box
      {"255.255.255.254", ""},
      {"192.168.001.010", bad},  // octal to the window's parser: 192.168.1.8
      {"10.1", bad},             // shortened: 10.0.0.1
      {"0x0A.0.0.1", bad},
      {"192.0.2.256", bad},
      {"192.0.2", bad},
      {"192.0.2.10.", bad},
      {"192..2.10", bad},
      {" 192.0.2.10", bad},
      {"192.0.2.10 ", bad},
      {"+1.2.3.4", bad},
      {"device.local", bad},
      {"::1", bad},
      {"", bad},
      {"1.2.3.4.5", bad},
      {"255.255.255.255", "address 255.255.255.255 is the broadcast address"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressRefusal(c.text), c.refusal) << c.text;
}

TEST(StrictInputs, PortIsAWholeNumberFrom1To65535) {
  for (const char* good : {"1", "80", "55550", "65535", "00080"}) {
    EXPECT_EQ(PortRefusal(good), "") << good;
  }
  for (const char* bad :
       {"0", "65536", "70000", "-1", "+80", "80abc", " 80", "", "1e3", "123456"}) {
    EXPECT_EQ(PortRefusal(bad), "port must be 1-65535") << bad;
  }
}

// The image's refusals, the same words for the window, the command line and
// the fleet's file.
TEST(InputRefusals, AnImageTooLongMissingOrTooLargeIsRefused) {
  TempDir dir;
  dir.Write("fw.bin", "0123456789");
  // A FIFO exists but is not a regular file, so it must get the same refusal as a missing one.
  mkfifo(dir.File("fifo").c_str(), 0600);
  const std::string missing = "image not found, or not a readable regular file";
  struct Case {
    std::string path;
    std::string refusal;
  };
  const Case cases[] = {
      {dir.File("fw.bin"), ""},
      {dir.File("none.bin"), missing},
      {dir.path(), missing},  // a folder
      {dir.File("fifo"), missing},
      {"", missing},
      {"/" + std::string(767, 'a'), "image path longer than 767 bytes"},  // 768 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(ImageRefusal(c.path), c.refusal);
  }
  // Starting at -1 shows that the call set the length; "0123456789" is 10 bytes.
  int64_t length = -1;
  EXPECT_EQ(ImagePathRefusal(dir.File("fw.bin"), &length), "");
  EXPECT_EQ(length, 10);
  // The size frame's 31 bits: 2^31 - 1 bytes at most.
  EXPECT_EQ(ImageSizeRefusal(2147483647), "");
  EXPECT_EQ(ImageSizeRefusal(2147483648), "image too large (2147483648 bytes; at most 2147483647)");
}

}  // namespace
