#include "cli/fleet_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "device/device_frame.h"
#include "device/input_refusals.h"

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

bool Control(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

enum class Read { Line, End, TooLong };

// One line from the stream, never more than the limit held in memory.
Read NextLine(std::streambuf& in, std::string& line) {
  line.clear();
  for (;;) {
    int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) return line.empty() ? Read::End : Read::Line;
    if (c == '\n') return Read::Line;
    if (line.size() == kMaxFleetLineBytes) return Read::TooLong;
    line += static_cast<char>(c);
  }
}

// Reads a descriptor; a failed read ends the stream and is kept, never
// thrown (a file stream's buffer throws, past every catch of the parser).
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  int error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do {
      n = read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) error_ = errno;
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[65536];
};

const char* Kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

bool SplitFleetLine(const std::string& line, std::vector<std::string>& fields, std::string& why) {
  fields.clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (Control(static_cast<unsigned char>(line[i]))) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(line[i]));
      why = std::string("control character ") + hex + " at byte " + std::to_string(i + 1);
      return false;
    }
  }
  size_t i = 0;
  for (;;) {
    while (i < line.size() && Blank(line[i])) ++i;
    if (i == line.size()) return true;
    if (line[i] == '#') {
      if (fields.empty() || i + 1 == line.size() || Blank(line[i + 1])) return true;
      why = "a field starts with # (write a name that does in double quotes; a comment as '# ...')";
      return false;
    }
    std::string field;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) {
          why = "a quoted field has no closing quote";
          return false;
        }
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            field += line[++i];
            continue;
          }
          why = "in a quoted field only \\\" and \\\\ are escapes";
          return false;
        }
        field += line[i];
      }
      ++i;  // the closing quote
      if (i < line.size() && !Blank(line[i])) {
        why = "a blank must follow a quoted field's closing quote";
        return false;
      }
    } else {
      for (; i < line.size() && !Blank(line[i]); ++i) {
        if (line[i] == '"') {
          why = "a quote inside an unquoted field (quote the whole field)";
          return false;
        }
        field += line[i];
      }
    }
    fields.push_back(std::move(field));
  }
}

bool PinnedSha256(const std::string& text, std::string& hex) {
  if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  hex = text;
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

bool ParseFleet(std::istream& in, const std::string& name, std::vector<FleetDevice>& devices,
                std::vector<std::string>& errors) {
  std::streambuf& stream = *in.rdbuf();
  std::string line;
  std::vector<std::string> fields;
  std::map<std::string, size_t> seen;  // each device once: address:port, its line
  for (size_t number = 1;; ++number) {
    auto error = [&](const std::string& why) {
      errors.push_back("kdxupdt-cli: " + name + ":" + std::to_string(number) + ": " + why);
    };
    Read read = NextLine(stream, line);
    if (read == Read::End) break;
    if (read == Read::TooLong) {
      error("line longer than " + std::to_string(kMaxFleetLineBytes) + " bytes; reading stopped");
      break;
    }
    if (number > kMaxFleetLines) {
      error("more than " + std::to_string(kMaxFleetLines) + " lines; reading stopped");
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string why;
    if (!SplitFleetLine(line, fields, why)) {
      error(why);
      continue;
    }
    if (fields.empty()) continue;
    if (fields.size() < 3) {
      error("expected ADDRESS PORT IMAGE [sha256=HEX]");
      continue;
    }
    const bool pinned = fields.size() > 3 && fields[3].rfind("sha256=", 0) == 0;
    if (fields.size() > (pinned ? 4u : 3u)) {
      error("expected ADDRESS PORT IMAGE [sha256=HEX]; unexpected field \"" +
            fields[pinned ? 4 : 3] + "\"");
      continue;
    }
    FleetDevice d{static_cast<int>(number), fields[0], fields[1], fields[2], {}};
    if (pinned && !PinnedSha256(fields[3].substr(7), d.sha256)) {
      error("sha256= takes the image's SHA-256: 64 hexadecimal digits");
      continue;
    }
    why = AddressRefusal(d.address);
    if (why.empty()) why = ClassfulRefusal(d.address);
    if (why.empty()) why = PortRefusal(d.port);
    if (why.empty()) why = ImageRefusal(d.image);
    if (!why.empty()) {
      error(why);
      continue;
    }
    // A port may be written with leading zeros: the number names the device.
    const std::string key = d.address + ":" + std::to_string(std::stoi(d.port));
    auto [at, fresh] = seen.emplace(key, number);
    if (!fresh) {
      error(key + " is already on line " + std::to_string(at->second) +
            " (one update a device a run)");
      continue;
    }
    devices.push_back(std::move(d));
  }
  if (devices.empty() && errors.empty()) errors.push_back("kdxupdt-cli: " + name + ": no devices");
  return errors.empty();
}

bool ReadFleetFile(const std::string& path, std::vector<FleetDevice>& devices,
                   std::vector<std::string>& errors) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "(standard input)" : path;
  const std::string at = "kdxupdt-cli: " + name + ": ";
  // Opened without waiting for a writer, so a FIFO is seen for what it is.
  const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errors.push_back(at + "cannot be read (" + std::strerror(errno) + ")");
    return false;
  }
  struct stat st {};
  if (!standardInput && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    errors.push_back(at + "cannot be read (" + Kind(st.st_mode) + ", not a fleet file)");
    close(fd);
    return false;
  }
  DescriptorBuffer buffer(fd);
  std::istream in(&buffer);
  std::vector<std::string> parsed;
  ParseFleet(in, name, devices, parsed);
  if (buffer.error() != 0) {
    // What was read before is not the file: its refusals would mislead.
    errors.push_back(at + "cannot be read (" + std::strerror(buffer.error()) + ")");
  } else {
    errors.insert(errors.end(), parsed.begin(), parsed.end());
  }
  if (!standardInput) close(fd);
  return errors.empty();
}
