#pragma once
// The decoded frames of a data set. A received object holds only its encoded pixel data until
// a frame is asked for; GetFrame decodes it then, into an MCImage of 8, 16, 24 or 32 bits per
// pixel, and keeps it in the object's frame slots for later calls until it is released.
#include <cstdint>
#include <memory>
#include <mutex>

#include "dicom/DicomFile.h"
#include "imaging/Image.h"

// The decoded frame (borrowed from its slot: valid until the slot is released or the object
// destroyed; HoldFrame keeps it beyond), or null when the index is not below the frame count
// or the frame cannot be decoded (the next call tries again). The first call makes the slots:
// one per frame that the pixel data can hold (the native frames, cut into buffers or lying
// within a value kept whole, or the frames the fragments of encapsulated data can make), never
// more than the frame count. Holds the frame lock (LockFrameSlots) throughout.
MCImage* GetFrame(CDicomFile& file, uint32_t frame);
// The same frame, shared with its slot: it stays valid while it is held, also when the slot
// lets it go meanwhile (another thread drawing or reading it while the frame budget releases
// it).
std::shared_ptr<MCImage> HoldFrame(CDicomFile& file, uint32_t frame);
// Whether the frame's slot holds its decoded frame.
bool IsFrameDecoded(CDicomFile& file, uint32_t frame);
// Empties the frame's slot, or every slot of the object: the next GetFrame decodes the frame
// again, and whoever holds it keeps it until they let it go.
void ReleaseFrame(CDicomFile& file, uint32_t frame);
void ReleaseFrames(CDicomFile& file);
// The lock under which an object's frame slots are made, read and emptied: g_FrameDecodeMutex
// for objects of more than one frame, the object's own lock for the others (frames of
// different single-frame objects are decoded without waiting for each other).
std::unique_lock<std::recursive_mutex> LockFrameSlots(CDicomFile& file);

// Decodes the frame into its slot and tells whether the slot now holds a frame. A native
// 32-bit grey object fills all its empty slots in this one call; a compressed one makes the
// same 32-bit grey frame of the one frame decoded. The frame's bytes come from the native
// frame list ("NONE", "UNKNOWN"; packed 12-bit frames that do not end on a byte from the
// value kept whole, by their bit offset) or from the decoder of the compression name; every
// other name gives no frame. Samples are taken out of their containers by their stored bits
// (StoredBits). Every frame made of a MONOCHROME1 object is marked inverted; a PALETTE COLOR
// frame carries the object's palette, entry v for pixel value v (mapped from the palette's first
// mapped value on). Sets the object's default window (SetDefaultWindow) from the frame's range.
bool DecodeFrame(CDicomFile& file, uint32_t frame);

// Whether the compression name ("NONE" or "UNKNOWN", ignoring case) takes frames from the
// native frame list of the Pixel Data element.
bool UsesNativeFrames(const CPixelModule& pixels);

// The bits per pixel of the object's frames: 16 for bits allocated 12; for 8, 8 (PALETTE
// COLOR, unsigned MONOCHROME1 and MONOCHROME2), 16 (signed MONOCHROME1 and MONOCHROME2, whose
// values go below 0), 32 (ARGB, CMYK) or 24 (any other); 24 for colour of three samples of 16
// or 32 bits; else bits allocated. Only 8, 16, 24 and 32 give frames.
int FrameOutputDepth(const CTagArray& file);

// The first stage of every frame (PS3.5 8.1.1 and 8.2): a sample is the Bits Stored bits that
// end at High Bit of its container, a two's complement number when Pixel Representation is 1;
// the container's other bits (an overlay plane, noise) are no part of it. Attributes that do not
// fit the container (Bits Stored 0 or above it, High Bit outside Bits Stored - 1 to its top bit)
// count as a sample filling it.
struct StoredBits {
  unsigned shift = 0;           // High Bit + 1 - Bits Stored
  uint32_t mask = UINT32_MAX;   // Bits Stored ones
  uint32_t signBit = 0;         // the top stored bit of signed samples, 0 for unsigned ones
  // The sample held in a container value.
  int64_t Value(uint32_t raw) const {
    const uint32_t bits = raw >> shift & mask;
    return int64_t{bits ^ signBit} - signBit;
  }
  // Whether every container value of `bits` bits is its own sample, as a number of that many
  // bits (signed or not), so that samples can be copied as they are.
  bool FillsContainer(int bits) const {
    return shift == 0 && (bits >= 32 ? mask == UINT32_MAX : mask == (uint32_t{1} << bits) - 1);
  }
};
// The stored bits of the object's samples in containers of `containerBits` bits (1 to 32).
StoredBits StoredBitsOf(const CPixelModule& pixels, int containerBits);
// The Pixel Padding Value as a sample of the object's Bits Stored and sign (a sample value
// already, PS3.3 C.7.5.1.1.2, so not shifted from High Bit), so that it compares with the
// values of the object's grey frames.
bool StoredPaddingValue(const CDicomHeader& file, int64_t& value);

// Sets the window centre and width of the pixel attributes, in stored values, from a frame's
// value range and the data set's window, holding the object lock: the stated window
// (StatedWindow) brought back to stored values through the rescale, cut toward zero (held to
// +-2^62); else, or under a Modality LUT, centre = minimum + (maximum - minimum) / 2 and width =
// the range's size. What the frame is shown through is its window in use (WindowInUse), in
// modality values.
void SetDefaultWindow(CDicomHeader& file, int64_t maximum, int64_t minimum);

// Colour and grey bytes of a frame with 8 (or 32) bits allocated, brought to the frame layout
// of their output depth: grey and palette indices as their stored bits (StoredBits; rows x
// columns bytes), colour as red, green, blue (depth 24) or red, green, blue, alpha (depth 32),
// from RGB, ARGB, YBR_FULL, YBR_FULL_422, YBR_PARTIAL_422, YBR_ICT or CMYK samples, planar
// (native data with planar configuration 1) or interleaved. Colour of three samples of 16 or 32
// bits is read the same way once each sample is brought to 8 bits, the top 8 of its stored
// bits. Null when the bytes are fewer than the photometric rule reads, the photometric
// interpretation has no rule, or memory runs out.
HeapBytes ConvertFrame8(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount);
// Rows x columns 16-bit samples (little endian; two's complement for signed ones) taken out of
// a frame of 8 bits allocated (widened), 12 (native: packed in pairs in three bytes; decoded:
// two bytes per sample) or 16 by their stored bits; null for other depths, fewer bytes than
// that, or no memory.
HeapBytes ConvertFrame16(const CTagArray& file, const uint8_t* frame, uint64_t frameSize, uint64_t& byteCount);
// A copy of native frame `frame` of a 32-bit object (rows x columns x 4 bytes); null when
// bits allocated is not 32 or the Pixel Data element has no such frame.
HeapBytes CopyFrame32(const CDicomFile& file, uint32_t frame, uint64_t& byteCount);

// The value range of 16-bit samples (signed when the pixel representation is above 0),
// skipping the Pixel Padding Value (StoredPaddingValue): the frame's own, however narrow (0..0
// when every sample is padding). Returns the maximum.
int64_t ScanMinMax16(const CDicomHeader& file, const uint8_t* samples, uint64_t byteCount, int64_t& maximum,
                     int64_t& minimum, bool& isSigned);
// The same for 32-bit samples, signed or unsigned over their whole range; without a padding
// value, a stated smallest and largest pixel value (not both 0) first clamp every sample in
// place.
int64_t ScanMinMax32(const CDicomHeader& file, uint8_t* samples, uint64_t byteCount, int64_t& maximum,
                     int64_t& minimum, bool& isSigned);
