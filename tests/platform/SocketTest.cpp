#include "platform/Socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// A read that must not wait: nothing there yet, then the bytes there, then the end of the
// stream, each told apart.
TEST(Socket, ReceiveSomeNowTellsNothingYetFromTheEnd) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  char buffer[8] = {};
  EXPECT_EQ(ReceiveSomeNow(fds[0], buffer, sizeof buffer), kNothingYet);
  ASSERT_EQ(SendSome(fds[1], "abc", 3), 3);
  EXPECT_EQ(ReceiveSomeNow(fds[0], buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReceiveSomeNow(fds[0], buffer, sizeof buffer), kNothingYet);
  close(fds[1]);
  EXPECT_EQ(ReceiveSomeNow(fds[0], buffer, sizeof buffer), 0);
  close(fds[0]);
  EXPECT_EQ(ReceiveSomeNow(fds[0], buffer, sizeof buffer), -1);
}
