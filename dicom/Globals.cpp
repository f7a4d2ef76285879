// The program's global objects, built here in one translation unit so that their order of
// construction is the order of these definitions, and destruction its reverse: the tree of
// received objects first (so its files go last), then the UID state and the frame-decoding
// mutex. The data dictionary holds no state (constant tables), so its place does not matter;
// the application object lives with the windows and empties the tree itself at exit
// (CDicomDir::Clear). Nothing here starts a graphics library: rendering is Qt's.
#include "dicom/Dicom.h"
#include "dicom/DicomDir.h"
#include "dicom/Uid.h"

CDicomDir g_DicomDir;
std::wstring g_ImplementationUidRoot = kDefaultImplementationUidRoot;
std::wstring g_InstanceUidRoot = std::wstring(kDefaultImplementationUidRoot) + L".3.1.4";
std::atomic<uint32_t> g_UidCounter{1};
CDicom g_Dicom;
std::recursive_mutex& g_FrameDecodeMutex = g_Dicom.m_FrameDecodeMutex;
