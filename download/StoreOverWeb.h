#pragma once
// The receiver of the download connection: the store-over-web Storage SCP.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/Association.h"
#include "download/NetUtilities.h"

typedef struct ssl_st SSL;

class MCStoreOverWeb : public MCService {
 public:
  // `socket` is a copy of *socketSlot; `sslSlot` is looked at by every read and write, and a
  // close sets both copies of the socket to -1.
  MCStoreOverWeb(int socket, SSL** sslSlot, int* socketSlot);
  ~MCStoreOverWeb() override;
  MCStoreOverWeb(const MCStoreOverWeb&) = delete;
  MCStoreOverWeb& operator=(const MCStoreOverWeb&) = delete;

  // Sends all bytes: the count sent, which is `count` on success, or 0 after a failure, in
  // which case the socket has been closed. Without TLS it stops with the count so far when
  // the socket is closed.
  size_t SendData(const void* bytes, size_t count);
  size_t SendData(const std::string& bytes) { return SendData(bytes.data(), bytes.size()); }

  // The read primitive: at most `count` bytes. Returns the bytes read; 0 at the end of the
  // stream or when the socket is closed (no call then); -1 after an error or a time-out,
  // which has closed the socket.
  long ReceiveData(void* buffer, size_t count);

  // When the socket is valid: shuts it down, closes it and sets both copies to -1, all
  // under g_StateMutex.
  void CloseSocket();

  // From the user-interface thread, under g_StateMutex: wakes a blocked read or write. The
  // download thread alone closes the socket afterwards.
  void ShutdownConnection();

  // The receive and send time-outs of the connection.
  void SetTimeouts(int milliseconds);

  // One association on the connection, after "ok" went out: the A-ASSOCIATE-RQ (or "break",
  // answered with "ok"), the A-ASSOCIATE-AC, then the message loop. Returns when the
  // association has ended in any way; the connection stays open unless an error closed it.
  // The server's address is not used.
  void RunAssociation(const std::string& serverAddress);
  // Reads until the bytes are a whole usable A-ASSOCIATE-RQ (true: the association data is
  // filled and `header` holds its first 74 bytes) or can no longer become one (false).
  bool ReceiveAssociateRequest(MCNetAAssociate& parameters, uint8_t header[kAssociateHeaderSize]);
  // The start values of the message state, at the start of every association.
  void ResetMessageState();
  // The DIMSE message loop after the A-ASSOCIATE-AC; returns when the association has ended.
  void RunMessageLoop();

  SSL** m_pSsl;
  int* m_pSocket;
  // A TLS read or write failed so that no close_notify may follow.
  bool m_TlsFatal = false;

  // Message state: 6 while C-STORE requests are expected, 2 after an A-RELEASE-RQ, 1 after an
  // A-ABORT, 0 after any other command.
  int32_t m_AssociationState = 6;
  MCNetAssociationData m_AssociationData;
  uint8_t m_PresentationContextId = 0;
  std::wstring m_TransferSyntax = L"1.2.840.10008.1.2.1";
  bool m_Incomplete = false;
  uint16_t m_CommandField = 0;
};
