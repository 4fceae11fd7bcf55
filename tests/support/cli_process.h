#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// What a finished kdxupdt-cli run gave.
struct CliRun {
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// kdxupdt-cli running on its own, its standard output read line by line as
// it comes (its events), its standard error into a file.
class CliProcess {
 public:
  CliProcess(const std::string& args, const std::string& errFile) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      std::string command = "exec " + std::string(KDX_CLI_PATH) + " " + args;
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~CliProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // The next line of standard output; false at its end or after 60 s.
  bool Next(std::string& line) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 60'000) <= 0) return false;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Reads lines until one holds `text`; false if none does.
  bool WaitFor(const std::string& text) {
    for (std::string line; Next(line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // Reads the rest, then the exit status (-signal when a signal ended it).
  int Wait() {
    for (std::string line; Next(line);) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};
