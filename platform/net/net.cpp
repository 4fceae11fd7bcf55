#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/stop/stop.h"
#include "platform/wait/wait.h"

namespace platform::net {
namespace {

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Waits for the socket to become ready; false on time-out or error, and at
// once when a stop was asked for (the caller then stops at a safe point).
// A long wait gives the window system its turns (see platform/wait).
bool WaitFor(Socket s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  // In nanoseconds: a limit counted in whole milliseconds from a
  // truncated now would end up to a millisecond early.
  const int64_t deadline = NowNs() + int64_t{timeoutMs} * 1'000'000;
  for (;;) {
    if (stop::Count() > 0) return false;
    const int64_t left = std::max<int64_t>(0, (deadline - NowNs() + 999'999) / 1'000'000);
    bool turns = wait::HasTurn() && left > 0;
    int slice = turns ? static_cast<int>(std::min<int64_t>(left, wait::kTurnIntervalMs))
                      : static_cast<int>(left);
    int rc = poll(&p, 1, slice);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    if (rc == 0 && NowNs() >= deadline) return false;
    if (turns) wait::GiveTurn();
  }
}

class PosixNet final : public Net {
 public:
  Socket Open() override {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kInvalidSocket;
    // Every send is a whole frame or chunk that the device waits for; do
    // not hold it back to coalesce it with the next one.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }

  int Connect(Socket s, uint32_t address, uint16_t port, int timeoutMs) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    // Connect without blocking so the attempt can be given up in time, then
    // go back to blocking mode for the frames.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int rc = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int error = rc == 0 ? 0 : errno;
    if (error == EISCONN) error = 0;
    if (error == EINPROGRESS || error == EINTR) {
      if (!WaitFor(s, POLLOUT, timeoutMs)) return kTimedOut;
      socklen_t len = sizeof error;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = EIO;
    }
    fcntl(s, F_SETFL, flags);
    if (error == 0) return 0;
    if (error == ENETUNREACH || error == EHOSTUNREACH) return static_cast<int>(kUnreachable);
    if (error == ETIMEDOUT) return static_cast<int>(kTimedOut);
    return static_cast<int>(kFailed);
  }

  long Send(Socket s, const void* data, size_t count, int timeoutMs) override {
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    // A blocking send hands over everything; so does this loop, but a wait
    // for room in the socket's buffer is bounded. Most sends find room at
    // once and need no wait.
    do {
      ssize_t n = send(s, p + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return kReset;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kFailed;
      if (!WaitFor(s, POLLOUT, timeoutMs)) return kTimedOut;
    } while (sent < count);
    return static_cast<long>(sent);
  }

  long Receive(Socket s, void* buffer, size_t count, int timeoutMs) override {
    for (;;) {
      if (!WaitFor(s, POLLIN, timeoutMs)) return kTimedOut;
      ssize_t n = recv(s, buffer, count, MSG_DONTWAIT);
      if (n > 0) return static_cast<long>(n);
      if (n == 0) return kClosed;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno == ECONNRESET ? kReset : kFailed;
    }
  }

  void Close(Socket s) override {
    if (s >= 0) close(s);
  }
};

PosixNet posixNet;
Net* current = &posixNet;

}  // namespace

Net& Current() {
  return *current;
}
ScopedNet::ScopedNet(Net& net) : previous_(current) {
  current = &net;
}
ScopedNet::~ScopedNet() {
  current = previous_;
}

uint32_t InetAddr(const char* text) {
  return inet_addr(text);
}

bool InetAddrParses(const char* text) {
  in_addr address{};
  return inet_aton(text, &address) != 0;
}

}  // namespace platform::net
