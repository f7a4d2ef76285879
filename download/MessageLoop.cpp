// DIMSE message reception on an accepted association (PS3.8 9.3.5, PS3.7 9.3.1): P-DATA-TF
// PDUs are read once, byte by byte as they arrive, into the command and the data set of one
// message; each C-STORE request is filed and answered.
#include <algorithm>
#include <charconv>
#include <mutex>
#include <new>

#include "dicom/Deflate.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/CStoreSCP.h"
#include "download/StoreOverWeb.h"
#include "platform/ByteOrder.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/Tls.h"

namespace {

constexpr size_t kReadSize = 16384;
// A PDV of a data set is read whole when it can be (PDVs are below the 64 KiB of the largest
// PDU announced).
constexpr size_t kDataSetReadSize = 65536;
// A command set holds a handful of short elements; this is far beyond any real one.
constexpr uint64_t kMaxCommandSize = 65536;
constexpr uint8_t kPDataTf = 0x04;
constexpr uint8_t kReleaseRq = 0x05;
constexpr uint8_t kAbort = 0x07;
constexpr uint8_t kPdvCommand = 0x01;
constexpr uint16_t kCStoreRq = 0x0001;
constexpr uint16_t kCEchoRq = 0x0030;
constexpr uint8_t kPdvLast = 0x02;

// The 2-byte value of a command element, when it has one.
bool CommandWord(const MCNetFieldArray& command, uint16_t element, uint16_t& value) {
  const MCNetField* field = command.FindField(0x0000, element);
  if (!field || field->m_Value.size() != 2) return false;
  value = LoadLE16(field->m_Value.data());
  return true;
}

// How many bytes the next read may take: no more than what is left of the current PDU, so
// that nothing after an A-ABORT or an A-RELEASE-RQ leaves the connection. The download thread
// reads the server's next "next" there, which may follow at once.
size_t ReadSizeWithinPdu(const MCStoreOverWeb::PDataReader& r) {
  uint64_t left = 0;
  if (r.phase == MCStoreOverWeb::PDataReader::Phase::PduHeader) {
    // An A-RELEASE-RQ or A-ABORT is 10 bytes; so are the header of a P-DATA-TF PDU and the
    // start of its first PDV.
    left = 10 - r.headerFill;
  } else {
    // The bytes of a PDV header collected so far are not yet counted off the PDU; a PDU too
    // short for the header is refused once the header is whole.
    left = r.pduRemaining > r.headerFill ? r.pduRemaining - r.headerFill : 6 - r.headerFill;
  }
  return static_cast<size_t>(std::min<uint64_t>(left, kReadSize));
}

// The setting that caps a message, as a refusal names it.
std::string MessageCapText(uint64_t maxMessageSize) {
  return "the Maximum Message Size (" + std::to_string(maxMessageSize) + " bytes)";
}

}  // namespace

uint64_t MaxMessageSizeFromSettings() {
  const std::optional<std::wstring> text = ReadSettingString(L"Settings", L"Maximum Message Size");
  if (!text) return kDefaultMaxMessageSize;
  const std::string digits = Utf8FromWide(TrimWhite(*text));
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return kDefaultMaxMessageSize;
  return value;
}

void MCStoreOverWeb::StartMessageReading() {
  PDataReader& r = m_Reader;
  r.pdvIsCommand = r.pdvIsLast = false;
  r.messageStarted = r.commandDone = r.hasDataSet = false;
  r.dataSetDropped = DataSetDrop::None;
  r.command.clear();
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::ParsePData(const uint8_t* bytes, uint64_t count, MCNetFieldArray& command,
                                                     uint64_t& consumed) {
  PDataInput in{bytes, count};
  PDataStep step = PDataStep::NeedMore;
  while (step == PDataStep::NeedMore && in.position < in.count) {
    switch (m_Reader.phase) {
      case PDataReader::Phase::PduHeader: step = ReadPduHeader(in); break;
      case PDataReader::Phase::PdvHeader: step = ReadPdvHeader(in, command); break;
      case PDataReader::Phase::PdvValue: step = ReadPdvValue(in, command); break;
    }
  }
  // The next byte begins the next message.
  consumed = in.position;
  if (step == PDataStep::Complete) CompleteMessage();
  return step;
}

bool MCStoreOverWeb::CollectHeader(PDataInput& in, size_t size) {
  PDataReader& r = m_Reader;
  const uint64_t take = std::min<uint64_t>(size - r.headerFill, in.count - in.position);
  std::copy(in.bytes + in.position, in.bytes + in.position + take, r.header + r.headerFill);
  r.headerFill += static_cast<size_t>(take);
  in.position += take;
  return r.headerFill == size;
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::ReadPduHeader(PDataInput& in) {
  PDataReader& r = m_Reader;
  // A-RELEASE-RQ and A-ABORT are taken whole (10 bytes); their contents do not matter.
  const uint8_t type = r.headerFill > 0 ? r.header[0] : in.bytes[in.position];
  const bool control = type == kReleaseRq || type == kAbort;
  if (!CollectHeader(in, control ? 10 : 6)) return PDataStep::NeedMore;
  r.headerFill = 0;
  if (type == kAbort) {
    // Also between the PDUs of a message: the association ends at once.
    m_AssociationState = AssociationState::Aborted;
    return PDataStep::Complete;
  }
  if (type == kReleaseRq) {
    if (r.messageStarted) return PDataStep::Unusable;
    m_AssociationState = AssociationState::ReleaseRequested;
    return PDataStep::Complete;
  }
  if (type != kPDataTf) return PDataStep::Unusable;
  r.pduRemaining = LoadBE32(r.header + 2);
  if (r.pduRemaining < 6) return PDataStep::Unusable;  // room for one PDV header at least
  r.phase = PDataReader::Phase::PdvHeader;
  return PDataStep::NeedMore;
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::ReadPdvHeader(PDataInput& in, MCNetFieldArray& command) {
  PDataReader& r = m_Reader;
  if (!CollectHeader(in, 6)) return PDataStep::NeedMore;
  r.headerFill = 0;
  const uint64_t itemLength = LoadBE32(r.header);
  // The PDV, its 4-byte length included, must lie inside its PDU.
  if (itemLength < 2 || itemLength + 4 > r.pduRemaining) return PDataStep::Unusable;
  r.pduRemaining -= 6;
  r.pdvRemaining = itemLength - 2;
  r.pdvIsCommand = (r.header[5] & kPdvCommand) != 0;
  r.pdvIsLast = (r.header[5] & kPdvLast) != 0;
  if (!r.messageStarted) {
    r.messageStarted = true;
    m_PresentationContextId = r.header[4];
    m_CommandField = 0;
  }
  // The command comes first and whole; a data set only when the command announced one.
  if (r.pdvIsCommand ? r.commandDone : (!r.commandDone || !r.hasDataSet)) return PDataStep::Unusable;
  r.phase = PDataReader::Phase::PdvValue;
  // A PDV without value bytes is over already.
  return r.pdvRemaining == 0 ? PdvValueRead(0, command) : PDataStep::NeedMore;
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::ReadPdvValue(PDataInput& in, MCNetFieldArray& command) {
  PDataReader& r = m_Reader;
  const uint64_t take = std::min(r.pdvRemaining, in.count - in.position);
  const uint8_t* from = in.bytes + in.position;
  if (r.pdvIsCommand) {
    if (r.command.size() + take > kMaxCommandSize) return PDataStep::Unusable;
    r.command.insert(r.command.end(), from, from + take);
  } else if (r.dataSetDropped == DataSetDrop::None && !m_DataSet->Append(from, static_cast<size_t>(take))) {
    DropDataSet(take);
  }
  in.position += take;
  return PdvValueRead(take, command);
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::PdvValueRead(uint64_t count, MCNetFieldArray& command) {
  PDataReader& r = m_Reader;
  r.pdvRemaining -= count;
  r.pduRemaining -= count;
  return r.pdvRemaining != 0 ? PDataStep::NeedMore : FinishPdv(command);
}

void MCStoreOverWeb::CompleteMessage() {
  m_DataSetDropped = m_Reader.dataSetDropped;
  StartMessageReading();
}

void MCStoreOverWeb::DropDataSet(uint64_t more) {
  m_Reader.dataSetDropped =
      m_DataSet->Size() + more > m_MaxMessageSize ? DataSetDrop::TooLarge : DataSetDrop::OutOfMemory;
  m_DataSet->Clear();
}

bool MCStoreOverWeb::ReadingDataSetValue() const {
  const PDataReader& r = m_Reader;
  return r.phase == PDataReader::Phase::PdvValue && !r.pdvIsCommand && r.dataSetDropped == DataSetDrop::None && r.pdvRemaining > 0;
}

MCStoreOverWeb::PDataStep MCStoreOverWeb::FinishPdv(MCNetFieldArray& command) {
  PDataReader& r = m_Reader;
  r.phase = r.pduRemaining == 0 ? PDataReader::Phase::PduHeader : PDataReader::Phase::PdvHeader;
  if (!r.pdvIsLast) return PDataStep::NeedMore;
  if (!r.pdvIsCommand) return PDataStep::Complete;
  r.commandDone = true;
  if (!command.Parse(r.command.data(), r.command.size())) return PDataStep::Unusable;
  uint16_t value = 0;
  if (CommandWord(command, 0x0100, value)) m_CommandField = value;
  r.hasDataSet = CommandWord(command, 0x0800, value) && value != 0x0101;
  m_AssociationState = m_CommandField == kCStoreRq ? AssociationState::Storing : AssociationState::OtherCommand;
  return r.hasDataSet ? PDataStep::NeedMore : PDataStep::Complete;
}

void MCStoreOverWeb::UpdateMessageTransferSyntax() {
  m_TransferSyntax = L"1.2.840.10008.1.2";
  for (const MCNetPresentationContext& context : m_AssociationData.m_PresentationContexts) {
    if (context.m_Id != m_PresentationContextId) continue;
    if (!context.m_TransferSyntaxes.empty() && !context.m_TransferSyntaxes[0].empty())
      m_TransferSyntax = context.m_TransferSyntaxes[0];
    return;
  }
}

bool MCStoreOverWeb::WaitForMoreOfTheMessage(uint64_t lastDataMs) {
  const bool partial = m_Reader.messageStarted || m_Reader.headerFill > 0 ||
                       m_Reader.phase != PDataReader::Phase::PduHeader;
  return !partial || WaitWithinSilence(lastDataMs, m_MessageSilenceMs);
}

bool MCStoreOverWeb::ReceiveMessage(MCNetFieldArray& command) {
  command.Clear();
  m_DataSet->Clear();
  // Takes received bytes into the message; those after the end of a whole message are kept
  // for the next.
  auto parse = [&](const uint8_t* bytes, uint64_t count) {
    uint64_t consumed = 0;
    const PDataStep step = ParsePData(bytes, count, command, consumed);
    UpdateMessageTransferSyntax();
    if (step == PDataStep::Complete) m_Leftover.assign(bytes + consumed, bytes + count);
    return step;
  };
  if (!m_Leftover.empty()) {
    std::vector<uint8_t> pending;
    pending.swap(m_Leftover);
    const PDataStep step = parse(pending.data(), pending.size());
    if (step != PDataStep::NeedMore) return step == PDataStep::Complete;
  }
  std::vector<uint8_t> chunk(kReadSize);
  uint64_t lastData = SteadyNowMs();
  for (;;) {
    // The value bytes of the data set are read where they stay, a PDV at most at a time, so
    // that nothing of the next PDU is read with them.
    if (ReadingDataSetValue()) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(m_Reader.pdvRemaining, kDataSetReadSize));
      if (uint8_t* room = m_DataSet->MakeRoom(want)) {
        const long n = ReceiveMessageBytes(room, want, lastData);
        if (n <= 0) return false;
        lastData = SteadyNowMs();
        m_DataSet->Grew(static_cast<size_t>(n));
        const PDataStep step = PdvValueRead(static_cast<uint64_t>(n), command);
        if (step == PDataStep::Unusable) return false;
        if (step == PDataStep::Complete) {
          CompleteMessage();
          UpdateMessageTransferSyntax();
          return true;
        }
        continue;
      }
      DropDataSet(want);
    }
    // No bytes means the end of the stream (or a closed socket): nothing more will come.
    const long n = ReceiveMessageBytes(chunk.data(), ReadSizeWithinPdu(m_Reader), lastData);
    if (n <= 0) return false;
    lastData = SteadyNowMs();
    const PDataStep step = parse(chunk.data(), static_cast<uint64_t>(n));
    if (step != PDataStep::NeedMore) return step == PDataStep::Complete;
  }
}

long MCStoreOverWeb::ReceiveMessageBytes(void* buffer, size_t count, uint64_t lastDataMs) {
  // Most reads find their bytes there already: only an empty socket is waited for.
  if (IsValidSocket(m_Socket) && !*m_pSsl) {
    const long n = ReceiveSomeNow(m_Socket, buffer, count);
    if (n == -1) CloseSocket();
    if (n != kNothingYet) return n;
  }
  if (!WaitForMoreOfTheMessage(lastDataMs)) return 0;
  return ReceiveData(buffer, count);
}

bool MCStoreOverWeb::HandleCStore(std::unique_ptr<MCNetFieldArray> command) {
  uint16_t status = kStatusSuccess;
  std::string refusal;  // why the request is refused, for ReportRefusedStore
  if (m_DataSetDropped != DataSetDrop::None) {
    status = kStatusOutOfResources;
    refusal = m_DataSetDropped == DataSetDrop::TooLarge
                  ? "its data set is larger than " + MessageCapText(m_MaxMessageSize)
                  : "the memory for its data set ran out";
  } else {
    try {
      const bool any = m_DataSet->Size() > 0;
      const uint8_t* bytes = any ? m_DataSet->Data() : nullptr;
      uint64_t size = any ? m_DataSet->Size() : 0;
      std::wstring syntax = m_TransferSyntax;
      // A deflated data set is filed inflated, as the explicit VR little endian data set it is
      // (PS3.5 A.5); it may not grow beyond what a message may carry.
      HeapBytes inflated;
      uint64_t inflatedSize = 0;
      const InflateResult inflate = any && IsDeflatedTransferSyntax(syntax)
                                        ? InflateDataSet(bytes, size, m_MaxMessageSize, inflated, inflatedSize)
                                        : InflateResult::Inflated;
      if (inflated) {
        bytes = inflated.get();
        size = inflatedSize;
        syntax = kExplicitLittleEndianSyntax;
      }
      // A Part 10 stream of a deflated data set is held to the same cap. Native frames stay
      // where they arrived.
      auto file = std::make_unique<CDicomFile>(inflate == InflateResult::Inflated ? bytes : nullptr, size,
                                               m_MaxMessageSize, m_DataSet.get());
      inflated.reset();
      if (inflate == InflateResult::TooLarge) {
        status = kStatusOutOfResources;
        refusal = "its deflated data set inflates to more than " + MessageCapText(m_MaxMessageSize);
      } else if (file->m_Tags.empty()) {
        // Not DICOM, or no data set at all: nothing to file, and the sender must not be told
        // it was stored.
        status = file->m_ReadFailure == ReadFailure::OutOfMemory ? kStatusOutOfResources : kStatusCannotUnderstand;
        if (!any) {
          refusal = "it carries no data set";
        } else if (inflate == InflateResult::Broken) {
          refusal = "its deflated data set does not inflate";
        } else {
          refusal = std::string("its data set cannot be read: ") + ReadFailureText(file->m_ReadFailure) + " (byte " +
                    std::to_string(file->m_ReadFailurePosition) + ")";
        }
      } else {
        std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
        file->CreateFileMetaInformation(syntax);
        g_DicomDir.AddFile(std::move(file));
      }
    } catch (const std::bad_alloc&) {
      status = kStatusOutOfResources;
      refusal = "the memory for its data set ran out";
    }
  }
  if (status != kStatusSuccess) ReportRefusedStore(*command, status, refusal);
  m_DataSet->Clear();
  MCNetFieldArray response;
  const std::unique_ptr<MCNetData> pdu =
      MCNetCStoreSCP().BuildResponse(*command, m_PresentationContextId, response, status);
  command.reset();
  if (!pdu) return false;
  return SendData(pdu->Data(), pdu->Length()) == pdu->Length();
}

bool MCStoreOverWeb::HandleCEcho(const MCNetFieldArray& command) {
  MCNetFieldArray response;
  const std::unique_ptr<MCNetData> pdu = MCNetCStoreSCP().BuildResponse(command, m_PresentationContextId, response);
  return pdu && SendData(pdu->Data(), pdu->Length()) == pdu->Length();
}

void MCStoreOverWeb::PrepareDataSetMemory() {
  if (!m_DataSet) m_DataSet = std::make_unique<ArrivalBuffer>(m_MaxMessageSize);
  m_DataSet->Prepare();
}

void MCStoreOverWeb::RunMessageLoop() {
  m_Reader = PDataReader();
  m_Leftover.clear();
  m_DataSetDropped = DataSetDrop::None;
  if (!m_DataSet) m_DataSet = std::make_unique<ArrivalBuffer>(m_MaxMessageSize);
  RunMessages();
  m_DataSet->Clear();
}

void MCStoreOverWeb::RunMessages() {
  static const uint8_t kReleaseRp[10] = {0x06, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  // Source 0: the service user aborts (PS3.8 9.3.8); the reason is then not significant.
  static const uint8_t kAbortRq[10] = {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  for (;;) {
    auto command = std::make_unique<MCNetFieldArray>();
    if (!ReceiveMessage(*command)) return;
    switch (m_AssociationState) {
      case AssociationState::ReleaseRequested:
        if (IsValidSocket(m_Socket)) SendData(kReleaseRp, sizeof kReleaseRp);
        return;
      case AssociationState::Storing:
        if (!HandleCStore(std::move(command))) return;
        break;
      case AssociationState::OtherCommand:
        // A sender may verify the association before it stores (PS3.4 A.4). A command this
        // side does not serve is aborted rather than left unanswered, so that the sender
        // knows at once.
        if (m_CommandField == kCEchoRq) {
          if (!HandleCEcho(*command)) return;
          break;
        }
        if (IsValidSocket(m_Socket)) SendData(kAbortRq, sizeof kAbortRq);
        return;
      case AssociationState::Aborted:  // no answer
        return;
    }
  }
}
