#pragma once

#include <cstdint>
#include <string>

// Why an input is refused, in the words of the update's record, or an empty
// text when it is taken: one place for the window's update, the command
// line and the fleet's file.

// The command line takes an address only in its plain form: four decimal
// numbers 0-255 without leading zeros, signs or blanks. The window's own
// check accepts shortened, octal and hexadecimal forms too, which on a
// command line in a script read as one device and reach another
// (192.168.001.010 is 192.168.1.8). Returns the reason it is refused, or
// an empty text.
std::string AddressRefusal(const std::string& text);

// The reason a port is refused, or an empty text.
std::string PortRefusal(const std::string& text);

// The update's own address check refused the address.
inline constexpr char kAddressCheckRefusal[] = "address refused by the address check";

// The address check the update itself runs (reserved networks, network and
// broadcast addresses), for inputs checked before any update starts; the
// reason in the update's own words, or an empty text. Takes an address
// AddressRefusal accepted.
std::string ClassfulRefusal(const std::string& text);

// For a loopback address, which is never a device: where emulated devices
// are found instead. Empty for any other address.
std::string LoopbackHint(const std::string& text);

// The image named by the file system's own bytes: a name too long to hold
// whole, or one that does not open as a readable regular file. `length`
// gets its length when it opens.
std::string ImagePathRefusal(const std::string& path, int64_t* length = nullptr);

// An image longer than the size frame can carry.
std::string ImageSizeRefusal(int64_t length);

// Both of the above.
std::string ImageRefusal(const std::string& path);
