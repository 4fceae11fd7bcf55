/*
 * Checks AddressRefusal and PortRefusal, which return an empty string to accept and a message to
 * refuse. An address must be exactly four decimal numbers from 0 to 255. Shortened, hexadecimal,
 * zero-padded, signed or padded-with-space forms are refused, and the broadcast address gets a
 * message of its own.
 */
#include "cli/strict_inputs.h"

#include <gtest/gtest.h>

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
  // Leading zeros are accepted ("00080" above), but a sign, a space, an exponent or trailing
  // letters are refused with the same message.
  for (const char* bad :
       {"0", "65536", "70000", "-1", "+80", "80abc", " 80", "", "1e3", "123456"}) {
    EXPECT_EQ(PortRefusal(bad), "port must be 1-65535") << bad;
  }
}

}  // namespace
