#pragma once
// The decoders of compressed frames. Each takes a frame of an encapsulated object (all of the
// frame's fragments, as FrameFragmentBytes finds them) and returns true with a newly
// allocated buffer of the frame's samples, rows x columns x samples per pixel of them,
// interleaved whatever the planar configuration, and the buffer's byte count. Each sample sits
// in the container of Bits Allocated: one byte for 8 bits or fewer, two bytes (little endian)
// up to 16, four above; samples of another precision than the container (an 8-bit codestream
// in a 16-bit object) are widened, or cut to their low bits.
// Colour: RLE, lossless JPEG and JPEG-LS as coded (Y, Cb, Cr for a YBR_FULL object), lossy
// JPEG as R, G, B (an "RGB" object whose codestream names no colour space stays as coded),
// JPEG 2000 after the codestream's own colour transform (R, G, B for YBR_RCT and YBR_ICT).
// A codestream image smaller than the frame leaves the rest zero, a larger one is cut (one
// of more than four times the frame's samples is not decoded); a frame whose data end early
// keeps what was decoded. False, with nothing allocated, when the frame has no fragments, is
// larger than 1 GiB, or nothing of it can be decoded.
#include <cstdint>

#include "dicom/DicomTag.h"

class CDicomFile;

bool DecodeRleFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJpegFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJpegLsFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
bool DecodeJ2kFrame(const CDicomFile& file, uint32_t frame, HeapBytes& samples, uint64_t& size);
