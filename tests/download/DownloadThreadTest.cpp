#include "download/DownloadThread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ServerHarness.h"
#include "common/BlockedThreads.h"
#include "download/LaunchUrl.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_HookCalls = 0;
bool g_RunningAtHook = true;

void RecordHook() {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  ++g_HookCalls;
  g_RunningAtHook = g_DownloadRunning;
}

bool WaitUntilEnded(int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (IsDownloadRunning()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The download socket waits for the server's answer to its connect.
bool DownloadSocketIsConnecting() {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  tcp_info info{};
  socklen_t size = sizeof info;
  return g_Socket >= 0 && getsockopt(g_Socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_state == TCP_SYN_SENT;
}

bool ConnectedNow() {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  return g_Connected;
}

class DownloadThread : public ::testing::Test {
 protected:
  void SetUp() override {
    g_HookCalls = 0;
    g_RunningAtHook = true;
    g_UpdateSeriesListHook = RecordHook;
  }
  void TearDown() override {
    StopDownload();
    g_UpdateSeriesListHook = nullptr;
  }

  // Parses a launch URL for the host and port and starts the thread.
  void Start(const std::string& host, int port, bool tls, const std::wstring& query = L"action=get&study=1.2.3") {
    g_LaunchUrl = L"vederar://host=" + std::wstring(host.begin(), host.end()) + L":" + std::to_wstring(port) +
                  L"&ssl=" + (tls ? L"yes" : L"no") + L"&" + query +
                  L"&session_id=s1";
    ASSERT_TRUE(ParseLaunchUrl());
    ASSERT_TRUE(StartDownloadThread());
  }
  // What an ended download leaves: the hook ran once, after the download was marked ended;
  // no connection, no socket, no receiver.
  static void ExpectEndedCleanly() {
    EXPECT_EQ(g_HookCalls, 1);
    EXPECT_FALSE(g_RunningAtHook);
    std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
    EXPECT_FALSE(g_Connected);
    EXPECT_EQ(g_Socket, -1);
    EXPECT_EQ(g_StoreOverWeb, nullptr);
  }
};

// The proof value of the session identifier "s1" (Python's integers, the README's formula).
const std::string kProofOfS1 = "4329006186";

TEST_F(DownloadThread, RequestLineNextOkBreakAndTheEndMessage) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "expect-ok", "break", "expect-ok", "next4", "expect-ok", "break", "expect-ok",
                            "end:done"}));
  // A Latin-1 letter goes out as its one ISO_IR 100 byte.
  Start("127.0.0.1", server.Port(), false, L"action=get&name=Ren\u00e9e");
  ASSERT_TRUE(WaitUntilEnded(20));
  ASSERT_TRUE(server.WaitForExit(10));
  const auto requests = server.LogLinesStartingWith("request ");
  ASSERT_EQ(requests.size(), 1u);
  // Exactly the request line: no line end, no headers (the server logs its Latin-1 as UTF-8).
  EXPECT_EQ(requests[0], "GET /vederar?action=get&name=Ren\xc3\xa9" "e&pid=" + kProofOfS1 + " HTTP/1.1");
  EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 4u);
  ExpectEndedCleanly();
}

TEST_F(DownloadThread, ServerClosingEndsTheDownload) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "expect-ok", "break", "expect-ok", "close"}));
  Start("localhost", server.Port(), false);
  ASSERT_TRUE(WaitUntilEnded(20));
  EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 2u);
  EXPECT_EQ(g_HookCalls, 1);
}

TEST_F(DownloadThread, NoNextWithinFiveSecondsEndsTheDownload) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"sleep:9000", "next", "expect-ok"}));
  Start("127.0.0.1", server.Port(), false);
  ASSERT_TRUE(WaitUntilEnded(8));  // the 5-second time-out, not the server's late "next"
  EXPECT_EQ(server.LogLinesStartingWith("request ").size(), 1u);
  EXPECT_TRUE(server.LogLinesStartingWith("ok").empty());
  EXPECT_EQ(g_HookCalls, 1);
}

// A server that resets the connection right after its "next": "ok" cannot be sent (the write
// closes the socket), or, when the reset comes just after it, the association's first read
// fails. Either way the download ends at once, with nothing left open.
TEST_F(DownloadThread, AResetAfterNextEndsTheDownloadAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "reset"}));
  Start("127.0.0.1", server.Port(), false);
  ASSERT_TRUE(WaitUntilEnded(20));
  ASSERT_TRUE(server.WaitForExit(10));
  ExpectEndedCleanly();
}

// Once an association has run, the server may pause far longer than the first five seconds
// before its next "next".
TEST_F(DownloadThread, ALaterNextMayComeWellAfterFiveSeconds) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "expect-ok", "break", "expect-ok", "sleep:6500", "next", "expect-ok", "break",
                            "expect-ok", "end:done"}));
  Start("127.0.0.1", server.Port(), false);
  ASSERT_TRUE(WaitUntilEnded(60));
  ASSERT_TRUE(server.WaitForExit(10));
  EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 4u);
  ExpectEndedCleanly();
}

TEST_F(DownloadThread, RefusedConnectionEndsTheDownloadUnconnected) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size), 0);
  // Bound but not listening: the connect is refused, and no other process can take the port
  // while the test runs.
  Start("127.0.0.1", ntohs(a.sin_port), false);
  ASSERT_TRUE(WaitUntilEnded(10));
  EXPECT_FALSE(ConnectedNow());
  EXPECT_EQ(g_HookCalls, 0);
  close(probe);
}

class DownloadOverTls : public DownloadThread {
 protected:
  void SetUp() override {
    DownloadThread::SetUp();
    m_Certs = TestCertificateFolder();
    ASSERT_FALSE(m_Certs.empty()) << "the openssl command could not make the test certificates";
    setenv("SSL_CERT_FILE", (m_Certs + "/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", m_Certs.c_str(), 1);  // no system roots: only the test CA is trusted
  }
  std::vector<std::string> TlsOptions(const std::string& name) const {
    return {"--tls-cert", m_Certs + "/" + name + ".pem", "--tls-key", m_Certs + "/" + name + ".key"};
  }
  std::string m_Certs;
};

TEST_F(DownloadOverTls, TrustedCertificateForTheNameOrTheAddressWorks) {
  // The name goes out as the server name indication; an address never does (RFC 6066 3).
  for (const auto& [host, indicated] : {std::pair<std::string, std::string>{"localhost", "localhost"},
                                        std::pair<std::string, std::string>{"127.0.0.1", "none"}}) {
    ServerProcess server;
    std::vector<std::string> args = TlsOptions("good");
    for (const char* step : {"next", "expect-ok", "break", "expect-ok", "end:done"}) args.push_back(step);
    ASSERT_TRUE(server.Start(args));
    Start(host, server.Port(), true);
    ASSERT_TRUE(WaitUntilEnded(20)) << host;
    StopDownload();
    ASSERT_TRUE(server.WaitForExit(10));
    EXPECT_EQ(server.LogLinesStartingWith("request "),
              std::vector<std::string>{"GET /vederar?action=get&study=1.2.3&pid=" + kProofOfS1 + " HTTP/1.1"})
        << host;
    EXPECT_EQ(server.LogLinesStartingWith("ok").size(), 2u) << host;
    EXPECT_EQ(server.LogLinesStartingWith("sni "), std::vector<std::string>{indicated}) << host;
    EXPECT_EQ(g_Ssl, nullptr);
  }
}

struct RefusedCase {
  const char* certificate;
  const char* host;
  bool tls13Only;
};

TEST_F(DownloadOverTls, RefusedBeforeTheRequestLine) {
  const RefusedCase cases[] = {
      {"wronghost", "localhost", false},  // the name does not match
      {"wronghost", "127.0.0.1", false},  // nor the address
      {"untrusted", "localhost", false},  // signed by a CA nobody trusts
      {"cn-only", "localhost", false},    // the name in the Common Name alone, no subjectAltName
      {"good", "localhost", true},        // the server offers TLS 1.3 only
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.host + (c.tls13Only ? " tls1.3" : ""));
    ServerProcess server;
    std::vector<std::string> args = TlsOptions(c.certificate);
    if (c.tls13Only) args.push_back("--tls13-only");
    args.push_back("next");
    ASSERT_TRUE(server.Start(args));
    Start(c.host, server.Port(), true);
    ASSERT_TRUE(WaitUntilEnded(20));
    StopDownload();
    ASSERT_TRUE(server.WaitForExit(10));
    EXPECT_EQ(server.LogLinesStartingWith("tls-failed").size(), 1u);
    EXPECT_TRUE(server.LogLinesStartingWith("request").empty());
    EXPECT_FALSE(ConnectedNow());
    EXPECT_EQ(g_Ssl, nullptr);
    EXPECT_EQ(g_Socket, -1);
  }
}

// Stopping must wake the thread, not wait for a time-out: the waits below would last 127 s
// (the kernel's connect retries) and 300 s (the read time-out once an association has run).
constexpr auto kPromptly = std::chrono::seconds(10);

TEST_F(DownloadThread, StopWhileConnectingReturnsPromptly) {
  // A listener whose accept queue is full drops further SYNs, so a connect to it stays pending.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // The first filler's connection fills the queue of a backlog of 0.
  pollfd first{fillers[0], POLLOUT, 0};
  ASSERT_EQ(poll(&first, 1, 10000), 1);
  Start("127.0.0.1", ntohs(a.sin_port), false);
  ASSERT_TRUE(WaitFor(DownloadSocketIsConnecting)) << "the connect was expected to hang";
  EXPECT_FALSE(ConnectedNow());
  const auto start = Clock::now();
  StopDownload();
  EXPECT_LT(Clock::now() - start, kPromptly);
  EXPECT_FALSE(IsDownloadRunning());
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(DownloadThread, StopWhileBlockedInAReadReturnsPromptly) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"next", "expect-ok", "break", "expect-ok", "sleep:60000"}));
  Start("127.0.0.1", server.Port(), false);
  ASSERT_TRUE(server.WaitForLogLine("ok", 20, 2));
  ASSERT_TRUE(WaitFor(DownloadThreadIsReading));  // back in its read for "next"
  ASSERT_TRUE(IsDownloadRunning());
  const auto start = Clock::now();
  StopDownload();
  EXPECT_LT(Clock::now() - start, kPromptly);
  EXPECT_FALSE(IsDownloadRunning());
  EXPECT_EQ(g_HookCalls, 1);
}

TEST_F(DownloadOverTls, StopWhileBlockedInATlsReadReturnsPromptly) {
  ServerProcess server;
  std::vector<std::string> args = TlsOptions("good");
  for (const char* step : {"next", "expect-ok", "break", "expect-ok", "sleep:60000"}) args.push_back(step);
  ASSERT_TRUE(server.Start(args));
  Start("localhost", server.Port(), true);
  ASSERT_TRUE(server.WaitForLogLine("ok", 20, 2));
  ASSERT_TRUE(WaitFor(DownloadThreadIsReading));
  const auto start = Clock::now();
  StopDownload();
  EXPECT_LT(Clock::now() - start, kPromptly);
  EXPECT_FALSE(IsDownloadRunning());
  EXPECT_EQ(g_Ssl, nullptr);
}

}  // namespace

namespace {

// A resolver that does not answer until the test lets it go.
std::mutex g_LookupMutex;
std::condition_variable g_LookupReleased;
bool g_LookupRelease = false;
bool g_LookupStarted = false;

bool SilentResolver(const std::string&, uint32_t&) {
  std::unique_lock<std::mutex> lock(g_LookupMutex);
  g_LookupStarted = true;
  g_LookupReleased.wait_for(lock, std::chrono::seconds(60), [] { return g_LookupRelease; });
  return false;
}

TEST_F(DownloadThread, StopDuringTheHostNameLookupDoesNotWaitForTheResolver) {
  g_HostLookup = SilentResolver;
  Start("pacs.example", 4242, false);
  const auto lookupUnderway = [] {
    std::lock_guard<std::mutex> lock(g_LookupMutex);
    return g_LookupStarted;
  };
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!lookupUnderway() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(lookupUnderway());
  ASSERT_TRUE(IsDownloadRunning());
  const auto start = Clock::now();
  StopDownload();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(IsDownloadRunning());
  EXPECT_FALSE(ConnectedNow());
  EXPECT_EQ(g_Socket, -1);
  {
    std::lock_guard<std::mutex> lock(g_LookupMutex);
    g_LookupRelease = true;
  }
  g_LookupReleased.notify_all();
  g_HostLookup = ResolveIPv4;
}

// A name, not a dotted address, goes through the lookup thread and still connects.
TEST_F(DownloadThread, AHostNameIsLookedUpAndConnected) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"end:done"}));
  Start("localhost", server.Port(), false);
  ASSERT_TRUE(WaitUntilEnded(20));
  ASSERT_TRUE(server.WaitForExit(10));
  EXPECT_EQ(server.LogLinesStartingWith("request ").size(), 1u);
}

}  // namespace
