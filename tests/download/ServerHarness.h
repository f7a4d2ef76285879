#pragma once
// Test peers of the download: the Python stand-in server, DCMTK's storescu, certificates.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The Python stand-in for the web server (tests/server/vederar_server.py "serve").
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // Starts "serve" with the arguments (options and steps) and waits for its port.
  bool Start(const std::vector<std::string>& arguments);
  // Waits until the server has ended; false when it is still running after the time.
  bool WaitForExit(int seconds);
  // Waits until a log line begins with the prefix `count` times.
  bool WaitForLogLine(const std::string& prefix, int seconds, int count = 1);
  std::vector<std::string> LogLines() const;
  // The lines that begin with the prefix, prefix removed.
  std::vector<std::string> LogLinesStartingWith(const std::string& prefix) const;
  int Port() const { return m_Port; }

 private:
  pid_t m_Pid = -1;
  int m_Port = 0;
  std::string m_LogPath;
};

std::string ServerScript();
std::string MakeTempFolder();
// Runs a program (no shell, stdin on /dev/null) and returns its exit status, -1 when it could
// not run.
int RunProgram(const std::vector<std::string>& argv);
// The certificates of "make-certs", made once per test process.
const std::string& TestCertificateFolder();
// The A-ASSOCIATE-RQ storescu sends for the CT fixture with these options, captured through a
// loopback listener; empty when storescu could not be run.
std::vector<uint8_t> CaptureStorescuRequest(const std::vector<std::string>& options);
std::string WriteTempFile(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The data set of a Part 10 stream or file: what follows its group 0002 (whose group length
// comes first).
std::vector<uint8_t> BareDataSet(const std::vector<uint8_t>& stream);
std::vector<uint8_t> BareDataSet(const std::string& path);
// The download thread is blocked in a read of its socket (g_Socket).
bool DownloadThreadIsReading();
