#pragma once
// The codec adapters behind the frame decoders, one source file each. Every adapter decodes
// one EncodedFrame into `out`, a zero-filled buffer of DecodedFrameSize(frame) bytes laid out
// as EncodedFrame.h says, and returns whether the frame holds an image: true also when the
// data ended early and part of the frame stays zero, false when nothing could be decoded.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/EncodedFrame.h"

// RLE Lossless (PS3.5 Annex G): one segment per byte of every sample, most significant byte
// first; the header's segment count is not consulted. Segment k starts at header offset k and
// ends at the next offset or the fragment end: a segment whose offset lies in the header or past
// the fragment is empty, an end that lies past the fragment or before the start is the
// fragment's end, and a run that would read past a segment's end ends it. A three-sample 8-bit
// fragment whose header lacks the offset of segment 2 or 3 is one segment of interleaved bytes.
// False for a fragment shorter than its 64-byte header, or samples and bits that need more than
// 15 segments.
bool DecodeRle(const EncodedFrame& frame, uint8_t* out);

// JPEG, any process libjpeg knows (baseline, extended, progressive, lossless). The build is
// chosen by the sample precision of the codestream's frame header; without one the object's
// Bits Stored decides (JpegPrecisionFromAttributes). Lossless colour comes out as coded, lossy
// colour as R, G, B (an "RGB" object whose codestream names no colour space holds them as
// coded). True when at least one row was decoded.
bool DecodeJpeg(const EncodedFrame& frame, uint8_t* out);
// The sample precision of the first frame header (SOF0-SOF15 except DHT, JPG and DAC) before
// the first scan, or 0 when the bytes have none there.
int JpegFramePrecision(std::span<const uint8_t> bytes);
// The precision that the object's attributes suggest: Bits Stored, Bits Allocated when Bits
// Stored is 10, and 16 for "JPEG Lossless" above 8.
int JpegPrecisionFromAttributes(const EncodedFrame& frame);
// Decodes with the build for the precision: 1 to 8 (and 24 or 32, colour as Bits Stored
// may give it) with the 8-bit build, 9 to 12 with the 12-bit one, 13 to 16 with the 16-bit
// one; false for any other precision. The builds return whether at least one row was decoded.
bool JpegDecodeBuffer(std::span<const uint8_t> bytes, int precision, const EncodedFrame& frame, uint8_t* out);
bool JpegDecodeBuffer8(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out);
bool JpegDecodeBuffer12(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out);
bool JpegDecodeBuffer16(std::span<const uint8_t> bytes, const EncodedFrame& frame, uint8_t* out);

// JPEG-LS, lossless or near-lossless, with CharLS. Colour coded without interleaving comes
// out interleaved like the rest.
bool DecodeJpegLs(const EncodedFrame& frame, uint8_t* out);

// JPEG 2000 with OpenJPEG: a bare codestream or a JP2 file. Components past the samples
// per pixel are dropped; every component is copied within its own width and height.
bool DecodeJ2k(const EncodedFrame& frame, uint8_t* out);

// The JPEG 2000 input stream over bytes in memory, and its callbacks (OpenJPEG's read, skip
// and seek; the stream is the user data).
struct J2kMemoryStream {
  const uint8_t* m_Data = nullptr;
  uint64_t m_Size = 0;
  uint64_t m_Position = 0;
};
// Copies up to `count` bytes; at the end, (size_t)-1.
size_t J2kStreamRead(void* buffer, size_t count, void* stream);
// Moves ahead by up to `count` bytes and returns how far; -1 for a negative count.
int64_t J2kStreamSkip(int64_t count, void* stream);
// Moves to the offset; false (0) for one below 0 or beyond the end.
int J2kStreamSeek(int64_t offset, void* stream);
