#pragma once
// POSIX stream sockets for the one outgoing download connection, in place of Winsock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A handle of 0 or -1 counts as closed everywhere.
inline bool IsValidSocket(int handle) { return handle != 0 && handle != -1; }

// Process set-up before the first socket: SIGPIPE is ignored, so that a write to a connection
// the peer has closed fails with EPIPE instead of ending the process (OpenSSL writes with
// plain write(2)); and descriptors 0 to 2 are opened on /dev/null when they are closed, so that
// no socket gets descriptor 0, which counts as closed.
void PrepareProcessForSockets();

// An IPv4 stream socket (close-on-exec); -1 on failure.
int CreateTcpSocket();

// True for a dotted IPv4 address ("192.168.1.7").
bool IsDottedIPv4(const std::string& host);

// The address in network byte order: a dotted address as it is, any other text through a
// host-name lookup, of which the first IPv4 address is taken.
bool ResolveIPv4(const std::string& host, uint32_t& address);

// Connects the socket. The wait looks at `stopRequested` every 100 ms and gives up when it
// returns true, so that a shutdown does not wait for the operating system's connect time-out.
// The socket is blocking again afterwards.
bool ConnectIPv4(int handle, uint32_t address, uint16_t port,
                 const std::function<bool()>& stopRequested);

// The receive and then the send time-out.
bool SetSocketTimeouts(int handle, int milliseconds);
// Small replies go out at once instead of waiting for the peer's delayed ACK.
bool SetTcpNoDelay(int handle);

// Both directions; wakes a call blocked on the socket in another thread.
void ShutdownSocket(int handle);
void CloseSocketHandle(int handle);

// One send(2) without SIGPIPE (retried on EINTR): the bytes sent, or -1.
long SendSome(int handle, const void* bytes, size_t count);
// Waits until a read would not block (bytes, the end of the stream or an error are there):
// 1 then, 0 when the time ran out first, -1 when the wait failed.
int WaitUntilReadable(int handle, int milliseconds);
// One recv(2) (retried on EINTR): the bytes read, 0 at the end of the stream, -1 on an error
// or a time-out.
long ReceiveSome(int handle, void* buffer, size_t count);
// What ReceiveSomeNow gives when no byte is there yet.
constexpr long kNothingYet = -2;
// ReceiveSome without waiting: kNothingYet when a read would block.
long ReceiveSomeNow(int handle, void* buffer, size_t count);
