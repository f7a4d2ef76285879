/*
 * Starts a Python server script as a child process and learns its port from the first line it
 * prints, and offers helpers that make temporary folders, run programs to completion, read and
 * write files, and cut the file header off DICOM streams. Every temporary folder lies under one
 * scratch root, which is made on first use and deleted when the process exits. Start must come
 * before WaitForExit and the log reads, and the destructor kills a child that is still running.
 */
#include "ServerHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/BlockedThreads.h"
#include "common/TestPaths.h"
#include "download/DownloadThread.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"

extern char** environ;

namespace {

// The pointers point into `arguments`, so that vector must outlive the result; the closing nullptr
// ends the list as posix_spawn requires.
std::vector<char*> ArgvOf(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn with stdin on /dev/null and stdout on `stdoutFd` (or inherited when -1).
pid_t Spawn(std::vector<std::string> arguments, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd != -1) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  std::vector<char*> argv = ArgvOf(arguments);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a full path; a failed spawn gives -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::string ServerScript() { return SourceDir() + "/tests/server/vederar_server.py"; }

namespace {

// The temporary folders of one test process lie in one folder, removed when the process ends.
class ScratchRoot {
 public:
  ScratchRoot() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp fills in the XXXXXX inside m_Path itself, and on
    // failure the path is cleared.
    m_Path = std::string(base && *base ? base : "/tmp") + "/tessavo-download-XXXXXX";
    if (mkdtemp(m_Path.data()) == nullptr) m_Path.clear();
  }
  ~ScratchRoot() {
    if (!m_Path.empty()) DeleteFolderRecursive(WideFromUtf8(m_Path));
  }
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

const std::string& ScratchRootPath() {
  // A function-local static, so the root is made once, on the first call, and removed by its
  // destructor at exit.
  static const ScratchRoot root;
  return root.Path();
}

}  // namespace

std::string MakeTempFolder() {
  // Gives an empty string when either the root or the new subfolder could not be made.
  if (ScratchRootPath().empty()) return std::string();
  std::string pattern = ScratchRootPath() + "/XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv, -1);
  if (pid == -1) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A failed spawn, a failed wait and a child ended by a signal all give the same -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& TestCertificateFolder() {
  static const std::string folder = [] {
    std::string f = MakeTempFolder() + "/certs";
    // The certificates are made once per process; if the script fails, the folder stays empty for
    // every later caller.
    if (RunProgram({"/usr/bin/python3", ServerScript(), "make-certs", f}) != 0) f.clear();
    return f;
  }();
  return folder;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> BareDataSet(const std::vector<uint8_t>& stream) {
  if (stream.size() < 144) return {};
  // After the 128-byte preamble and "DICM" (132 bytes), the (0002,0000) group-length element takes
  // 12 bytes, with its value at 140; a group length of 190 puts the data set at 144 + 190 = 334. A
  // start past the end gives an empty result.
  const size_t start = 132 + 12 + LoadLE32(stream.data() + 140);
  return start <= stream.size() ? std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end())
                                : std::vector<uint8_t>();
}

std::vector<uint8_t> BareDataSet(const std::string& path) { return BareDataSet(ReadFileBytes(path)); }

std::string WriteTempFile(const std::vector<uint8_t>& bytes) {
  // Each call makes a new folder, so two written files never share a path.
  const std::string path = MakeTempFolder() + "/bytes.bin";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> CaptureStorescuRequest(const std::vector<std::string>& options) {
  const std::string out = MakeTempFolder() + "/rq.bin";
  std::vector<std::string> argv = {"/usr/bin/python3", ServerScript(), "capture-rq", out,
                                   PydicomTestFile("CT_small.dcm")};
  argv.insert(argv.end(), options.begin(), options.end());
  if (RunProgram(argv) != 0) return {};
  return ReadFileBytes(out);
}

ServerProcess::~ServerProcess() {
  // A pid of 0 or less means never started or already reaped by WaitForExit.
  if (m_Pid <= 0) return;
  kill(m_Pid, SIGKILL);
  waitpid(m_Pid, nullptr, 0);
}

bool ServerProcess::Start(const std::vector<std::string>& arguments) {
  m_LogPath = MakeTempFolder() + "/server.log";
  std::vector<std::string> argv = {"/usr/bin/python3", ServerScript(), "serve", "--log", m_LogPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  m_Pid = Spawn(argv, pipeFds[1]);
  // Closing the parent's write end lets read end with EOF when the child exits without printing a
  // line, instead of blocking.
  close(pipeFds[1]);
  std::string line;
  char c;
  while (m_Pid > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(pipeFds[0]);
  // A first line of "port 40123" gives 40123; any other line, or none at all, fails the start.
  if (line.rfind("port ", 0) != 0) return false;
  m_Port = std::atoi(line.c_str() + 5);
  return m_Port > 0;
}

bool ServerProcess::WaitForExit(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (m_Pid > 0) {
    if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) {
      // The reaped child is forgotten, so the destructor does not kill it again.
      m_Pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::string> ServerProcess::LogLines() const {
  std::ifstream in(m_LogPath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ServerProcess::LogLinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : LogLines())
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

bool ServerProcess::WaitForLogLine(const std::string& prefix, int seconds, int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (static_cast<int>(LogLinesStartingWith(prefix).size()) >= count) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool DownloadThreadIsReading() {
  int socket = -1;
  {
    // The socket is copied under the state lock and checked after the lock is released.
    std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
    socket = g_Socket;
  }
  return AThreadIsReading(socket);
}
