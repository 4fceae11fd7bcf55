#pragma once

#include <istream>
#include <string>
#include <vector>

// The fleet file: one device a line, ADDRESS PORT IMAGE [sha256=HEX].
//
//   - Fields are separated by blanks (spaces, tabs). A line ends at a line
//     feed; a carriage return right before it is dropped.
//   - A field in double quotes may hold anything but control characters;
//     inside it \" is a quote and \\ a backslash (no other escapes). The
//     closing quote ends the field.
//   - An unquoted field may not hold a double quote.
//   - # starts a comment at the start of a line, or as a field of its own
//     ("#" followed by a blank or the line's end). A field that starts with
//     # and goes on ("#2.bin") is refused: quote a name that starts so.
//   - Control characters (NUL, a carriage return inside a line, the other
//     C0 bytes but tab, DEL) are refused.
//   - A line holds at most kMaxFleetLineBytes bytes and a file at most
//     kMaxFleetLines lines; past either, reading stops at once.
//   - A device (address and port) comes once in a file.
//   - sha256=HEX pins the image: 64 hexadecimal digits, either case; the
//     fleet refuses to start when the image's digest differs.
// Each refusal names its line.

inline constexpr size_t kMaxFleetLineBytes = 4096;
inline constexpr size_t kMaxFleetLines = 100'000;

struct FleetDevice {
  int line = 0;
  std::string address, port, image;
  std::string sha256;  // pinned, lowercase; empty: not pinned
};

// A pinned digest's text as 64 lowercase hexadecimal digits; false when it
// is not one.
bool PinnedSha256(const std::string& text, std::string& hex);

// Splits one line (without its line end) into fields; false with why.
bool SplitFleetLine(const std::string& line, std::vector<std::string>& fields, std::string& why);

// Reads the file and checks each device as the command line checks its
// inputs; errors are whole lines for standard error. False when any.
// A stream that fails to read (its buffer throws) is let through.
bool ParseFleet(std::istream& in, const std::string& name, std::vector<FleetDevice>& devices,
                std::vector<std::string>& errors);

// The fleet file at `path` ("-": standard input), read and parsed. Only a
// regular file is read (or standard input, whatever it is): a folder, a
// FIFO or a device is refused by what it is, never waited on; a read that
// fails mid-file is refused with its cause, after what was read.
bool ReadFleetFile(const std::string& path, std::vector<FleetDevice>& devices,
                   std::vector<std::string>& errors);
