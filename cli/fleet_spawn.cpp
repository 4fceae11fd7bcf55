/*
 * Starts each device's process by running this program's own executable through posix_spawn, with
 * its standard output piped back to the fleet and the stop signals blocked. Inside that process,
 * BecomeFleetDevice later sets those signals up and unblocks them. The fleet calls SpawnDevice.
 * BecomeFleetDevice must run in the child before anything a stop signal could interrupt.
 */
#include "cli/fleet_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/stop/stop.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

SpawnedDevice SpawnDevice(const std::vector<std::string>& args) {
  SpawnedDevice d;
  int out[2];
  // Both ends are close-on-exec, so the child keeps only the dup2'd stdout copy, and children
  // spawned later never inherit this pipe.
  if (pipe2(out, O_CLOEXEC) != 0) {
    d.error = errno;
    return d;
  }
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  sigset_t blocked = StopSignals();
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // This very program, whatever argv[0] says.
  d.error = posix_spawn(&d.pid, "/proc/self/exe", &files, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  // The fleet closes its own write end so that the read end reaches end of stream once the child's
  // copy closes.
  close(out[1]);
  if (d.error != 0) {
    close(out[0]);
    d.pid = -1;
    return d;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  d.events = out[0];
  return d;
}

bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

bool BecomeFleetDevice(pid_t fleet) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_IGN);
  // The fleet's stop request, SIGUSR1, is also what arrives when the parent dies.
  prctl(PR_SET_PDEATHSIG, SIGUSR1);
  platform::stop::CatchSignals();
  // A request that came while blocked is now counted, not lost.
  sigset_t blocked = StopSignals();
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  // This is checked after the death signal is set, because a fleet that died before then would
  // send no signal.
  return getppid() == fleet;
}
