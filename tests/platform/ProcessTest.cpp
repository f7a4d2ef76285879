/*
 * Tests the process-launching functions. StartProgram starts a detached program with one argument
 * and reports only whether it started. StartWatchedProgram returns a descriptor that becomes
 * readable when the program ends, and FinishWatch then gives the exit status. OpenDocument runs
 * the xdg-open that FindProgramOnPath finds. Shell scripts written into a scratch folder record
 * what they received, so the tests can check that the argument arrived unchanged, that no shell
 * parsed it and that no ignored signal was passed on. Most launching tests end by using waitpid to
 * check that no child is left unreaped.
 */
#include "platform/Process.h"

#include "common/ScratchFolder.h"
#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace {

std::wstring Wide(const std::string& path) { return WideFromUtf8(path); }

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// failed stream yields no characters.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in program that records its argument count, its arguments and its ignored-signal
// mask, and only then makes the record visible under its final name.
std::string WriteRecorder(const ScratchFolder& scratch, const std::string& name) {
  // The record's final path. The script writes a .part file beside it and renames it at the end,
  // so WaitForRecord never sees a half-written record.
  const std::string record = scratch.Sub(name + ".record");
  // The script prints $# and then each argument on its own line through printf '%s\n', which
  // prints backslashes and leading dashes as they are. It then appends the SigIgn line of its own
  // /proc status, a hex mask of ignored signals.
  const std::string path = scratch.WriteFile(
      name, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
            " grep SigIgn /proc/$$/status; } > '" + record + ".part'\nmv '" + record + ".part' '" + record + "'\n");
  // Mode 0755 lets exec run the script through its #! line.
  chmod(path.c_str(), 0755);
  return path;
}

// The stand-in runs detached, so its record is waited for (not timed).
std::string WaitForRecord(const std::string& path) {
  // Polls every 20 ms, at most 1000 times (about 20 seconds). A record that never appears reads as
  // an empty string, which then fails the comparisons.
  for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadText(path);
}

TEST(Process, StartsWithExactlyOneArgumentAndNoShell) {
  ScratchFolder scratch;
  // The name holds a space, so the program path must reach exec as one word.
  const std::string program = WriteRecorder(scratch, "viewer with space");
  const std::string pwned = scratch.Sub("pwned");
  // Mixes parentheses, quotes, $( ) and backquote substitutions and a glob. A shell parsing it
  // would split it and create the file at pwned.
  const std::string argument = "/home/u/Doe-John-(12 34) \"q\" $(touch " + pwned + "); `touch " + pwned + "` *.zip";
  // Because SIGPIPE is reset right after the start, only the launch sees it ignored. The recorded
  // mask then shows whether the child's signal state was reset.
  signal(SIGPIPE, SIG_IGN);  // as the program runs; the viewer must not inherit it
  ASSERT_TRUE(StartProgram(Wide(program), Wide(argument)));
  signal(SIGPIPE, SIG_DFL);
  const std::string record = WaitForRecord(program + ".record");
  // Everything before the SigIgn line must be the count 1 followed by the unchanged argument.
  EXPECT_EQ(record.substr(0, record.find("SigIgn")), "1\n" + argument + "\n");
  const size_t mask = record.find("SigIgn:");
  ASSERT_NE(mask, std::string::npos);
  // Parses the hex after the 7 characters of "SigIgn:". Bit SIGPIPE-1 is SIGPIPE's bit, for
  // example bit 12 for signal 13.
  const unsigned long long ignored = std::stoull(record.substr(mask + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_NE(access(pwned.c_str(), F_OK), 0);
  // The middle child was reaped and the program belongs to init: nothing is left to wait for.
  int status = 0;
  // errno ECHILD shows there are no children at all. A child that is still running would make
  // waitpid return 0 instead.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ReportsWhenTheProgramCannotStart) {
  ScratchFolder scratch;
  // A valid script without execute permission, so exec fails for lack of permission rather than
  // for a missing file.
  const std::string notExecutable = scratch.WriteFile("plain", "#!/bin/sh\nexit 0\n");
  chmod(notExecutable.c_str(), 0644);
  EXPECT_FALSE(StartProgram(Wide(scratch.Sub("missing")), L"x"));
  EXPECT_FALSE(RunUnprivileged([&] { return StartProgram(Wide(notExecutable), L"x"); }));
  EXPECT_FALSE(StartProgram(Wide(scratch.Path()), L"x"));  // a folder
  // An empty program path must fail rather than start anything.
  EXPECT_FALSE(StartProgram(L"", L"x"));
  int status = 0;
  // No failed start may leave a child behind.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

// A watched program's exit status comes back once it has ended, also one that runs on for a
// while (an opener that waits for its viewer), and nothing is left to wait for.
TEST(Process, AWatchedProgramReportsHowItEnded) {
  ScratchFolder scratch;
  const std::string release = scratch.Sub("release");
  const std::string waits =
      scratch.WriteFile("waits", "#!/bin/sh\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\nexit \"$1\"\n");
  chmod(waits.c_str(), 0755);
  // True only when poll reports the descriptor readable in time. A timeout returns 0, which gives
  // false.
  const auto readable = [](int fd, int milliseconds) {
    pollfd wanted{fd, POLLIN, 0};
    return poll(&wanted, 1, milliseconds) == 1;
  };
  for (int code : {0, 3}) {
    // Removes the previous round's release file so that the next program waits too.
    std::remove(release.c_str());
    const int watch = StartWatchedProgram(Wide(waits), std::to_wstring(code));
    ASSERT_GE(watch, 0);
    // While the program runs, the watch descriptor must stay unreadable for 200 ms.
    EXPECT_FALSE(readable(watch, 200)) << "it still runs";
    scratch.WriteFile("release", "");
    // Allows up to 20 seconds for the script's next 20 ms check to see the file and exit.
    ASSERT_TRUE(readable(watch, 20000));
    int status = -1;
    // FinishWatch must return the code passed as the argument: 0 in the first round, then 3.
    EXPECT_TRUE(FinishWatch(watch, status));
    EXPECT_EQ(status, code);
  }
  // A missing program gives -1 instead of a descriptor.
  EXPECT_EQ(StartWatchedProgram(Wide(scratch.Sub("missing")), L"x"), -1);
  const std::string plain = scratch.WriteFile("plain", "#!/bin/sh\nexit 0\n");
  chmod(plain.c_str(), 0644);
  EXPECT_EQ(RunUnprivileged([&] { return StartWatchedProgram(Wide(plain), L"x") >= 0; }), false);
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, OpensDocumentsWithXdgOpenFromPath) {
  ScratchFolder scratch;
  scratch.MakeFolder("bin");
  const std::string opener = WriteRecorder(scratch, "bin/xdg-open");
  const char* oldPath = getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  // A relative entry and an empty folder come before bin, so the lookup must get past both to
  // reach the script.
  setenv("PATH", ("relative:" + scratch.Sub("empty") + ":" + scratch.Sub("bin") + ":" + saved).c_str(), 1);
  EXPECT_EQ(FindProgramOnPath(L"xdg-open"), Wide(opener));
  EXPECT_EQ(FindProgramOnPath(L"no-such-program"), L"");
  // A name that contains a slash is not searched along PATH.
  EXPECT_EQ(FindProgramOnPath(L"bin/xdg-open"), L"");
  // Returns a watch descriptor, as StartWatchedProgram does, for the script found as xdg-open.
  const int watch = OpenDocument(L"/usr/share/doc/Tessavo/User Guide.pdf");
  EXPECT_GE(watch, 0);
  setenv("PATH", ("relative:" + scratch.Sub("empty")).c_str(), 1);
  EXPECT_EQ(OpenDocument(L"/usr/share/doc/Tessavo/User Guide.pdf"), -1);  // no xdg-open
  // PATH is restored before the waits, so expectations failing below do not leave it changed.
  setenv("PATH", saved.c_str(), 1);
  const std::string record = WaitForRecord(opener + ".record");
  // The document path, spaces included, must be the opener's single argument.
  EXPECT_EQ(record.substr(0, record.find("SigIgn")), "1\n/usr/share/doc/Tessavo/User Guide.pdf\n");
  int status = -1;
  EXPECT_TRUE(FinishWatch(watch, status));
  EXPECT_EQ(status, 0);
}

TEST(Process, DefaultViewerIsTheFirstExistingCandidate) {
  ScratchFolder scratch;
  const std::wstring root = Wide(scratch.Path());
  const auto candidates = DefaultViewerCandidates(root);
  // There are four candidates under the root, each a folder holding a program of the same name,
  // and their order decides which existing one wins.
  ASSERT_EQ(candidates.size(), 4u);
  const wchar_t* order[] = {L"Brastel", L"Brastel 3D", L"Orvinel 3D Pro", L"Orvinel Pro"};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(candidates[i], root + L"/Nerovalis/" + order[i] + L"/" + order[i]);
  EXPECT_EQ(DefaultViewerCandidates()[0], L"/opt/Nerovalis/Brastel/Brastel");

  EXPECT_EQ(FindDefaultViewer(root), L"");
  // A folder at the first candidate's path must be passed over.
  scratch.MakeFolder("Nerovalis/Brastel/Brastel");  // a folder of that name is no program
  scratch.WriteFile("Nerovalis/Orvinel Pro/Orvinel Pro", "");
  // Only the fourth candidate exists as a file, so it is found even though it is empty.
  EXPECT_EQ(FindDefaultViewer(root), candidates[3]);
  scratch.WriteFile("Nerovalis/Brastel 3D/Brastel 3D", "");
  // Once the second candidate exists it wins over the fourth, because candidates are tried in
  // order.
  EXPECT_EQ(FindDefaultViewer(root), candidates[1]);
}

}  // namespace
