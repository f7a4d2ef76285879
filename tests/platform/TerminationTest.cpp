#include "platform/Termination.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// Each signal in a child of its own: the process goes on, and only the flag tells.
TEST(Termination, TheSignalsOfAnEndOnlySetTheFlag) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          InstallTerminationHandlers();
          const bool before = TerminationRequested();
          raise(signal);
          _exit(!before && TerminationRequested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << signal;
  }
}

}  // namespace
