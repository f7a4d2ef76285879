/*
 * Socket I/O of the store-over-web receiver: each read and write goes through TLS when the shared
 * SSL slot holds a session, else through plain socket calls. A failed write, or a read that
 * returns an error, closes the socket and sets both socket copies to -1 under g_StateMutex, so
 * later calls see an invalid socket and return at once.
 */
#include "download/StoreOverWeb.h"

#include <chrono>
#include <mutex>

#include "download/DownloadThread.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

MCStoreOverWeb::MCStoreOverWeb(int socket, SSL** sslSlot, int* socketSlot)
    : MCService(socket), m_pSsl(sslSlot), m_pSocket(socketSlot), m_MaxMessageSize(MaxMessageSizeFromSettings()) {}

MCStoreOverWeb::~MCStoreOverWeb() { CloseSocket(); }

size_t MCStoreOverWeb::SendData(const void* bytes, size_t count) {
  const auto* next = static_cast<const uint8_t*>(bytes);
  size_t sent = 0;
  while (sent < count) {
    // A closed socket is never written to, not even through TLS: its number may be reused.
    if (!IsValidSocket(m_Socket)) return sent;
    SSL* ssl = *m_pSsl;
    const long n = ssl ? TlsWriteSome(ssl, next + sent, count - sent, m_TlsFatal)
                       : SendSome(m_Socket, next + sent, count - sent);
    // A result of 0 also counts as a failure, so a stalled write cannot keep the loop spinning.
    if (n <= 0) {
      CloseSocket();
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

long MCStoreOverWeb::ReceiveData(void* buffer, size_t count) {
  if (!IsValidSocket(m_Socket)) return 0;
  SSL* ssl = *m_pSsl;
  const long n = ssl ? TlsReadSome(ssl, buffer, count, m_TlsFatal) : ReceiveSome(m_Socket, buffer, count);
  // Only an error closes the socket; 0 (end of stream) is passed on and the socket stays open.
  if (n < 0) {
    CloseSocket();
    return -1;
  }
  return n;
}

void MCStoreOverWeb::CloseSocket() {
  // ShutdownConnection takes the same mutex, so it never acts on a handle that is being closed
  // here.
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  if (!IsValidSocket(m_Socket)) return;
  ShutdownSocket(m_Socket);
  CloseSocketHandle(m_Socket);
  m_Socket = -1;
  *m_pSocket = -1;
}

void MCStoreOverWeb::ShutdownConnection() {
  std::lock_guard<std::recursive_mutex> lock(g_StateMutex);
  ShutdownSocket(m_Socket);
}

void MCStoreOverWeb::SetTimeouts(int milliseconds) {
  m_TimeoutMs = milliseconds;
  if (IsValidSocket(m_Socket)) SetSocketTimeouts(m_Socket, milliseconds);
}

uint64_t SteadyNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool MCStoreOverWeb::WaitWithinSilence(uint64_t lastDataMs, int silenceMs) {
  // TLS may already hold decrypted bytes that the socket no longer reports as readable.
  if (!IsValidSocket(m_Socket) || TlsHasPendingBytes(*m_pSsl)) return true;
  // Example: data 1000 ms ago with silenceMs 60000 waits at most 59000 ms more.
  const uint64_t silent = SteadyNowMs() - lastDataMs;
  if (silent >= static_cast<uint64_t>(silenceMs)) return false;
  return WaitUntilReadable(m_Socket, silenceMs - static_cast<int>(silent)) != 0;
}

bool MCStoreOverWeb::BytesWaiting() {
  // A zero time-out only polls; only a result of 1 counts as readable.
  return TlsHasPendingBytes(*m_pSsl) || (IsValidSocket(m_Socket) && WaitUntilReadable(m_Socket, 0) == 1);
}
