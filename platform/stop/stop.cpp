#include "platform/stop/stop.h"

#include <signal.h>

#include <atomic>

namespace platform::stop {
namespace {

std::atomic<int> count{0};
std::atomic<int> first{0};

void OnSignal(int signal) {
  int none = 0;
  first.compare_exchange_strong(none, signal);
  count.fetch_add(1);
}

}  // namespace

bool IgnoredAtStart(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void CatchSignals() {
  struct sigaction on {};
  on.sa_handler = OnSignal;
  sigemptyset(&on.sa_mask);
  on.sa_flags = 0;  // no SA_RESTART: a blocked read returns
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    if (!IgnoredAtStart(s)) sigaction(s, &on, nullptr);
  }
}

int Count() {
  return count.load();
}

int FirstSignal() {
  return first.load();
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "a stop request from the fleet";
    default:
      return "a signal";
  }
}

void Request(int signal) {
  OnSignal(signal);
}

void Reset() {
  count = 0;
  first = 0;
}

}  // namespace platform::stop
