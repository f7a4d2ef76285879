#include "platform/Process.h"

#include "platform/Folders.h"
#include "platform/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool ReadExact(int fd, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs in the grandchild between fork and exec, so only async-signal-safe calls: it gives the
// program the signal state of a fresh process (this one ignores SIGPIPE) and keeps every
// descriptor of ours but the standard three from leaking into it.
[[noreturn]] void ExecProgram(const char* path, char* const argv[], int errorFd) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(path, argv);
  const int error = errno;
  (void)!write(errorFd, &error, sizeof error);
  _exit(127);
}

// Runs in the middle child: forks the program, and with `statusFd` (else -1) first a watcher
// that forks the program, waits for it and writes its exit status there. Async-signal-safe
// calls only; never returns.
[[noreturn]] void StartFromMiddleChild(const char* path, char* const argv[], int reportFd, int statusFd) {
  setsid();
  if (statusFd >= 0) {
    const pid_t watcher = fork();
    if (watcher != 0) {
      if (watcher < 0) {
        const int error = errno;
        (void)!write(reportFd, &error, sizeof error);
      }
      _exit(0);
    }
    // The watcher: its program's end is what it waits for, whatever this process had set.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, nullptr);
  }
  const pid_t program = fork();
  if (program == 0) ExecProgram(path, argv, reportFd);
  if (program < 0) {
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    _exit(0);
  }
  if (statusFd >= 0) {
    close(reportFd);  // the program's exec alone keeps it open now
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    (void)!write(statusFd, &code, sizeof code);
  }
  _exit(0);
}

// StartProgram and StartWatchedProgram: false when the program could not be started. The
// middle child ends at once and is reaped here, so the program (and its watcher) become
// children of init and nobody has to wait for them.
bool StartDetached(const std::wstring& program, const std::wstring& argument, int statusFd) {
  if (program.empty()) return false;
  // Everything the children need is made before fork: a child of a threaded process may
  // not allocate.
  std::string path = Utf8FromWide(program);
  std::string arg = Utf8FromWide(argument);
  char* const argv[] = {path.data(), arg.data(), nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (middle == 0) {
    close(report[0]);
    StartFromMiddleChild(path.c_str(), argv, report[1], statusFd);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file when exec closed it; an error number means exec failed.
  int error = 0;
  const bool failed = ReadExact(report[0], &error, sizeof error);
  close(report[0]);
  return !failed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool StartProgram(const std::wstring& program, const std::wstring& argument) {
  return StartDetached(program, argument, -1);
}

int StartWatchedProgram(const std::wstring& program, const std::wstring& argument) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return -1;
  const bool started = StartDetached(program, argument, status[1]);
  close(status[1]);
  if (!started) {
    close(status[0]);
    return -1;
  }
  return status[0];
}

bool FinishWatch(int watch, int& exitStatus) {
  const bool ended = ReadExact(watch, &exitStatus, sizeof exitStatus);
  close(watch);
  return ended;
}

void AbandonWatch(int watch) { close(watch); }

std::wstring FindProgramOnPath(const std::wstring& name) {
  if (name.empty() || name.find(L'/') != std::wstring::npos) return std::wstring();
  const char* path = getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // a relative entry would depend on the current directory
    const std::wstring candidate = WithTrailingSlash(WideFromUtf8(folder)) + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::wstring();
}

int OpenDocument(const std::wstring& path) {
  const std::wstring opener = FindProgramOnPath(L"xdg-open");
  return opener.empty() ? -1 : StartWatchedProgram(opener, path);
}

bool IsExecutableFile(const std::wstring& path) {
  return FileExists(path) && access(Utf8FromWide(path).c_str(), X_OK) == 0;
}

std::vector<std::wstring> DefaultViewerCandidates(const std::wstring& root) {
  static const wchar_t* const products[] = {L"Brastel", L"Brastel 3D", L"Orvinel 3D Pro", L"Orvinel Pro"};
  std::vector<std::wstring> candidates;
  for (const wchar_t* product : products)
    candidates.push_back(WithTrailingSlash(root) + L"Nerovalis/" + product + L"/" + product);
  return candidates;
}

std::wstring FindDefaultViewer(const std::wstring& root) {
  for (const std::wstring& candidate : DefaultViewerCandidates(root))
    if (FileExists(candidate)) return candidate;
  return std::wstring();
}
