#include "download/DownloadThread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "dicom/CharacterSet.h"
#include "download/LaunchUrl.h"
#include "download/StoreOverWeb.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

std::recursive_mutex g_StateMutex;
bool g_DownloadRunning = false;
bool g_Connected = false;
int g_Socket = -1;
SSL* g_Ssl = nullptr;
MCStoreOverWeb* g_StoreOverWeb = nullptr;
void (*g_UpdateSeriesListHook)() = nullptr;
bool (*g_HostLookup)(const std::string& host, uint32_t& address) = ResolveIPv4;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Set by RequestDownloadStop; the thread looks at it wherever a shutdown of the socket alone
// would not end a wait (before the socket exists, and while connecting).
bool g_StopRequested = false;

// Joins a thread left running at static destruction, which would otherwise end the process.
struct DownloadThreadHolder {
  std::thread thread;
  ~DownloadThreadHolder() {
    if (!thread.joinable()) return;
    RequestDownloadStop();
    thread.join();
  }
};
DownloadThreadHolder g_DownloadThread;

constexpr int kHandshakeTimeoutMs = 5000;

bool StopRequested() {
  Lock lock(g_StateMutex);
  return g_StopRequested;
}

bool SocketStillValid() {
  Lock lock(g_StateMutex);
  return IsValidSocket(g_Socket);
}

// Closes a socket no receiver owns yet.
void CloseBareSocket() {
  Lock lock(g_StateMutex);
  const int handle = g_Socket;
  g_Socket = -1;
  if (IsValidSocket(handle)) {
    ShutdownSocket(handle);
    CloseSocketHandle(handle);
  }
}

// The end before a receiver exists (no socket, no address, no connection, no TLS): the
// thread closes its own socket, so that nothing is left for the user-interface thread to
// close.
int EndEarly(int result) {
  CloseBareSocket();
  Lock lock(g_StateMutex);
  g_Connected = false;
  g_DownloadRunning = false;
  return result;
}

bool OpenSocket() {
  const int handle = CreateTcpSocket();
  if (handle == -1) return false;
  Lock lock(g_StateMutex);
  if (g_StopRequested) {
    CloseSocketHandle(handle);
    return false;
  }
  g_Socket = handle;
  return true;
}

// What a lookup thread hands back; shared, so that an abandoned lookup can still finish.
struct HostLookupResult {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool found = false;
  uint32_t address = 0;
};

// The address of the host; false when the lookup failed or a stop was requested first. A
// dotted address needs no lookup.
bool ResolveUnlessStopped(const std::string& host, uint32_t& address) {
  if (IsDottedIPv4(host)) return ResolveIPv4(host, address);
  auto result = std::make_shared<HostLookupResult>();
  try {
    std::thread([result, host, lookup = g_HostLookup] {
      uint32_t found = 0;
      const bool ok = lookup(host, found);
      std::lock_guard<std::mutex> lock(result->mutex);
      result->finished = true;
      result->found = ok;
      result->address = found;
      result->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(result->mutex);
  while (!result->finished) {
    if (StopRequested()) return false;
    result->done.wait_for(lock, std::chrono::milliseconds(50));
  }
  address = result->address;
  return result->found;
}

bool StartTls(const std::string& host) {
  SSL* ssl = ConnectTls12Client(g_Socket, host, &g_Ssl);
  g_Ssl = ssl;
  return ssl != nullptr;
}

// "next" and "ok" until the server says anything else or the connection ends.
void ServeServerPushes(MCStoreOverWeb& receiver, const std::string& serverAddress) {
  while (receiver.ReceiveNext()) {
    receiver.SendData("ok", 2);
    receiver.RunAssociation(serverAddress);
    if (!SocketStillValid()) return;
  }
}

}  // namespace

int DownloadThreadProc() {
  {
    Lock lock(g_StateMutex);
    g_DownloadRunning = true;
  }
  if (!OpenSocket()) return EndEarly(0);
  const std::string host = EncodeDicomText(g_ServerHost, L"ISO_IR 100");
  uint32_t address = 0;
  if (!ResolveUnlessStopped(host, address)) return EndEarly(0);
  if (!ConnectIPv4(g_Socket, address, static_cast<uint16_t>(g_ServerPort), StopRequested))
    return EndEarly(0);
  {
    Lock lock(g_StateMutex);
    g_Connected = true;
  }
  SetSocketTimeouts(g_Socket, kHandshakeTimeoutMs);
  SetTcpNoDelay(g_Socket);
  const std::string requestLine = EncodeDicomText(g_LaunchUrl, L"ISO_IR 100");
  if (g_UseTls && !StartTls(host)) return EndEarly(-1);

  auto* receiver = new MCStoreOverWeb(g_Socket, &g_Ssl, &g_Socket);
  {
    Lock lock(g_StateMutex);
    g_StoreOverWeb = receiver;
  }
  receiver->SendData(requestLine);
  ServeServerPushes(*receiver, host);

  // close_notify goes out before the socket closes; never through a socket already closed,
  // whose number may belong to another file by now.
  if (g_Ssl) {
    EndTlsSession(g_Ssl, receiver->m_TlsFatal || !SocketStillValid());
    g_Ssl = nullptr;
  }
  receiver->CloseSocket();
  {
    Lock lock(g_StateMutex);
    g_StoreOverWeb = nullptr;
    delete receiver;
    g_Connected = false;
    g_DownloadRunning = false;
  }
  if (g_UpdateSeriesListHook) g_UpdateSeriesListHook();
  return 0;
}

bool StartDownloadThread() {
  PrepareProcessForSockets();
  if (g_DownloadThread.thread.joinable()) return false;
  {
    Lock lock(g_StateMutex);
    g_StopRequested = false;
    g_DownloadRunning = true;
  }
  try {
    g_DownloadThread.thread = std::thread([] { DownloadThreadProc(); });
  } catch (const std::system_error&) {
    Lock lock(g_StateMutex);
    g_DownloadRunning = false;
    return false;
  }
  return true;
}

void RequestDownloadStop() {
  Lock lock(g_StateMutex);
  g_StopRequested = true;
  if (g_StoreOverWeb)
    g_StoreOverWeb->ShutdownConnection();
  else
    ShutdownSocket(g_Socket);
}

void StopDownload() {
  RequestDownloadStop();
  if (g_DownloadThread.thread.joinable()) g_DownloadThread.thread.join();
}

bool IsDownloadRunning() {
  Lock lock(g_StateMutex);
  return g_DownloadRunning;
}

bool IsDownloadConnected() {
  Lock lock(g_StateMutex);
  return g_Connected;
}
