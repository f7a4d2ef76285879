#pragma once
// Which fragments of encapsulated Pixel Data (PS3.5 A.4) make up which frame. A frame may span
// several fragments: an object of one frame owns all of them; an object of several frames is
// split by its Basic Offset Table when the table is consistent with the fragments, else by the
// codestreams' start markers when there are more fragments than frames, else each frame is one
// fragment. The one mapping that the decoders, the merge and the export share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CTagArray;

// Fragments [first, first + count) of the fragment list (the items after the offset table).
struct FragmentRange {
  size_t first = 0;
  size_t count = 0;
};

// Whether the bytes begin a JPEG 2000 codestream, SOC followed by SIZ (ISO/IEC 15444-1 A.4.1,
// A.5.1), or a JP2 file, its signature box (I.5.1).
bool BeginsJ2kCodestream(std::span<const uint8_t> bytes);
bool BeginsJp2File(std::span<const uint8_t> bytes);

// One range per frame, for at most as many frames as the fragments can hold: frames past
// the result have no fragments (a frame count that the data merely claims costs nothing).
// `fragmentLengths` are the value lengths of the fragment items; `offsetTable` the values of
// the Basic Offset Table (empty when it is empty). The table is used when it has one offset
// per frame, starts at 0, increases strictly and every offset falls on the start of a
// fragment item (each item is 8 bytes of header plus its value).
// Without a usable table and with more fragments than frames, `codestreamStarts` (ascending
// indices below the fragment count of the fragments that begin a codestream; empty for a
// compression without start markers, RLE) decides when it names any fragment after the first:
// frame 0 begins at fragment 0, each later frame at the next start, and every frame runs up to
// the following start. Starts beyond the frame count are left out with their fragments; with
// fewer starts than frames the later frames have none. Otherwise each frame is one fragment.
std::vector<FragmentRange> MapFragmentsToFrames(std::span<const uint32_t> fragmentLengths,
                                                std::span<const uint32_t> offsetTable, uint32_t frameCount,
                                                std::span<const size_t> codestreamStarts = {});

// The same for the encapsulated Pixel Data of a data set as the reader builds it (child 0 is
// the offset table item, the others are the fragments), by its frame count; the starts are the
// fragments that begin a codestream of its compression: for JPEG and JPEG-LS, SOI followed by
// the next marker (ITU-T T.81 B.1.1.2, T.87 C.1); for JPEG 2000, a codestream or a JP2 file.
// Each mark is three bytes or more, so that bytes met by chance where a fragment cuts a
// codestream hardly ever pass for one. Empty for a data set without Pixel Data or fragments.
std::vector<FragmentRange> FrameFragmentRanges(const CTagArray& dataSet);

// The value bytes of the fragments of one frame, in order (pointing into the Pixel Data
// element's children); empty when the frame has no fragments.
std::vector<std::span<const uint8_t>> FrameFragmentBytes(const CTagArray& dataSet, uint32_t frame);
