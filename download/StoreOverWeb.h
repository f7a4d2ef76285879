#pragma once
// The receiver of the download connection: the store-over-web Storage SCP.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/Association.h"
#include "download/NetUtilities.h"
#include "platform/Memory.h"

typedef struct ssl_st SSL;

// The default of the setting "Maximum Message Size": 2 GiB.
constexpr uint64_t kDefaultMaxMessageSize = uint64_t{2} << 30;
// The setting "Maximum Message Size" of the section "Settings" (bytes, decimal), or the
// default when it is absent or not a positive number.
uint64_t MaxMessageSizeFromSettings();

// Milliseconds of a monotonic clock, for the silence rules of the connection.
uint64_t SteadyNowMs();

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
  // Waits for the server's "next" and its zero byte, however TCP splits them: true once they
  // are there (or the four letters alone, with nothing after them yet), false when the
  // server sends anything else, closes, or stays silent past the time-outs.
  bool ReceiveNext();
  // Reads until the bytes are a whole usable A-ASSOCIATE-RQ (true: the association data is
  // filled and `header` holds its first 74 bytes) or can no longer become one (false).
  bool ReceiveAssociateRequest(MCNetAAssociate& parameters, uint8_t header[kAssociateHeaderSize]);
  // The start values of the message state, at the start of every association.
  void ResetMessageState();
  // The DIMSE message loop after the A-ASSOCIATE-AC; returns when the association has ended.
  void RunMessageLoop();
  // Makes the memory for the next data sets ready (m_DataSet), so that a wait for the peer
  // pays for it rather than the first message.
  void PrepareDataSetMemory();

  // Reads until one whole message is there (true) or the connection failed, the silence
  // after a partial message lasted m_MessageSilenceMs, or the bytes cannot be a message
  // (false). Sets the association state, the context ID, the Command Field and the
  // message's transfer syntax; its data set is in m_DataSet.
  bool ReceiveMessage(MCNetFieldArray& command);
  // What the bytes taken so far make of the message being read.
  enum class PDataStep {
    NeedMore,  // it is not whole yet
    Complete,  // it is whole
    Unusable,  // the bytes cannot be a message
  };
  // Takes the next received bytes into the message being read. When they complete it,
  // `consumed` tells how many of them belong to it (the rest begin the next message, which the
  // next call reads).
  PDataStep ParsePData(const uint8_t* bytes, uint64_t count, MCNetFieldArray& command, uint64_t& consumed);
  // Files the received object of m_DataSet and sends the C-STORE response; true only when
  // every byte of the response was sent. Takes the command.
  bool HandleCStore(std::unique_ptr<MCNetFieldArray> command);
  // Answers a C-ECHO request (verification) with success; true when every byte went out.
  bool HandleCEcho(const MCNetFieldArray& command);

  SSL** m_pSsl;
  int* m_pSocket;
  // A TLS read or write failed so that no close_notify may follow.
  bool m_TlsFatal = false;

  // Where the association stands after the last message: C-STORE requests expected, an
  // A-RELEASE-RQ or A-ABORT received, or any other command received (a C-ECHO is answered,
  // anything else aborted). The values are kept at 6, 1, 2 and 0.
  enum class AssociationState : int32_t { OtherCommand = 0, Aborted = 1, ReleaseRequested = 2, Storing = 6 };
  AssociationState m_AssociationState = AssociationState::Storing;
  MCNetAssociationData m_AssociationData;
  uint8_t m_PresentationContextId = 0;
  std::wstring m_TransferSyntax = L"1.2.840.10008.1.2.1";
  uint16_t m_CommandField = 0;

  // The largest data set one message may carry (the setting "Maximum Message Size", bytes);
  // the bytes of a larger one are read and dropped, and the request is refused.
  uint64_t m_MaxMessageSize = kDefaultMaxMessageSize;
  // How long the rest of a partly received message, or of a partly received A-ASSOCIATE-RQ,
  // may keep the connection silent before the association ends.
  int m_MessageSilenceMs = 60000;
  // The receive and send time-outs from the start of the first association on, also for the
  // wait for each later "next".
  int m_AssociationTimeoutMs = 300000;
  // The time-out SetTimeouts set last (0: none set): the rest of a partial "next" or
  // A-ASSOCIATE-RQ waits no longer than it either, so that the first "next" keeps its 5 seconds.
  int m_TimeoutMs = 0;
  // "next" came as its four letters alone: a zero byte before the request is its late end.
  bool m_NextLacksItsZero = false;

  // Why the bytes of a data set were dropped.
  enum class DataSetDrop { None, TooLarge, OutOfMemory };

  // Where the reading of P-DATA-TF PDUs stands (PS3.8 9.3.5). The PDU state lasts the whole
  // association (a PDU may end one message and begin the next); the rest is per message.
  struct PDataReader {
    enum class Phase { PduHeader, PdvHeader, PdvValue };
    Phase phase = Phase::PduHeader;
    uint8_t header[10] = {};
    size_t headerFill = 0;
    uint64_t pduRemaining = 0;  // bytes of the current P-DATA-TF PDU not yet read
    uint64_t pdvRemaining = 0;  // value bytes of the current PDV not yet read
    bool pdvIsCommand = false;
    bool pdvIsLast = false;
    bool messageStarted = false;  // a PDV of this message has been seen
    bool commandDone = false;
    bool hasDataSet = false;
    // The data set was too large for m_MaxMessageSize or for the memory: its bytes are
    // dropped.
    DataSetDrop dataSetDropped = DataSetDrop::None;
    std::vector<uint8_t> command;
  };
  PDataReader m_Reader;
  // The data set of the last complete message was dropped: its request is refused.
  DataSetDrop m_DataSetDropped = DataSetDrop::None;
  // Bytes of the last read beyond the message they completed.
  std::vector<uint8_t> m_Leftover;
  // The data set of the message being read, made with the first association of the
  // connection (holding m_MaxMessageSize as it was then): its bytes are received where they
  // stay, and the object filed from them keeps its native frames there.
  std::unique_ptr<ArrivalBuffer> m_DataSet;

 private:
  // Forgets what the message read so far held (not the place in the current PDU).
  void StartMessageReading();
  // Receives and answers messages until the association ends.
  void RunMessages();
  // The bytes of one ParsePData call and how far it has taken them.
  struct PDataInput {
    const uint8_t* bytes;
    uint64_t count;
    uint64_t position = 0;
  };
  // One phase each of the P-DATA-TF reading, from a byte of the input on. They take what they
  // can; NeedMore lets the next phase (or the next bytes) go on.
  PDataStep ReadPduHeader(PDataInput& in);
  PDataStep ReadPdvHeader(PDataInput& in, MCNetFieldArray& command);
  PDataStep ReadPdvValue(PDataInput& in, MCNetFieldArray& command);
  // Copies header bytes until `size` are there; false while more are needed.
  bool CollectHeader(PDataInput& in, size_t size);
  // `count` value bytes of the current PDV were read; after its last, FinishPdv.
  PDataStep PdvValueRead(uint64_t count, MCNetFieldArray& command);
  // After the last value byte of a PDV: a complete command is parsed (Unusable when it does
  // not parse); Complete when the message is whole.
  PDataStep FinishPdv(MCNetFieldArray& command);
  // The message is whole: its state is kept, and the reading starts on the next.
  void CompleteMessage();
  // The data set, with `more` bytes still to come, is too large for m_MaxMessageSize or for
  // the memory: the rest of its bytes are read and dropped, and why is kept.
  void DropDataSet(uint64_t more);
  // The next bytes are value bytes of a data set PDV that is being kept.
  bool ReadingDataSetValue() const;
  bool WaitForMoreOfTheMessage(uint64_t lastDataMs);
  // Reads up to `count` bytes of the message: at once when some are there, else after
  // WaitForMoreOfTheMessage. As ReceiveData, and 0 when the silence rule ends the wait.
  long ReceiveMessageBytes(void* buffer, size_t count, uint64_t lastDataMs);
  // After part of a PDU, word or request: waits until more bytes can be read (true) or
  // `silenceMs` have passed since the last data (false). A closed socket or bytes TLS holds
  // already return true at once.
  bool WaitWithinSilence(uint64_t lastDataMs, int silenceMs);
  // Appends the next bytes that arrive to `bytes`, which holds at most `limit` in all: the
  // first read waits as the socket's time-outs say, a later one within the silence rule of
  // WaitWithinSilence, held to the socket's time-out as well. False when nothing came, the
  // limit was reached or memory ran out.
  bool ReceiveMoreBytes(std::vector<uint8_t>& bytes, size_t limit, uint64_t& lastDataMs);
  // Bytes can be read at once (TLS holds some, or the socket has some or its end).
  bool BytesWaiting();
  void UpdateMessageTransferSyntax();
};
