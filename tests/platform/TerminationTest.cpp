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

// The first signal asks for the orderly end; a second, of any of them, ends the process.
TEST(Termination, ASecondSignalEndsTheProcess) {
  struct Case {
    int first, second;
  };
  for (const Case c : {Case{SIGTERM, SIGTERM}, Case{SIGINT, SIGINT}, Case{SIGTERM, SIGINT}, Case{SIGHUP, SIGTERM}}) {
    EXPECT_EXIT(
        {
          InstallTerminationHandlers();
          raise(c.first);
          if (!TerminationRequested()) _exit(1);
          raise(c.second);
          _exit(2);
        },
        ::testing::KilledBySignal(c.second), "")
        << c.first << " then " << c.second;
  }
}

}  // namespace
