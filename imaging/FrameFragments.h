#pragma once
// Which fragments of encapsulated Pixel Data (PS3.5 A.4) make up which frame. A frame may span
// several fragments: an object of one frame owns all of them; an object of several frames is
// split by its Basic Offset Table when the table is consistent with the fragments, else each
// frame is one fragment. The one mapping that the decoders, the merge and the export share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CDicomTag;

// Fragments [first, first + count) of the fragment list (the items after the offset table).
struct FragmentRange {
  size_t first = 0;
  size_t count = 0;
};

// One range per frame, for at most as many frames as the fragments can hold: frames past
// the result have no fragments (a frame count that the data merely claims costs nothing).
// `fragmentLengths` are the value lengths of the fragment items; `offsetTable` the values of
// the Basic Offset Table (empty when it is empty). The table is used when it has one offset
// per frame, starts at 0, increases strictly and every offset falls on the start of a
// fragment item (each item is 8 bytes of header plus its value).
std::vector<FragmentRange> MapFragmentsToFrames(std::span<const uint32_t> fragmentLengths,
                                                std::span<const uint32_t> offsetTable, uint32_t frameCount);

// The same for an encapsulated Pixel Data element as the reader builds it: child 0 is the
// offset table item, the others are the fragments. Empty for an element without fragments.
std::vector<FragmentRange> FrameFragmentRanges(const CDicomTag& pixelData, uint32_t frameCount);

// The value bytes of the fragments of one frame, in order (pointing into the element's
// children); empty when the frame has no fragments.
std::vector<std::span<const uint8_t>> FrameFragmentBytes(const CDicomTag& pixelData, uint32_t frameCount,
                                                         uint32_t frame);
