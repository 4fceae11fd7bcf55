#pragma once

#include <string>

// The command line takes an address only in its plain form: four decimal
// numbers 0-255 without leading zeros, signs or blanks. The window's own
// check accepts shortened, octal and hexadecimal forms too, which on a
// command line in a script read as one device and reach another
// (192.168.001.010 is 192.168.1.8). Returns the reason it is refused, or
// an empty text.
std::string AddressRefusal(const std::string& text);

// The reason a port is refused, or an empty text.
std::string PortRefusal(const std::string& text);
