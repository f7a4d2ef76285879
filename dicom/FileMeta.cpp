#include <algorithm>
#include <cstring>

#include "dicom/DicomHeader.h"
#include "dicom/Uid.h"
#include "imaging/PixelModule.h"
#include "platform/Text.h"

namespace {

constexpr const char* kImplicitLittleEndian = "1.2.840.10008.1.2";
constexpr const char* kExplicitLittleEndian = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* kSecondaryCaptureImageStorage = "1.2.840.10008.5.1.4.1.1.7";

// The value bytes up to the first NUL.
std::string ValueUpToNul(const CDicomTag& element) {
  const auto* bytes = reinterpret_cast<const char*>(element.m_Data.m_Bytes.get());
  if (!bytes) return std::string();
  const uint32_t length = element.StoredLength();
  return std::string(bytes, strnlen(bytes, length));
}

// An element of the tag with the dictionary's VR and the bytes as its value, padded to even
// length as its VR wants.
void StoreValue(CDicomHeader& set, uint16_t group, uint16_t number, const std::string& value) {
  CDicomTag element(group, number);
  if (!value.empty()) element.SetValue(reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()));
  set.SetTag(&element);
}

void StoreUS(CDicomHeader& set, uint16_t group, uint16_t number, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  CDicomTag element(group, number);
  element.SetVR(L"US");
  element.SetValue(bytes, 2);
  set.SetTag(&element);
}

// Pixel Data held as native frames (not as encapsulated fragments).
bool HoldsNativePixelData(const CDicomHeader& set) {
  const CDicomTag* pixels = set.FindTag(0x7FE0, 0x0010);
  return pixels && pixels->m_Children.empty();
}

}  // namespace

void CDicomHeader::CreateFileMetaInformation(const std::wstring& transferSyntax) {
  if (m_HasPreamble) return;
  std::string syntax = ToUpperAscii(Utf8FromWide(transferSyntax));
  // The negotiated syntax names the encoding the sender meant; the reader found the one the
  // bytes really have.
  if (m_ExplicitVR && syntax == kImplicitLittleEndian) syntax = kExplicitLittleEndian;
  else if (!m_ExplicitVR && syntax == kExplicitLittleEndian) syntax = kImplicitLittleEndian;
  // A sender that sends native pixels in a compressed context: labelled as negotiated, the
  // file would be written without them.
  if (HoldsNativePixelData(*this) && CompressionNameForTransferSyntax(WideFromUtf8(syntax)) != L"NONE")
    syntax = m_ExplicitVR ? kExplicitLittleEndian : kImplicitLittleEndian;
  if (m_Tags.empty()) return;

  // Command and meta groups sort first.
  const auto firstKept = std::find_if(m_Tags.begin(), m_Tags.end(), [](const auto& tag) { return tag->m_Group > 0x0002; });
  m_Tags.erase(m_Tags.begin(), firstKept);

  memset(m_Preamble, 0, sizeof m_Preamble);
  memcpy(m_Magic, "DICM", 4);
  m_HasPreamble = true;
  // The data set's own groups keep or lack their lengths as they came: lengths other than
  // (0002,0000) are retired (PS3.5 7.2), and no reader needs them.

  const CDicomTag* sopClass = FindTag(0x0008, 0x0016);
  const std::string sopClassUid = sopClass ? ValueUpToNul(*sopClass) : kSecondaryCaptureImageStorage;
  const CDicomTag* sopInstance = FindTag(0x0008, 0x0018);
  const std::string sopInstanceUid = sopInstance ? ValueUpToNul(*sopInstance) : NewUid(g_InstanceUidRoot);

  if (!m_LittleEndian) {
    syntax = kExplicitBigEndian;
    m_ExplicitVR = true;
  }

  // Only integer Pixel Data has Bits Stored and High Bit: Float and Double Float Pixel Data
  // must not (PS3.3 C.7.6.3), and a data set without Bits Allocated gains no Bits Stored 0 and
  // High Bit 65535.
  if (!FindTag(0x0028, 0x0101) && FindTag(0x7FE0, 0x0010) && m_BitsAllocated > 0) {
    const auto bits = static_cast<uint16_t>(m_BitsAllocated);
    StoreUS(*this, 0x0028, 0x0101, bits);
    StoreUS(*this, 0x0028, 0x0102, static_cast<uint16_t>(bits - 1));
  }
  AddFileMetaElements(syntax, sopClassUid, sopInstanceUid);
}

void CDicomHeader::AddFileMetaElements(const std::string& transferSyntax, const std::string& sopClassUid,
                                       const std::string& sopInstanceUid) {
  StoreValue(*this, 0x0002, 0x0001, std::string("\x00\x01", 2));
  StoreValue(*this, 0x0002, 0x0002, sopClassUid);
  StoreValue(*this, 0x0002, 0x0003, sopInstanceUid);
  StoreValue(*this, 0x0002, 0x0010, transferSyntax);
  StoreValue(*this, 0x0002, 0x0012, ImplementationClassUid());
  StoreValue(*this, 0x0002, 0x0013, "Nerovalis V3.0");
  StoreValue(*this, 0x0002, 0x0016, "Nerovalis ");
  // (0002,0000) is required in every file (PS3.10 7.1), whatever the other groups have.
  const CDicomTag length(0x0002, 0x0000);
  InsertTag(&length);
  UpdateGroupLength(0x0002);
}
