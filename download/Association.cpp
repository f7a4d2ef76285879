#include "download/Association.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "dicom/Uid.h"
#include "download/StoreOverWeb.h"
#include "platform/ByteOrder.h"
#include "platform/Settings.h"
#include "platform/Text.h"

const char* const kDefaultAssociationUidRoot = "2.25.162521812628553540138584387482190833971";

namespace {

constexpr size_t kMaxUidLength = 64;
constexpr size_t kReadSize = 16384;
// The most one wait for "next" reads; what follows the word in the same read is dropped, as
// the server sends nothing more before it has "ok".
constexpr size_t kNextReadSize = 512;
constexpr std::string_view kNext{"next\0", 5};
constexpr std::string_view kBreak{"break"};

constexpr uint8_t kAssociateRq = 0x01;
constexpr uint8_t kAssociateAc = 0x02;
constexpr uint8_t kApplicationContextItem = 0x10;
constexpr uint8_t kPresentationContextRqItem = 0x20;
constexpr uint8_t kPresentationContextAcItem = 0x21;
constexpr uint8_t kAbstractSyntaxSubItem = 0x30;
constexpr uint8_t kTransferSyntaxSubItem = 0x40;
constexpr uint8_t kUserInformationItem = 0x50;
constexpr uint8_t kMaximumLengthSubItem = 0x51;
constexpr uint8_t kImplementationClassUidSubItem = 0x52;
constexpr uint8_t kAsynchronousOperationsSubItem = 0x53;
constexpr uint8_t kImplementationVersionSubItem = 0x55;

std::wstring WideBytes(const uint8_t* bytes, size_t count) {
  return WidenLatin1(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

// The items after the fixed header of a request whose PDU is wholly present: every part
// must fit in the PDU, and the parse stops at the first part it does not know.
class RequestItemParser {
 public:
  RequestItemParser(const uint8_t* bytes, size_t end) : m_Bytes(bytes), m_End(end) {}

  bool Parse(MCNetAssociationData& data, size_t& position) {
    m_Pos = kAssociateHeaderSize;
    const bool ok = ParseApplicationContext(data) && ParseOtherItems(data);
    position = m_Pos;
    return ok && m_Pos == m_End;
  }

 private:
  size_t Remaining() const { return m_End - m_Pos; }

  // A sub-item or item of type, reserved byte, 2-byte length and that many bytes, whose
  // bytes are a UID of at most 64 characters.
  bool ReadUidUnit(std::wstring& uid) {
    if (Remaining() < 4) return false;
    const size_t length = LoadBE16(m_Bytes + m_Pos + 2);
    if (length > Remaining() - 4 || length > kMaxUidLength) return false;
    uid = WideBytes(m_Bytes + m_Pos + 4, length);
    m_Pos += 4 + length;
    return true;
  }

  bool NextTypeIs(uint8_t type) const { return Remaining() >= 4 && m_Bytes[m_Pos] == type; }

  bool ParseApplicationContext(MCNetAssociationData& data) {
    return NextTypeIs(kApplicationContextItem) && ReadUidUnit(data.m_ApplicationContextName);
  }

  bool ParseOtherItems(MCNetAssociationData& data) {
    while (m_Pos < m_End) {
      const uint8_t type = m_Bytes[m_Pos];
      if (type == kPresentationContextRqItem) {
        if (!ParsePresentationContext(data)) return false;
      } else if (type == kUserInformationItem) {
        return ParseUserInformation(data);  // the last item
      } else {
        return false;
      }
    }
    return true;
  }

  // The context ID is byte 4; the sub-items start at byte 8, the item's own length is not
  // used: an abstract syntax, then every directly following transfer syntax.
  bool ParsePresentationContext(MCNetAssociationData& data) {
    if (Remaining() < 8) return false;
    MCNetPresentationContext context;
    context.m_Id = m_Bytes[m_Pos + 4];
    m_Pos += 8;
    if (NextTypeIs(kAbstractSyntaxSubItem)) {
      if (!ReadUidUnit(context.m_AbstractSyntax)) return false;
      while (NextTypeIs(kTransferSyntaxSubItem)) {
        std::wstring syntax;
        if (!ReadUidUnit(syntax)) return false;
        context.m_TransferSyntaxes.push_back(std::move(syntax));
      }
    }
    data.m_PresentationContexts.push_back(std::move(context));
    return true;
  }

  // The sub-items fill the item's length exactly. Maximum Length and Asynchronous Operations
  // are 8 bytes; every other sub-item, known or not, is skipped by its 2-byte length.
  bool ParseUserInformation(MCNetAssociationData& data) {
    if (Remaining() < 4) return false;
    const size_t length = LoadBE16(m_Bytes + m_Pos + 2);
    if (length > Remaining() - 4) return false;
    const size_t end = m_Pos + 4 + length;
    m_Pos += 4;
    while (m_Pos < end) {
      if (end - m_Pos < 4) return false;
      const uint8_t type = m_Bytes[m_Pos];
      if (type == kMaximumLengthSubItem || type == kAsynchronousOperationsSubItem) {
        if (end - m_Pos < 8) return false;
        if (type == kMaximumLengthSubItem) data.m_MaximumLength = LoadBE32(m_Bytes + m_Pos + 4);
        m_Pos += 8;
      } else {
        const size_t subLength = LoadBE16(m_Bytes + m_Pos + 2);
        if (subLength > end - m_Pos - 4) return false;
        m_Pos += 4 + subLength;
      }
    }
    return true;
  }

  const uint8_t* m_Bytes;
  size_t m_End;
  size_t m_Pos = 0;
};

bool IsOneOf(const std::wstring& uid, std::initializer_list<const wchar_t*> set) {
  for (const wchar_t* candidate : set)
    if (uid == candidate) return true;
  return false;
}

class PduWriter {
 public:
  void Byte(uint8_t b) { m_Out.push_back(b); }
  void Zeros(size_t n) { m_Out.insert(m_Out.end(), n, 0); }
  void BE16(uint16_t v) {
    Byte(static_cast<uint8_t>(v >> 8));
    Byte(static_cast<uint8_t>(v));
  }
  void BE32(uint32_t v) {
    BE16(static_cast<uint16_t>(v >> 16));
    BE16(static_cast<uint16_t>(v));
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_Out.insert(m_Out.end(), b, b + n);
  }
  // Type, reserved byte, 2-byte length, the text.
  void Unit(uint8_t type, const std::string& text) {
    Byte(type);
    Byte(0);
    BE16(static_cast<uint16_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  std::vector<uint8_t>& Out() { return m_Out; }

 private:
  std::vector<uint8_t> m_Out;
};

bool FitsUnit(const std::string& text, size_t extra = 0) { return text.size() + extra <= 0xFFFF; }

bool StartsWithWord(const std::vector<uint8_t>& bytes, std::string_view word) {
  return bytes.size() >= word.size() && std::memcmp(bytes.data(), word.data(), word.size()) == 0;
}

// The bytes are a beginning of the word that lacks its end: TCP may split a word anywhere.
bool IsStartOfWord(const std::vector<uint8_t>& bytes, std::string_view word) {
  return bytes.size() < word.size() && std::memcmp(bytes.data(), word.data(), bytes.size()) == 0;
}

}  // namespace

std::string AssociationImplementationClassUid() {
  const std::string suffix = ".5.0.3.5.4";
  const std::string root = NarrowLatin1(GetProfileString(L"Settings", L"Association UID Root", L""));
  if (!root.empty() && IsValidUid(root + suffix)) return root + suffix;
  return kDefaultAssociationUidRoot + suffix;
}

void MCNetAssociationData::Clear() {
  m_CallingAETitle.clear();
  m_CalledAETitle.clear();
  m_ProtocolVersion = 0;
  m_ApplicationContextName.clear();
  m_PresentationContexts.clear();
  m_MaximumLength = 0;
}

std::wstring ChooseTransferSyntax(const std::vector<std::wstring>& proposed) {
  const auto firstOf = [&](std::initializer_list<const wchar_t*> set) -> const std::wstring* {
    for (const std::wstring& uid : proposed)
      if (IsOneOf(uid, set)) return &uid;
    return nullptr;
  };
  if (const std::wstring* compressed =
          firstOf({L"1.2.840.10008.1.2.5", L"1.2.840.10008.1.2.4.50", L"1.2.840.10008.1.2.4.51",
                   L"1.2.840.10008.1.2.4.70", L"1.2.840.10008.1.2.4.90", L"1.2.840.10008.1.2.4.91"}))
    return *compressed;
  if (const std::wstring* native = firstOf({L"1.2.840.10008.1.2", L"1.2.840.10008.1.2.1", L"1.2.840.10008.1.2.2"}))
    return *native;
  for (const std::wstring& uid : proposed)
    if (!uid.empty()) return uid;
  return std::wstring();
}

bool MCNetAAssociate::ParseAssociateRequest(const uint8_t* bytes, size_t count, MCNetAssociationData& data,
                                            uint8_t header[kAssociateHeaderSize], size_t& position) {
  position = 0;
  if (count < kAssociateHeaderSize) {
    m_NeedMore = true;
    return false;
  }
  if (bytes[0] != kAssociateRq) {
    m_NeedMore = false;
    m_RequestSeen = false;
    return false;
  }
  m_RequestSeen = true;
  std::memcpy(header, bytes, kAssociateHeaderSize);
  data.m_CalledAETitle = TrimWhite(WideBytes(bytes + 10, 16));
  data.m_CallingAETitle = TrimWhite(WideBytes(bytes + 26, 16));
  data.m_ApplicationContextName.clear();
  const uint64_t total = static_cast<uint64_t>(LoadBE32(bytes + 2)) + 6;
  if (total > kMaxAssociateRequestSize) {
    m_NeedMore = false;
    return false;
  }
  if (count < total) {
    m_NeedMore = true;
    return false;
  }
  // The whole PDU is here: what does not parse now never will, and bytes beyond it make the
  // request unusable.
  m_NeedMore = false;
  const uint16_t version = LoadBE16(bytes + 6);
  if (count != total || (version & 1) == 0) return false;

  MCNetAssociationData parsed;
  parsed.m_CalledAETitle = data.m_CalledAETitle;
  parsed.m_CallingAETitle = data.m_CallingAETitle;
  parsed.m_ProtocolVersion = version;
  try {
    if (!RequestItemParser(bytes, count).Parse(parsed, position)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  data = std::move(parsed);
  return true;
}

std::unique_ptr<MCNetData> MCNetAAssociate::BuildAssociateAccept(const uint8_t header[kAssociateHeaderSize],
                                                                 MCNetAssociationData& data) const {
  if (!FitsUnit(m_ApplicationContextName) || m_ImplementationClassUid.size() > 255 ||
      m_ImplementationVersionName.size() > 255)
    return nullptr;
  try {
    std::vector<std::string> accepted;
    accepted.reserve(data.m_PresentationContexts.size());
    for (const MCNetPresentationContext& context : data.m_PresentationContexts) {
      accepted.push_back(Utf8FromWide(ChooseTransferSyntax(context.m_TransferSyntaxes)));
      if (!FitsUnit(accepted.back(), 8)) return nullptr;
    }
    PduWriter w;
    w.Byte(kAssociateAc);
    w.Byte(0);
    w.BE32(0);  // the PDU length, filled in below
    w.BE16(1);  // protocol version 1
    w.Zeros(2);
    w.Bytes(header + 10, kAssociateHeaderSize - 10);
    w.Unit(kApplicationContextItem, m_ApplicationContextName);
    for (size_t i = 0; i < accepted.size(); ++i) {
      w.Byte(kPresentationContextAcItem);
      w.Byte(0);
      w.BE16(static_cast<uint16_t>(accepted[i].size() + 8));
      w.Byte(data.m_PresentationContexts[i].m_Id);
      w.Byte(0);
      w.Byte(0);  // result: acceptance
      w.Byte(0);
      w.Unit(kTransferSyntaxSubItem, accepted[i]);
    }
    const size_t userInformation = 8 + (4 + m_ImplementationClassUid.size()) + (4 + m_ImplementationVersionName.size());
    w.Byte(kUserInformationItem);
    w.Byte(0);
    w.BE16(static_cast<uint16_t>(userInformation));
    w.Byte(kMaximumLengthSubItem);
    w.Byte(0);
    w.BE16(4);
    w.BE32(m_MaximumPduLength);
    w.Unit(kImplementationClassUidSubItem, m_ImplementationClassUid);
    w.Unit(kImplementationVersionSubItem, m_ImplementationVersionName);

    std::vector<uint8_t>& out = w.Out();
    if (out.size() - 6 > 0xFFFFFFFFu) return nullptr;
    StoreBE32(out.data() + 2, static_cast<uint32_t>(out.size() - 6));
    for (size_t i = 0; i < accepted.size(); ++i)
      data.m_PresentationContexts[i].m_TransferSyntaxes.assign(1, WideFromUtf8(accepted[i]));
    return std::make_unique<MCNetData>(std::move(out));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void MCStoreOverWeb::ResetMessageState() {
  m_AssociationState = AssociationState::Storing;
  m_PresentationContextId = 0;
  m_TransferSyntax = L"1.2.840.10008.1.2.1";
  m_CommandField = 0;
}

bool MCStoreOverWeb::ReceiveMoreBytes(std::vector<uint8_t>& bytes, size_t limit, uint64_t& lastDataMs) {
  const size_t had = bytes.size();
  if (had >= limit) return false;
  // The rest of a partial word or request gets the silence rule of a partial message, and
  // no longer than a read may wait.
  const int silenceMs = m_TimeoutMs > 0 ? std::min(m_MessageSilenceMs, m_TimeoutMs) : m_MessageSilenceMs;
  if (had > 0 && !WaitWithinSilence(lastDataMs, silenceMs)) return false;
  try {
    bytes.resize(had + std::min(kReadSize, limit - had));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A read of no bytes is the end of the stream (the server closed, or shutdown woke the
  // read): nothing more will come, so the wait ends at once.
  const long n = ReceiveData(bytes.data() + had, bytes.size() - had);
  bytes.resize(had + static_cast<size_t>(std::max(n, 0L)));
  if (n <= 0) return false;
  lastDataMs = SteadyNowMs();
  return true;
}

bool MCStoreOverWeb::ReceiveNext() {
  std::vector<uint8_t> bytes;
  uint64_t lastData = 0;
  m_NextLacksItsZero = false;
  while (ReceiveMoreBytes(bytes, kNextReadSize, lastData)) {
    if (StartsWithWord(bytes, kNext)) return true;
    // The four letters alone are "next" as well, unless its zero byte is there to be read.
    if (bytes.size() == 4 && IsStartOfWord(bytes, kNext) && !BytesWaiting()) {
      m_NextLacksItsZero = true;
      return true;
    }
    if (!IsStartOfWord(bytes, kNext)) return false;
  }
  return false;
}

bool MCStoreOverWeb::ReceiveAssociateRequest(MCNetAAssociate& parameters, uint8_t header[kAssociateHeaderSize]) {
  std::vector<uint8_t> buffer;
  uint64_t lastData = 0;
  while (ReceiveMoreBytes(buffer, kMaxAssociateRequestSize, lastData)) {
    // The zero byte of a "next" whose four letters came alone may come after them; no request
    // or "break" begins with one.
    if (std::exchange(m_NextLacksItsZero, false) && buffer[0] == 0) {
      buffer.erase(buffer.begin());
      if (buffer.empty()) continue;
    }
    size_t position = 0;
    if (parameters.ParseAssociateRequest(buffer.data(), buffer.size(), m_AssociationData, header, position))
      return true;
    if (!parameters.m_RequestSeen) {
      if (StartsWithWord(buffer, kBreak)) {
        SendData("ok", 2);
        return false;
      }
      // Read on while the bytes can still become a request or "break".
      const bool mayBecomeRequest = buffer[0] == kAssociateRq && parameters.m_NeedMore;
      if (!mayBecomeRequest && !IsStartOfWord(buffer, kBreak)) return false;
      continue;
    }
    if (!parameters.m_NeedMore) return false;
  }
  return false;
}

void MCStoreOverWeb::RunAssociation(const std::string& /*serverAddress*/) {
  ResetMessageState();
  MCNetAAssociate parameters;
  parameters.m_ImplementationClassUid = AssociationImplementationClassUid();
  SetTimeouts(m_AssociationTimeoutMs);
  m_AssociationData.Clear();
  // While the sender starts up, the memory of the first data sets is made ready.
  PrepareDataSetMemory();
  uint8_t header[kAssociateHeaderSize];
  if (!ReceiveAssociateRequest(parameters, header)) return;
  const MCNetAAssociate acceptor = parameters;
  const std::unique_ptr<MCNetData> accept = acceptor.BuildAssociateAccept(header, m_AssociationData);
  if (!accept) return;
  if (SendData(accept->Data(), accept->Length()) != accept->Length()) return;
  RunMessageLoop();
}
