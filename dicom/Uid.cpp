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
// What the process id and the counter take at most: "." and 10 digits each.
constexpr size_t kWholePartsLength = 22;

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

// "." and the value in at most `room` characters: its last digits when it is longer, nothing
// when not even one digit fits. The digits are printed as a number, so none leads with a zero.
std::string ShortenedPart(uint32_t value, size_t room) {
  if (room < 2) return std::string();
  uint64_t limit = 1;
  for (size_t digits = room - 1; digits > 0 && limit <= value; --digits) limit *= 10;
  return FormatC(".%u", limit > value ? value : static_cast<uint32_t>(value % limit));
}

// A signed 32-bit number made positive; the magnitude of INT32_MIN fits in 32 bits unsigned.
uint32_t Magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

bool LeavesRoomForNewUids(const std::string& root) {
  return !root.empty() && root.size() + kWholePartsLength <= kMaxUidLength;
}

void LoadUidRootsFromSettings() {
  std::wstring root = TrimWhite(GetProfileString(L"Settings", L"Implementation UID Root", kDefaultImplementationUidRoot));
  // A root that cannot carry the Implementation Class UID would write invalid UIDs into files,
  // one that leaves new instance UIDs no room for their unique parts repeated UIDs.
  const std::string text = Utf8FromWide(root);
  if (!IsValidUid(text + ".3.0.3.5.4") || !LeavesRoomForNewUids(text + ".3.1.4")) root = kDefaultImplementationUidRoot;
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
  const std::string base = Utf8FromWide(root.empty() ? g_InstanceUidRoot : root);
  if (!LeavesRoomForNewUids(base)) return std::string();
  const uint32_t counter = g_UidCounter.fetch_add(1);
  // The process id and the counter make a UID unique on its machine: they stay whole. The
  // machine value, then the time, give way to them: the time takes what room there is, the
  // machine value what the time leaves.
  const std::string process = FormatC(".%u", Magnitude(GetProcessId()));
  const std::string count = FormatC(".%u", counter);
  const size_t room = kMaxUidLength - base.size() - process.size() - count.size();
  const auto now = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  const std::string time = ShortenedPart(Magnitude(now), room);
  // Looked up once: asking the resolver for the host's address per UID would cost more than
  // the rest of the UID many times over.
  static const uint32_t machineValue = ComputeMachineHash();
  const std::string machine = ShortenedPart(machineValue, room - time.size());
  return base + machine + process + time + count;
}
