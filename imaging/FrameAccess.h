#pragma once
// The decoded frames of a data set. A received object holds only its encoded pixel data until
// a frame is asked for; GetFrame decodes it then, into an MCImage of 8, 16, 24 or 32 bits per
// pixel, and keeps it in the object's frame slots for later calls until it is released.
// How a frame's bytes become its pixels is in FrameSamples.h; its value range and the object's
// default window are in GreyPipeline.h.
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

// Decodes the frame into its slot, and no other, and tells whether the slot now holds a frame:
// each frame takes its own value range, so none needs another decoded beside it (the frames of
// a 32-bit grey RT Dose, too, come one by one and go as the frame budget lets them). The
// frame's bytes come from the native frame list ("NONE", "UNKNOWN"; packed 12-bit frames that
// do not end on a byte from the value kept whole, by their bit offset) or from the decoder of
// the compression name; every other name gives no frame. Samples are taken out of their
// containers by their stored bits (StoredBits). Every frame made of a MONOCHROME1 object is
// marked inverted; a PALETTE COLOR frame carries the object's palette, entry v for pixel value v
// (mapped from the palette's first mapped value on). Sets the object's default window
// (SetDefaultWindow) from the frame's range.
bool DecodeFrame(CDicomFile& file, uint32_t frame);
