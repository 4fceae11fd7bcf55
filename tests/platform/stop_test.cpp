#include "platform/stop/stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/net/net.h"

namespace {

// A wait on a silent device ends as soon as a stop is asked for, not when
// its time limit runs out.
TEST(StopTest, AWaitOnTheDeviceEndsAtAStopRequest) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  char buffer[8];
  platform::net::Net& net = platform::net::Current();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(net.Receive(pair[0], buffer, sizeof buffer, 300), platform::net::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  platform::stop::Request(SIGTERM);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(net.Receive(pair[0], buffer, sizeof buffer, 120'000), platform::net::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(platform::stop::Count(), 1);
  EXPECT_STREQ(platform::stop::SignalName(platform::stop::FirstSignal()), "SIGTERM");
  platform::stop::Request(SIGINT);
  EXPECT_EQ(platform::stop::FirstSignal(), SIGTERM);  // the first one names the stop
  EXPECT_EQ(platform::stop::Count(), 2);
  platform::stop::Reset();
  close(pair[0]);
  close(pair[1]);
}

// A signal ignored when the program started (nohup) stays ignored.
TEST(StopTest, SignalsIgnoredAtStartStayIgnored) {
  struct sigaction before {};
  sigaction(SIGHUP, nullptr, &before);
  signal(SIGHUP, SIG_IGN);
  platform::stop::CatchSignals();
  EXPECT_TRUE(platform::stop::IgnoredAtStart(SIGHUP));
  raise(SIGHUP);
  EXPECT_EQ(platform::stop::Count(), 0);
  raise(SIGUSR1);  // caught: counted, never the default end of the process
  EXPECT_EQ(platform::stop::Count(), 1);
  platform::stop::Reset();
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) signal(s, SIG_DFL);
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
