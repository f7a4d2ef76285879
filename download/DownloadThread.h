#pragma once
// The download thread: one TCP or TLS connection to the server of the launch URL, the request
// line, and the "next"/"ok" handshake before each association.
#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_st SSL;
class MCStoreOverWeb;

// Guards g_DownloadRunning, g_Connected, g_StoreOverWeb and every close or shutdown of the
// download socket. Recursive, because the receiver's destructor closes the socket while the
// thread's teardown holds it.
extern std::recursive_mutex g_StateMutex;
// True from just before the thread starts until its last step.
extern bool g_DownloadRunning;
// True from the TCP connect until the download ends or the TLS handshake fails.
extern bool g_Connected;
// The connection's socket, -1 when closed. Written by the download thread under g_StateMutex.
extern int g_Socket;
// The TLS session while one exists; made, used and freed by the download thread only.
extern SSL* g_Ssl;
// The receiver of the running connection, from the request line to the thread's teardown.
extern MCStoreOverWeb* g_StoreOverWeb;

// Called by the thread as its very last act, after g_DownloadRunning is false, so that the
// objects that arrived last reach the series list. Null until the series list is wired in.
extern void (*g_UpdateSeriesListHook)();

// Looks the server's host name up (ResolveIPv4 unless a test puts a stand-in here). It runs
// on a thread of its own, which the download thread stops waiting for when a stop is
// requested: a resolver that does not answer must not hold the program's exit.
extern bool (*g_HostLookup)(const std::string& host, uint32_t& address);

// The thread procedure: 0, or -1 after a TLS failure. Reads g_LaunchUrl (the request line),
// g_ServerHost, g_ServerPort and g_UseTls.
int DownloadThreadProc();

// Sets g_DownloadRunning under g_StateMutex, then starts the thread. Call once, after
// ParseLaunchUrl succeeded. False when the thread could not start (g_DownloadRunning is
// false again then).
bool StartDownloadThread();
// Wakes the thread so that it ends soon: the socket is shut down under g_StateMutex (a
// blocked read or connect returns). Does not wait.
void RequestDownloadStop();
// RequestDownloadStop, then waits until the thread has ended and joins it.
void StopDownload();
// g_DownloadRunning and g_Connected, each read under g_StateMutex.
bool IsDownloadRunning();
bool IsDownloadConnected();
