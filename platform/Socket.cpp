/*
 * Wraps POSIX calls for one outgoing IPv4 stream connection: name lookup, a connect that can be
 * abandoned, time-outs, and single reads and writes that retry after EINTR. The caller runs
 * PrepareProcessForSockets once, then CreateTcpSocket, ResolveIPv4 and ConnectIPv4. After that the
 * handle is blocking again and serves SendSome, ReceiveSome, ReceiveSomeNow and WaitUntilReadable.
 * ShutdownSocket wakes a call blocked in another thread, and CloseSocketHandle frees the
 * descriptor. Both skip a handle that IsValidSocket counts as closed.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

void PrepareProcessForSockets() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD succeeds on an open descriptor, so only a descriptor that fails with EBADF is
    // filled; any other failure is left alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", O_RDWR);
    // A descriptor above 2 filled no standard slot and would only leak, so it is closed again.
    if (opened != -1 && opened > 2) close(opened);
  }
}

int CreateTcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

bool IsDottedIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool ResolveIPv4(const std::string& host, uint32_t& address) {
  in_addr dotted{};
  if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    address = dotted.s_addr;
    return true;
  }
  // getaddrinfo reads a C string, so an embedded NUL would make it look up a shorter name than the
  // one given; an empty name is refused outright.
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    // The loop stops at the first entry that is IPv4 and long enough to hold a sockaddr_in.
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    ok = true;
  }
  freeaddrinfo(found);
  return ok;
}

namespace {

bool SetBlocking(int handle, bool blocking) {
  const int flags = fcntl(handle, F_GETFL);
  if (flags == -1) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(handle, F_SETFL, wanted) != -1;
}

// The connect has finished: true when it succeeded.
bool ConnectSucceeded(int handle) {
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the outcome of the pending connect, for example ECONNREFUSED.
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  // A shutdown while the connect was pending leaves the socket unconnected without an error.
  sockaddr_in peer{};
  socklen_t peerSize = sizeof peer;
  return getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

}  // namespace

bool ConnectIPv4(int handle, uint32_t address, uint16_t port,
                 const std::function<bool()>& stopRequested) {
  if (stopRequested && stopRequested()) return false;
  // Non-blocking, connect returns at once with EINPROGRESS, and the wait below can check
  // stopRequested.
  if (!SetBlocking(handle, false)) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = address;
  bool connected = false;
  if (connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    for (;;) {
      pollfd p{handle, POLLOUT, 0};
      // The 100 ms poll bounds how long a stop request goes unnoticed.
      const int ready = poll(&p, 1, 100);
      // The stop check comes before the poll result, so a stop wins even over a connect that has
      // just finished.
      if (stopRequested && stopRequested()) break;
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        connected = ConnectSucceeded(handle);
        break;
      }
    }
  }
  // Blocking mode is restored on failure too; a failed restore turns a success into false.
  return SetBlocking(handle, true) && connected;
}

bool SetSocketTimeouts(int handle, int milliseconds) {
  timeval t{};
  t.tv_sec = milliseconds / 1000;
  // 1500 ms gives 1 s and 500000 µs.
  t.tv_usec = (milliseconds % 1000) * 1000;
  const bool receive = setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0;
  const bool send = setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) == 0;
  return receive && send;
}

bool SetTcpNoDelay(int handle) {
  const int on = 1;
  return setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void ShutdownSocket(int handle) {
  if (IsValidSocket(handle)) shutdown(handle, SHUT_RDWR);
}

void CloseSocketHandle(int handle) {
  if (IsValidSocket(handle)) close(handle);
}

long SendSome(int handle, const void* bytes, size_t count) {
  for (;;) {
    const ssize_t n = send(handle, bytes, count, MSG_NOSIGNAL);
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE here; any error other than EINTR
    // returns -1 with errno set.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long ReceiveSome(int handle, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = recv(handle, buffer, count, 0);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long ReceiveSomeNow(int handle, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = recv(handle, buffer, count, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    // The would-block case gets its own value, -2, so the caller can tell "nothing yet" from a
    // failure (-1).
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
    if (errno != EINTR) return -1;
  }
}

int WaitUntilReadable(int handle, int milliseconds) {
  pollfd entry{handle, POLLIN, 0};
  for (;;) {
    // A negative time becomes 0, a check without waiting, rather than poll's wait without end;
    // after EINTR the full time starts again.
    const int n = poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}
