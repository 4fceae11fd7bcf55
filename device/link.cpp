#include <cstdlib>
#include <string>

#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/device_frame.h"
#include "device/link_limits.h"
#include "platform/net/net.h"

using namespace platform::window;
namespace net = platform::net;

namespace {

// The port text, checked whole before the update starts (see IsUsablePort).
uint16_t PortNumber(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// A link call's failure in words.
std::string Describe(long result, int timeoutMs) {
  switch (result) {
    case net::kClosed:
      return "closed by the device";
    case net::kReset:
      return "reset by the device";
    case net::kTimedOut:
      return "no answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
    case net::kUnreachable:
      return "network unreachable";
    default:
      return "link error";
  }
}

}  // namespace

int CUpdateDlg::ResolveAddress(const char* address) {
  // Dotted forms only; no name lookup is ever made.
  uint32_t value = net::InetAddr(address);
  if (value == net::kInaddrNone) return 0xffff;
  resolvedAddress_ = value;
  return 0;
}

int CUpdateDlg::ConnectDevice() {
  // No socket library to start on this platform.
  linkCode_ = net::kFailed;
  if (ResolveAddress(state_.host) != 0) {
    linkFailure_ = "the address could not be resolved";
    MessageBox(Cp932("ＩＰアドレス取得失敗"), nullptr, MB_OK);
    return -1;
  }
  uint16_t port = PortNumber(state_.port);
  net::Net& sockets = net::Current();
  state_.sock = sockets.Open();
  if (state_.sock == net::kInvalidSocket) {
    linkFailure_ = "no socket could be opened";
    MessageBox(Cp932("ソケット初期化失敗"), nullptr, MB_OK);
    return -1;
  }
  if (int rc = sockets.Connect(state_.sock, resolvedAddress_, port, limits_.connectMs); rc != 0) {
    linkCode_ = rc;
    linkFailure_ = rc == net::kFailed ? "connection refused" : Describe(rc, limits_.connectMs);
    CloseLink();
    return -1;
  }
  linkCode_ = 0;
  return 0;
}

int CUpdateDlg::SendFrame(const void* data, int count, int /*flags*/) {
  if (state_.sock == net::kInvalidSocket || count < 0) return -1;
  long sent = net::Current().Send(state_.sock, data, static_cast<size_t>(count), limits_.sendMs);
  if (sent >= 0) return 0;
  linkCode_ = sent;
  linkFailure_ = sent == net::kTimedOut ? "the device took nothing within " +
                                              std::to_string(limits_.sendMs / 1000) + " s"
                                        : Describe(sent, limits_.sendMs);
  return -1;
}

int CUpdateDlg::ReceiveFrame(void* buffer, int count, int /*flags*/) {
  return ReceiveFrameWithin(buffer, count, limits_.frameReadMs);
}

int CUpdateDlg::ReceiveFrameWithin(void* buffer, int count, int timeoutMs) {
  if (state_.sock == net::kInvalidSocket || count <= 0) return -1;
  net::Net& sockets = net::Current();
  auto* bytes = static_cast<uint8_t*>(buffer);
  long got = sockets.Receive(state_.sock, bytes, static_cast<size_t>(count), timeoutMs);
  // A closed connection is a failed read: it brought no status at all.
  if (got <= 0) {
    linkCode_ = got;
    linkFailure_ = Describe(got, timeoutMs);
    return -1;
  }
  // The network may split a frame; wait briefly for the rest, then take
  // what came. Bytes that never arrive keep their earlier contents.
  while (got < count) {
    long more = sockets.Receive(state_.sock, bytes + got, static_cast<size_t>(count - got),
                                limits_.splitFrameGraceMs);
    if (more <= 0) break;
    got += more;
  }
  return 0;
}

bool CUpdateDlg::LinkDropped() const {
  return linkCode_ == net::kClosed || linkCode_ == net::kReset;
}

bool CUpdateDlg::DrainWaitingStatus() {
  bool error = false;
  // Bounded: a device cannot keep the tool here by streaming frames.
  for (int frames = 0; frames < 64 && state_.sock != net::kInvalidSocket; ++frames) {
    uint8_t* bytes = state_.response;
    long got = net::Current().Receive(state_.sock, bytes, kFrameSize, 0);
    if (got <= 0) break;  // nothing waiting (or closed: the next read says so)
    while (got < kFrameSize) {
      long more =
          net::Current().Receive(state_.sock, bytes + got, static_cast<size_t>(kFrameSize - got),
                                 limits_.splitFrameGraceMs);
      if (more <= 0) break;
      got += more;
    }
    if (got >= 2 && bytes[1] == STATUS_ERROR) error = true;
  }
  return error;
}
