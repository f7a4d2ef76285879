// The program's global objects, built here in one translation unit so that their order of
// construction is the order of these definitions, and destruction its reverse.
#include "dicom/Uid.h"

std::wstring g_ImplementationUidRoot = kDefaultImplementationUidRoot;
std::wstring g_InstanceUidRoot = std::wstring(kDefaultImplementationUidRoot) + L".3.1.4";
std::atomic<uint32_t> g_UidCounter{1};
