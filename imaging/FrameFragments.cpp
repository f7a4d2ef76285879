#include "imaging/FrameFragments.h"

#include <algorithm>
#include <string>

#include "dicom/DicomTag.h"
#include "dicom/TagArray.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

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

// Frame i from fragment first[i] up to the next frame's first fragment (the last frame up to
// the end), for the first `frames` frames.
std::vector<FragmentRange> RangesFrom(const std::vector<size_t>& first, size_t fragments, size_t frames) {
  std::vector<FragmentRange> ranges;
  for (size_t i = 0; i < first.size() && i < frames; ++i) {
    const size_t end = i + 1 < first.size() ? first[i + 1] : fragments;
    ranges.push_back({first[i], end - first[i]});
  }
  return ranges;
}

// Fragment 0 and every later start, in order: where frames begin by their codestreams.
std::vector<size_t> FramesByCodestreamStarts(std::span<const size_t> starts, size_t fragments) {
  std::vector<size_t> first{0};
  for (size_t start : starts)
    if (start > first.back() && start < fragments) first.push_back(start);
  return first;
}

bool BeginsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> mark) {
  return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// How the codestream of a frame begins, by the compression; RLE has no such mark.
enum class CodestreamStart { kNone, kJpeg, kJpeg2000 };

CodestreamStart CodestreamStartFor(const std::wstring& compressionName) {
  for (const wchar_t* jpeg : {L"JPEG", L"JPEG Lossless", L"JPEG-LS Lossless", L"JPEG-LS Lossy"})
    if (EqualsNoCaseAscii(compressionName, jpeg)) return CodestreamStart::kJpeg;
  for (const wchar_t* j2k : {L"JPEG2000 Lossless", L"JPEG2000 Lossy"})
    if (EqualsNoCaseAscii(compressionName, j2k)) return CodestreamStart::kJpeg2000;
  return CodestreamStart::kNone;
}

bool BeginsCodestream(std::span<const uint8_t> bytes, CodestreamStart kind) {
  static const uint8_t kStartOfImage[] = {0xFF, 0xD8, 0xFF};
  if (kind == CodestreamStart::kJpeg) return BeginsWith(bytes, kStartOfImage);
  return kind == CodestreamStart::kJpeg2000 && (BeginsJ2kCodestream(bytes) || BeginsJp2File(bytes));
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
                                                std::span<const uint32_t> offsetTable, uint32_t frameCount,
                                                std::span<const size_t> codestreamStarts) {
  std::vector<FragmentRange> ranges;
  if (frameCount == 0 || fragmentLengths.empty()) return ranges;
  if (frameCount == 1) {
    ranges.push_back({0, fragmentLengths.size()});
    return ranges;
  }
  const size_t fragments = fragmentLengths.size();
  std::vector<size_t> first;
  if (OffsetTableFits(fragmentLengths, offsetTable, frameCount, first)) return RangesFrom(first, fragments, frameCount);
  // A frame's codestream begins with its first fragment (PS3.5 A.4), so without a table the
  // starts tell where frames that span several fragments begin.
  if (fragments > frameCount) {
    first = FramesByCodestreamStarts(codestreamStarts, fragments);
    if (first.size() > 1) return RangesFrom(first, fragments, frameCount);
  }
  const size_t frames = std::min<size_t>(frameCount, fragments);
  for (size_t i = 0; i < frames; ++i) ranges.push_back({i, 1});
  return ranges;
}

bool BeginsJ2kCodestream(std::span<const uint8_t> bytes) {
  static const uint8_t kStartOfCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
  return BeginsWith(bytes, kStartOfCodestream);
}

bool BeginsJp2File(std::span<const uint8_t> bytes) {
  static const uint8_t kSignatureBox[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return BeginsWith(bytes, kSignatureBox);
}

std::vector<FragmentRange> FrameFragmentRanges(const CTagArray& dataSet) {
  const CDicomTag* pixelData = dataSet.FindTag(0x7FE0, 0x0010);
  if (!pixelData || pixelData->m_Children.size() < 2) return {};
  const size_t fragments = pixelData->m_Children.size() - 1;
  std::vector<uint32_t> lengths;
  lengths.reserve(fragments);
  for (size_t i = 1; i <= fragments; ++i) lengths.push_back(pixelData->m_Children[i]->StoredLength());
  // The starts matter only where fragments outnumber frames.
  std::vector<size_t> starts;
  const CodestreamStart kind = CodestreamStartFor(dataSet.m_CompressionName);
  if (kind != CodestreamStart::kNone && fragments > dataSet.m_FrameCount)
    for (size_t i = 0; i < fragments; ++i)
      if (BeginsCodestream({pixelData->m_Children[i + 1]->m_Data.m_Bytes.get(), lengths[i]}, kind)) starts.push_back(i);
  const std::vector<uint32_t> offsets = ReadOffsetTable(*pixelData->m_Children[0]);
  return MapFragmentsToFrames(lengths, offsets, dataSet.m_FrameCount, starts);
}

std::vector<std::span<const uint8_t>> FrameFragmentBytes(const CTagArray& dataSet, uint32_t frame) {
  std::vector<std::span<const uint8_t>> bytes;
  const std::vector<FragmentRange> ranges = FrameFragmentRanges(dataSet);
  if (frame >= ranges.size()) return bytes;
  const CDicomTag& pixelData = *dataSet.FindTag(0x7FE0, 0x0010);
  for (size_t i = ranges[frame].first; i < ranges[frame].first + ranges[frame].count; ++i) {
    const CDicomTag& fragment = *pixelData.m_Children[i + 1];
    bytes.emplace_back(fragment.m_Data.m_Bytes.get(), fragment.StoredLength());
  }
  return bytes;
}
