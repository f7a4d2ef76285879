#include "imaging/FrameDecoders.h"

// No codec is linked yet: every compressed frame gives no frame.
bool DecodeRleFrame(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&) { return false; }
bool DecodeJpegFrame(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&) { return false; }
bool DecodeJpegLsFrame(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&) { return false; }
bool DecodeJ2kFrame(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&) { return false; }
