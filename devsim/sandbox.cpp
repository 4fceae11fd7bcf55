#include "devsim/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/sha256.h"
#include "devsim/emulator.h"
#include "devsim/private_network.h"
#include "report/history.h"

namespace devsim {
namespace {

constexpr size_t kSampleBytes = 262144;
const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string AddressOf(int device) {
  return "192.0.2." + std::to_string(10 + device);
}

void Say(const std::string& line) {
  std::fprintf(stderr, "kdxupdt-devsim: %s\n", line.c_str());
  std::fflush(stderr);
}

bool Ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"'; });
}

// What a user trying the tool needs: a sample image, a fleet file naming
// every device, and settings filled for the first device.
bool PrepareWork(const Options& o, const std::string& work, std::string& why) {
  std::error_code error;
  for (const char* sub : {"config", "state", "data", "images"}) {
    std::filesystem::create_directory(work + "/" + sub, error);
  }
  std::mt19937_64 random(std::random_device{}());
  std::string sample(kSampleBytes, '\0');
  for (char& c : sample) c = static_cast<char>(random() & 0xFF);
  std::ofstream image(work + "/sample.bin", std::ios::binary);
  image << sample;
  image.close();
  // The image's name quoted as the fleet file reads it: \" and \\ inside.
  std::string quoted;
  for (char c : work + "/sample.bin") {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::ofstream fleet(work + "/fleet.txt");
  fleet << "# the sandbox's devices, each with the sample image\n";
  for (int i = 0; i < o.devices; ++i) {
    fleet << AddressOf(i) << ' ' << o.port << " \"" << quoted << "\"\n";
  }
  fleet.close();
  // The window reads its settings as code page 932; a path that is not
  // plain ASCII is left for the user to pick.
  std::ofstream ini(work + "/config/RIVURER.INI", std::ios::binary);
  ini << "[CONFIG]\nHost=" << AddressOf(0) << "\nPort=" << o.port << "\n";
  if (Ascii(work)) ini << "File=" << work << "/sample.bin\n";
  ini.close();
  if (!image || !fleet || !ini) {
    why = "cannot write in " + work;
    return false;
  }
  return true;
}

std::string OwnFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// One emulator in a child process; its first line ("listening ...") tells
// the parent it is ready.
pid_t StartDevice(Options o, int device, const std::string& storeRoot, const std::string& log,
                  sigset_t& blocked, std::string& why) {
  o.address = AddressOf(device);
  o.storeDir = storeRoot + "/" + o.address;
  o.logFile = log;
  o.logTag = o.address + " ";
  o.sandbox = false;
  std::error_code error;
  std::filesystem::create_directories(o.storeDir, error);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (pid == 0) {
    // The devices never outlive the sandbox, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    signal(SIGINT, SIG_IGN);  // Ctrl-C is the command's; the sandbox stops us
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) dup2(nothing, 0);
    dup2(ready[1], 1);
    Emulator emulator(o);
    int status = emulator.Run();
    std::fflush(nullptr);
    _exit(status);
  }
  close(ready[1]);
  char line[128] = {};
  FILE* in = fdopen(ready[0], "r");
  const bool up = in != nullptr && std::fgets(line, sizeof line, in) != nullptr &&
                  std::strncmp(line, "listening ", 10) == 0;
  if (in != nullptr) {
    std::fclose(in);
  } else {
    close(ready[0]);
  }
  if (!up) {
    why = "the device at " + o.address + " did not start";
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

[[noreturn]] void RunCommand(const Options& o, const std::string& work, sigset_t& blocked) {
  std::vector<std::string> command = o.command;
  if (command.empty()) {
    const char* shell = std::getenv("SHELL");
    command.push_back(shell != nullptr && *shell != '\0' ? shell : "/bin/sh");
  }
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  signal(SIGPIPE, SIG_DFL);
  const std::string own = OwnFolder();
  const char* path = std::getenv("PATH");
  std::string searched = path != nullptr ? path : "/usr/bin:/bin";
  if (!own.empty()) searched = own + ":" + searched;
  setenv("PATH", searched.c_str(), 1);
  setenv("KDX_SANDBOX", work.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (work + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  const int failure = errno;
  Say("cannot run " + command[0] + ": " + std::strerror(failure));
  _exit(failure == ENOENT ? 127 : 126);
}

// The first process of the command's PID namespace: it runs the command,
// passes the sandbox's signals on (the first process of a namespace takes
// no signal it has no handler for, so the command must not be it), and
// ends with the command's status; the kernel then ends every process
// left in the namespace. When the sandbox is gone however it ended (the
// pipe `sandbox` reads its end), it ends them itself and removes the work
// folder, which the sandbox could not.
[[noreturn]] void RunInit(const Options& o, const std::string& work, sigset_t& blocked,
                          int sandbox) {
  const int signals = signalfd(-1, &blocked, SFD_CLOEXEC);
  const pid_t command = fork();
  if (command == 0) RunCommand(o, work, blocked);
  if (command < 0 || signals < 0) _exit(126);
  for (;;) {
    pollfd ready[2] = {{signals, POLLIN, 0}, {sandbox, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) continue;
    if (ready[1].revents != 0) {
      kill(-1, SIGKILL);  // every other process of this namespace
      while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      std::error_code error;
      std::filesystem::remove_all(work, error);
      _exit(128 + SIGKILL);
    }
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != sizeof info) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal != SIGCHLD) {
      // A terminal's own Ctrl-C already reached the command.
      if ((signal == SIGINT || signal == SIGQUIT) && info.ssi_code == SI_KERNEL) continue;
      kill(command, signal);
      continue;
    }
    int waitStatus = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &waitStatus, WNOHANG)) > 0) {
      if (ended == command) _exit(StatusOf(waitStatus));
    }
  }
}

// The command, in a PID namespace of its own where one can be made: the
// processes it leaves behind end with it.
pid_t StartCommand(const Options& o, const std::string& work, sigset_t& blocked) {
  const bool ownNamespace = unshare(CLONE_NEWPID) == 0;
  if (!ownNamespace) {
    Say(std::string("sandbox: no PID namespace for the command (") + std::strerror(errno) +
        "): what it leaves running is not ended with it");
  }
  // Its write end stays with the sandbox alone: it closes when the sandbox
  // ends, whatever ends it.
  int alive[2] = {-1, -1};
  if (ownNamespace && pipe2(alive, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    if (ownNamespace) close(alive[0]);
    return pid;
  }
  if (ownNamespace) {
    close(alive[1]);
    RunInit(o, work, blocked, alive[0]);
  }
  RunCommand(o, work, blocked);
}

// What each device holds now, so the user sees whether it got the image.
void ListImages(const Options& o, const std::string& storeRoot, const std::string& sampleSha256) {
  for (int i = 0; i < o.devices; ++i) {
    const std::string folder = storeRoot + "/" + AddressOf(i);
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
          names.push_back(name);
        }
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    const std::string device = AddressOf(i) + ":" + std::to_string(o.port);
    if (names.empty()) Say(device + " received no image");
    for (const std::string& name : names) {
      const std::string file = folder + "/" + name;
      struct stat st {};
      stat(file.c_str(), &st);
      const std::string sha256 = FileSha256(file);
      const std::string sample = sha256 == sampleSha256 ? "the sample image" : "";
      // Without --store the image goes with the work folder: no path to
      // name, only what it was.
      if (o.storeGiven) {
        Say(device + " received " + file + ": " + std::to_string(st.st_size) + " bytes, sha256 " +
            sha256 + (sample.empty() ? "" : " (" + sample + ")"));
      } else {
        Say(device + " received " + std::to_string(st.st_size) + " bytes, sha256 " + sha256 + " (" +
            (sample.empty() ? "" : sample + ", ") + "not kept: give --store DIR to keep it)");
      }
    }
  }
}

}  // namespace

int RunSandbox(const Options& o) {
  const char* tmp = std::getenv("TMPDIR");
  std::string work =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kdxupdt-sandbox.XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    Say("--sandbox: cannot make a work folder in " + work + ": " + std::strerror(errno));
    return 1;
  }
  std::error_code error;
  auto cleanUp = [&] { std::filesystem::remove_all(work, error); };
  std::string why;
  if (!PrepareWork(o, work, why)) {
    Say("--sandbox: " + why);
    cleanUp();
    return 1;
  }
  const std::string storeRoot = o.storeGiven ? o.storeDir : work + "/images";
  if (o.storeGiven && !std::filesystem::is_directory(storeRoot, error)) {
    Say("--sandbox: cannot store images in " + storeRoot + ": not a folder");
    cleanUp();
    return 2;
  }
  if (!EnterPrivateNetwork(why)) {
    Say("--sandbox: " + why);
    cleanUp();
    return 1;
  }

  // Signals are read in order from one descriptor, with the children's ends.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  for (int s : kForwarded) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  int signals = signalfd(-1, &blocked, SFD_CLOEXEC);

  const std::string log = o.logFile.empty() ? work + "/devices.log" : o.logFile;
  std::vector<pid_t> devices;
  auto stopDevices = [&] {
    for (pid_t pid : devices) kill(pid, SIGTERM);
    for (pid_t pid : devices) waitpid(pid, nullptr, 0);
    devices.clear();
  };
  for (int i = 0; i < o.devices; ++i) {
    pid_t pid = StartDevice(o, i, storeRoot, log, blocked, why);
    if (pid < 0) {
      Say("--sandbox: " + why);
      stopDevices();
      cleanUp();
      return 1;
    }
    devices.push_back(pid);
  }
  Say(std::string("sandbox: ") + std::to_string(o.devices) + " emulated device" +
      (o.devices == 1 ? " at " + AddressOf(0)
                      : "s at " + AddressOf(0) + " to " + AddressOf(o.devices - 1)) +
      ", port " + std::to_string(o.port) + ", in a private network; sample image " + work +
      "/sample.bin, fleet file " + work + "/fleet.txt; settings and history of the sandbox's own");

  const pid_t command = StartCommand(o, work, blocked);
  int status = 1;
  if (command < 0) {
    Say(std::string("--sandbox: fork: ") + std::strerror(errno));
  } else {
    for (;;) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) != sizeof info) {
        if (errno == EINTR) continue;
        break;
      }
      const int signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGCHLD) {
        int waitStatus = 0;
        pid_t ended;
        bool done = false;
        while ((ended = waitpid(-1, &waitStatus, WNOHANG)) > 0) {
          if (ended == command) {
            status = StatusOf(waitStatus);
            done = true;
          } else {
            devices.erase(std::remove(devices.begin(), devices.end(), ended), devices.end());
          }
        }
        if (done) break;
        continue;
      }
      // A terminal's own Ctrl-C (sent by the kernel) already reached the
      // command; one sent to the sandbox alone is passed on.
      if ((signal == SIGINT || signal == SIGQUIT) && info.ssi_code == SI_KERNEL) continue;
      kill(command, signal);
    }
  }
  stopDevices();
  const std::string sampleSha256 = FileSha256(work + "/sample.bin");
  ListImages(o, storeRoot, sampleSha256);
  if (!o.logFile.empty()) Say("the devices' log: " + o.logFile);
  // What the command recorded is gone with the work folder; the user's own
  // history, read outside, will not show it.
  struct stat history {};
  if (stat(HistoryPathIn(work + "/state").c_str(), &history) == 0 && history.st_size > 0) {
    Say("the command's updates were recorded in the sandbox's own history, removed with it; "
        "kdxupdt-cli --history outside shows only your own");
  }
  cleanUp();
  if (signals >= 0) close(signals);
  return status;
}

}  // namespace devsim
