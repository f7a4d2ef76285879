#include "imaging/FrameFragments.h"

#include <algorithm>

#include "dicom/DicomTag.h"
#include "platform/ByteOrder.h"

namespace {

// Whether the Basic Offset Table gives each frame a run of whole fragments: one offset per
// frame, the first 0, strictly increasing, each on an item boundary inside the fragments.
bool OffsetTableFits(std::span<const uint32_t> lengths, std::span<const uint32_t> offsets, uint32_t frameCount,
                     std::vector<size_t>& firstFragment) {
  if (offsets.size() != frameCount || offsets.empty() || offsets[0] != 0) return false;
  firstFragment.clear();
  uint64_t itemStart = 0;  // byte offset of fragment i's item tag from the first fragment item
  size_t fragment = 0;
  for (uint32_t offset : offsets) {
    while (fragment < lengths.size() && itemStart < offset) itemStart += 8 + uint64_t{lengths[fragment++]};
    if (fragment == lengths.size() || itemStart != offset) return false;
    if (!firstFragment.empty() && firstFragment.back() == fragment) return false;  // not increasing
    firstFragment.push_back(fragment);
  }
  return true;
}

std::vector<uint32_t> ReadOffsetTable(const CDicomTag& table) {
  std::vector<uint32_t> offsets;
  const uint32_t length = table.StoredLength();
  const uint8_t* bytes = table.m_Data.m_Bytes.get();
  for (uint32_t at = 0; at + 4 <= length; at += 4) offsets.push_back(LoadLE32(bytes + at));
  return offsets;
}

}  // namespace

std::vector<FragmentRange> MapFragmentsToFrames(std::span<const uint32_t> fragmentLengths,
                                                std::span<const uint32_t> offsetTable, uint32_t frameCount) {
  std::vector<FragmentRange> ranges;
  if (frameCount == 0 || fragmentLengths.empty()) return ranges;
  if (frameCount == 1) {
    ranges.push_back({0, fragmentLengths.size()});
    return ranges;
  }
  std::vector<size_t> first;
  if (OffsetTableFits(fragmentLengths, offsetTable, frameCount, first)) {
    for (size_t i = 0; i < first.size(); ++i) {
      const size_t end = i + 1 < first.size() ? first[i + 1] : fragmentLengths.size();
      ranges.push_back({first[i], end - first[i]});
    }
    return ranges;
  }
  const size_t frames = std::min<size_t>(frameCount, fragmentLengths.size());
  for (size_t i = 0; i < frames; ++i) ranges.push_back({i, 1});
  return ranges;
}

std::vector<FragmentRange> FrameFragmentRanges(const CDicomTag& pixelData, uint32_t frameCount) {
  if (pixelData.m_Children.size() < 2) return {};
  std::vector<uint32_t> lengths;
  lengths.reserve(pixelData.m_Children.size() - 1);
  for (size_t i = 1; i < pixelData.m_Children.size(); ++i) lengths.push_back(pixelData.m_Children[i]->StoredLength());
  const std::vector<uint32_t> offsets = ReadOffsetTable(*pixelData.m_Children[0]);
  return MapFragmentsToFrames(lengths, offsets, frameCount);
}

std::vector<std::span<const uint8_t>> FrameFragmentBytes(const CDicomTag& pixelData, uint32_t frameCount,
                                                         uint32_t frame) {
  std::vector<std::span<const uint8_t>> bytes;
  const std::vector<FragmentRange> ranges = FrameFragmentRanges(pixelData, frameCount);
  if (frame >= ranges.size()) return bytes;
  for (size_t i = ranges[frame].first; i < ranges[frame].first + ranges[frame].count; ++i) {
    const CDicomTag& fragment = *pixelData.m_Children[i + 1];
    bytes.emplace_back(fragment.m_Data.m_Bytes.get(), fragment.StoredLength());
  }
  return bytes;
}
