#pragma once
// How a frame's bytes become the pixels of its output: the depth an object's frames get, the
// colour rules that bring 8-bit (and wide) colour and grey bytes to that depth, the grey
// samples of 16 and 32 bits taken out of their containers by their stored bits (StoredBits),
// and the copy of a native 32-bit frame as it is.
#include <cstdint>

#include "dicom/DicomFile.h"

// The bits per pixel of the object's frames: 16 for bits allocated 12; for 8, 8 (PALETTE
// COLOR, unsigned MONOCHROME1 and MONOCHROME2), 16 (signed MONOCHROME1 and MONOCHROME2, whose
// values go below 0), 32 (ARGB, CMYK) or 24 (any other); 24 for colour of three samples of 16
// or 32 bits; else bits allocated. Only 8, 16, 24 and 32 give frames.
int FrameOutputDepth(const CTagArray& file);

// Colour and grey bytes of a frame with 8 (or 32) bits allocated, brought to the frame layout
// of their output depth: grey and palette indices as their stored bits (StoredBits; rows x
// columns bytes), colour as red, green, blue (depth 24) or red, green, blue, alpha (depth 32),
// from RGB, ARGB, YBR_FULL, YBR_FULL_422, YBR_PARTIAL_422, YBR_ICT or CMYK samples, planar
// (native data with planar configuration 1) or interleaved. Colour of three samples of 16 or 32
// bits is read the same way once each sample is brought to 8 bits, the top 8 of its stored
// bits. Null when the bytes are fewer than the photometric rule reads, the photometric
// interpretation has no rule, or memory runs out.
HeapBytes ConvertFrame8(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount);
// The same into `out` when the converted frame is `outBytes` bytes; false, with nothing
// written, when it is not, the bytes are fewer than the rule reads, there is no rule, or memory
// runs out.
bool ConvertFrame8Into(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t outBytes,
                       uint8_t* out);

// Rows x columns 16-bit samples (little endian; two's complement for signed ones) taken out of
// a frame of 8 bits allocated (widened), 12 (native: packed in pairs in three bytes, beginning
// at bit `bitOffset` of the frame; decoded: two bytes per sample) or 16 by their stored bits;
// null for other depths, fewer bytes than that, or no memory.
HeapBytes ConvertFrame16(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount,
                         uint64_t bitOffset = 0);
// The same into `out` (2 x rows x columns bytes), from a frame `in` that is there; false when
// the frame's bytes or bits allocated give no samples.
bool Samples16Into(const CTagArray& file, const uint8_t* in, uint64_t size, uint64_t bitOffset, uint8_t* out);
// The `n` 32-bit grey samples of a frame (4 x n bytes at `in`) into `out`, taken out of their
// containers by their stored bits.
void Samples32Into(const CTagArray& file, const uint8_t* in, uint64_t n, uint8_t* out);

// A copy of native frame `frame` of a 32-bit object (rows x columns x 4 bytes); null when
// bits allocated is not 32 or the Pixel Data element has no such frame.
HeapBytes CopyFrame32(const CDicomFile& file, uint32_t frame, uint64_t& byteCount);
