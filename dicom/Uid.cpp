#include "dicom/Uid.h"

#include <array>
#include <ctime>

#include "platform/ByteOrder.h"
#include "platform/HostInfo.h"
#include "platform/Settings.h"
#include "platform/Text.h"

const wchar_t* const kDefaultImplementationUidRoot = L"2.999.1046.1";

namespace {

constexpr size_t kMaxUidLength = 63;  // what NewUid makes
constexpr size_t kMaxValidUidLength = 64;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Appends as much of the part as fits in the 63 characters, then drops trailing dots.
void AppendPart(std::string& uid, const std::string& part) {
  const size_t room = kMaxUidLength > uid.size() ? kMaxUidLength - uid.size() : 0;
  uid.append(part, 0, room);
  while (!uid.empty() && uid.back() == '.') uid.pop_back();
}

// A signed 32-bit number made positive; the magnitude of INT32_MIN fits in 32 bits unsigned.
uint32_t Magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

void LoadUidRootsFromSettings() {
  std::wstring root = TrimWhite(GetProfileString(L"Settings", L"Implementation UID Root", kDefaultImplementationUidRoot));
  // A root that cannot carry the Implementation Class UID would write invalid UIDs into files.
  if (!IsValidUid(Utf8FromWide(root) + ".3.0.3.5.4")) root = kDefaultImplementationUidRoot;
  g_ImplementationUidRoot = root;
  g_InstanceUidRoot = root + L".3.1.4";
}

bool IsValidUid(const std::string& uid) {
  if (uid.empty() || uid.size() > kMaxValidUidLength) return false;
  size_t componentStart = 0;
  for (size_t i = 0; i <= uid.size(); ++i) {
    if (i == uid.size() || uid[i] == '.') {
      const size_t length = i - componentStart;
      if (length == 0 || (length > 1 && uid[componentStart] == '0')) return false;
      componentStart = i + 1;
    } else if (uid[i] < '0' || uid[i] > '9') {
      return false;
    }
  }
  return true;
}

std::string ImplementationClassUid() { return Utf8FromWide(g_ImplementationUidRoot) + ".3.0.3.5.4"; }

uint32_t MachineHashCrc(const uint8_t* bytes, size_t count) {
  const auto& table = CrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t ComputeMachineHash() {
  uint8_t value[16] = {};
  if (!GetFirstHostIPv4(value)) StoreLE32(value, 1);
  StoreLE32(value + 4, GetRootFileSystemId());
  StoreLE16(value + 8, GetProcessorFamily());
  StoreLE16(value + 10, GetProcessorRevision());
  StoreLE32(value + 12, GetProcessorType());
  return MachineHashCrc(value, sizeof value);
}

std::string NewUid(const std::wstring& root) {
  const uint32_t counter = g_UidCounter.fetch_add(1);
  std::string uid;
  AppendPart(uid, Utf8FromWide(root.empty() ? g_InstanceUidRoot : root));
  const auto now = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  const uint32_t parts[] = {ComputeMachineHash(), Magnitude(GetProcessId()), Magnitude(now), counter};
  for (uint32_t part : parts) AppendPart(uid, FormatC(".%u", part));
  return uid;
}
