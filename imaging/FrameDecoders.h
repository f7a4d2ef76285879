#pragma once
// The decoders of compressed frames. Each takes a frame of an encapsulated object (all of the
// frame's fragments, as FrameFragmentBytes finds them) and returns true with a newly
// allocated buffer of the frame's samples, rows x columns x samples per pixel of them,
// interleaved (R, G, B for colour), one byte per sample for 8 bits or fewer and two bytes
// (little endian) above that, and the buffer's byte count. False, with nothing allocated, when
// the frame has no fragments or cannot be decoded.
#include <cstdint>

#include "dicom/DicomTag.h"

class CDicomFile;

bool DecodeRleFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJpegFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJpegLsFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJ2kFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
