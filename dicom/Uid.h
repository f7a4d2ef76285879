#pragma once
// UIDs made by this program: new SOP Instance UIDs and the Implementation Class UID.
#include <atomic>
#include <cstdint>
#include <string>

// The built-in implementation UID root, used when the setting "Implementation UID Root" of the
// section "Settings" is absent. 2.999 is the ISO/ITU-T arc for examples: an organisation that
// deploys Tessavo sets its own registered root.
extern const wchar_t* const kDefaultImplementationUidRoot;

// The implementation's UID root (a setting) and the root of new SOP Instance UIDs (that root
// + ".3.1.4").
extern std::wstring g_ImplementationUidRoot;
extern std::wstring g_InstanceUidRoot;
// The last component of the next new UID; starts at 1.
extern std::atomic<uint32_t> g_UidCounter;

// True for a UID of 1 to 64 characters: components of digits without leading zeros,
// separated by single dots.
bool IsValidUid(const std::string& uid);

// Takes the roots from the settings (the built-in root when the setting is not a valid UID
// root or leaves new UIDs no room); the start-up calls it once before any UID is made.
void LoadUidRootsFromSettings();

// The Implementation Class UID of written files: the implementation's root + ".3.0.3.5.4".
std::string ImplementationClassUid();

// Whether new UIDs under the root keep the process id and the counter whole within 63
// characters.
bool LeavesRoomForNewUids(const std::string& root);

// A new UID of at most 63 characters, unique within the machine: the root (g_InstanceUidRoot
// when empty), then "." and the machine value, the process id, the time and the counter. The
// process id and the counter are always whole; where the 63 characters run out, the machine
// value and then the time keep only their last digits, or are left out. Empty for a root that
// leaves no room (LeavesRoomForNewUids).
std::string NewUid(const std::wstring& root);

// CRC-32 (reflected polynomial 0xEDB88320, initial value 0, no final inversion) over the host's
// first IPv4 address, the root file system id and the processor data.
uint32_t ComputeMachineHash();
// The CRC of the machine value over any bytes; exposed for tests.
uint32_t MachineHashCrc(const uint8_t* bytes, size_t count);
