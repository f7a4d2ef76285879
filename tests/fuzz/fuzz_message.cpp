// P-DATA-TF bytes from the network, through the message loop of an accepted association: the
// reading of the messages, the filing of each C-STORE request's object (inflated when its
// context was accepted with the deflated syntax) and the answers that go back. The PDVs'
// context IDs choose the negotiated transfer syntax of each message, the first byte of the
// input the data-set cap.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "dicom/DicomDir.h"
#include "download/CStoreSCP.h"
#include "download/StoreOverWeb.h"
#include "platform/ByteOrder.h"
#include "platform/Socket.h"

namespace {

// The contexts of the association and the transfer syntax each was accepted with; any other
// context ID is unknown (implicit VR little endian then, as for the empty text).
const struct {
  uint8_t id;
  const wchar_t* syntax;
} kContexts[] = {
    {1, L"1.2.840.10008.1.2"},       {3, L"1.2.840.10008.1.2.1"}, {5, L"1.2.840.10008.1.2.2"},
    {7, L"1.2.840.10008.1.2.1.99"}, {9, L""},
};

// The data-set cap (the setting "Maximum Message Size") by the first byte's lowest bit: small,
// so that data sets cross it as they arrive, or above the 64 KiB an inflated data set starts
// with, so that its buffer grows on the way to the cap.
constexpr uint64_t kMaxMessageSizes[2] = {16 << 10, 256 << 10};

// Takes what the receiver answers while it runs, so that the receiver never waits for room to
// write: one thread for the whole run, since making a thread costs more than most inputs.
class AnswerReader {
 public:
  // Reads `peer` until the end of the stream.
  void Start(int peer) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Peer = peer;
    m_Answers.clear();
    m_Done = false;
    m_Changed.notify_all();
  }
  // What was read, once the stream has ended.
  std::vector<uint8_t> Finish() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Done; });
    m_Peer = -1;
    return std::move(m_Answers);
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Changed.wait(lock, [this] { return m_Peer != -1 && !m_Done; });
      const int peer = m_Peer;
      lock.unlock();
      std::vector<uint8_t> answers;
      uint8_t buffer[4096];
      for (long n; (n = ReceiveSome(peer, buffer, sizeof buffer)) > 0;) answers.insert(answers.end(), buffer, buffer + n);
      lock.lock();
      m_Answers = std::move(answers);
      m_Done = true;
      m_Changed.notify_all();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int m_Peer = -1;
  bool m_Done = false;
  std::vector<uint8_t> m_Answers;
  std::thread m_Thread{[this] { Run(); }};
};

// Never destroyed: its thread waits for the next input until the process ends.
AnswerReader& Answers() {
  static AnswerReader* reader = new AnswerReader;
  return *reader;
}

size_t FiledObjects() {
  size_t count = 0;
  for (const auto& patient : g_DicomDir.m_Patients)
    for (const auto& study : patient->m_Studies)
      for (const auto& series : study->m_Series) count += series->m_Files.size();
  return count;
}

// The 2-byte value of a command element, or -1.
int CommandWord(const MCNetFieldArray& command, uint16_t element) {
  const MCNetField* field = command.FindField(0x0000, element);
  return field && field->m_Value.size() == 2 ? LoadLE16(field->m_Value.data()) : -1;
}

// What the receiver answered: whole PDUs only, each P-DATA-TF one command of a C-STORE or
// C-ECHO response with a status this side sends, an A-RELEASE-RP or A-ABORT only at the end.
// False when the answers break that; `stored` counts the C-STORE responses of success.
bool CheckAnswers(const std::vector<uint8_t>& bytes, size_t& stored) {
  stored = 0;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 6) return false;
    const uint8_t type = bytes[at];
    const uint64_t length = LoadBE32(bytes.data() + at + 2);
    if (length > bytes.size() - at - 6) return false;
    const uint8_t* body = bytes.data() + at + 6;
    at += 6 + length;
    if (type == 0x06 || type == 0x07) {
      if (length != 4 || at != bytes.size()) return false;
      continue;
    }
    // One PDV: its length, the context ID, the control byte (a whole command), the command.
    if (type != 0x04 || length < 6 || LoadBE32(body) != length - 4 || body[5] != 0x03) return false;
    MCNetFieldArray command;
    if (!command.Parse(body + 6, length - 6)) return false;
    const int field = CommandWord(command, 0x0100), status = CommandWord(command, 0x0900);
    if (CommandWord(command, 0x0800) != 0x0101) return false;
    if (field == 0x8030 && status == kStatusSuccess) continue;
    if (field != 0x8001) return false;
    if (status != kStatusSuccess && status != kStatusOutOfResources && status != kStatusCannotUnderstand) return false;
    if (status == kStatusSuccess) ++stored;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareProcessForSockets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_DicomDir.Clear();  // what the last input filed
  if (size < 1) return 0;
  const uint64_t maxMessageSize = kMaxMessageSizes[data[0] & 1];
  data += 1;
  size -= 1;
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 0;
  const int peer = sockets[1];
  // Every byte waits in the socket before the loop reads, so that each run reads alike; then
  // the sender has nothing more to say. An input the socket cannot hold at once is left out.
  if (send(peer, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size) ||
      shutdown(peer, SHUT_WR) != 0) {
    close(sockets[0]);
    close(peer);
    return 0;
  }
  Answers().Start(peer);
  SSL* ssl = nullptr;
  int socket = sockets[0];
  {
    MCStoreOverWeb receiver(socket, &ssl, &socket);
    receiver.m_MaxMessageSize = maxMessageSize;
    for (const auto& accepted : kContexts) {
      MCNetPresentationContext context;
      context.m_Id = accepted.id;
      context.m_AbstractSyntax = L"1.2.840.10008.5.1.4.1.1.4";
      context.m_TransferSyntaxes = {accepted.syntax};
      receiver.m_AssociationData.m_PresentationContexts.push_back(context);
    }
    receiver.RunMessageLoop();
  }  // which closes the socket: the reader sees the end
  const std::vector<uint8_t> answers = Answers().Finish();
  close(peer);
  // Every object filed was answered with success, and only those.
  size_t stored = 0;
  if (!CheckAnswers(answers, stored) || stored != FiledObjects()) __builtin_trap();
  return 0;
}
