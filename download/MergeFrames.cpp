#include "download/MergeFrames.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "imaging/FrameFragments.h"
#include "imaging/NativePixelData.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

void Call(const std::function<void()>& callback) {
  if (callback) callback();
}

bool Asks(const std::function<bool()>& question) { return question && question(); }

// What a merge calls back between the objects of a group.
struct MergeProgress {
  const std::function<void()>& keepResponsive;
  const std::function<bool()>& stopRequested;
};

// The objects written as one: the members of a group (the template first) or one object
// alone, with their positions in the image list.
struct Unit {
  std::vector<CDicomFile*> members;
  std::vector<size_t> positions;
};

std::wstring TransferSyntaxOf(const CDicomFile& file) {
  const CDicomTag* syntax = file.FindTag(0x0002, 0x0010);
  return syntax ? TrimWhite(syntax->GetText(kWholeValue)) : std::wstring();
}

// Whether an object may join its template's frames: the frames must be alike for one set of
// pixel attributes to describe them all.
bool AgreesWithTemplate(const CDicomFile& member, const CDicomFile& first) {
  return TransferSyntaxOf(member) == TransferSyntaxOf(first) && member.m_Rows == first.m_Rows &&
         member.m_Columns == first.m_Columns && member.m_BitsAllocated == first.m_BitsAllocated &&
         member.m_SamplesPerPixel == first.m_SamplesPerPixel &&
         member.GetPhotometricInterpretation() == first.GetPhotometricInterpretation();
}

std::vector<Unit> UnitsOf(const std::vector<CDicomFile*>& images) {
  std::vector<Unit> units;
  std::map<std::wstring, size_t> groupOfInstance;
  for (size_t position = 0; position < images.size(); ++position) {
    CDicomFile* image = images[position];
    if (!image) continue;
    const std::wstring instance = image->GetSOPInstanceUID();
    if (!instance.empty()) {
      const auto group = groupOfInstance.find(instance);
      if (group != groupOfInstance.end() && AgreesWithTemplate(*image, *units[group->second].members.front())) {
        units[group->second].members.push_back(image);
        units[group->second].positions.push_back(position);
        continue;
      }
      if (group == groupOfInstance.end()) groupOfInstance[instance] = units.size();
    }
    units.push_back({{image}, {position}});
  }
  return units;
}

const CDicomTag7FE0* NativeFramesOf(const CDicomFile& file) {
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
  return pixels && !pixels->m_Frames.empty() ? pixels : nullptr;
}

// The merged object and which members brought frames to it.
struct Merged {
  std::unique_ptr<CDicomFile> object;
  std::vector<bool> joined;
};

// Native frames copied as received, one member after the other: the merged frames hold
// exactly the bytes the members arrived with. Each member's decoded frames are released once
// its frames are taken; they are decoded again when they are needed.
Merged ConcatenateFrames(const std::vector<CDicomFile*>& members, const MergeProgress& progress) {
  Merged merged{std::make_unique<CDicomFile>(members.front()), std::vector<bool>(members.size())};
  auto pixelData = std::make_unique<CDicomTag7FE0>();
  if (const CDicomTag* own = members.front()->FindTag(0x7FE0, 0x0010); own && !own->m_Representation.m_VR.empty())
    pixelData->SetVR(own->m_Representation.m_VR);
  for (size_t k = 0; k < members.size(); ++k) {
    if (Asks(progress.stopRequested)) return {};
    CDicomFile& member = *members[k];
    const CDicomTag7FE0* received = NativeFramesOf(member);
    if (!received) continue;
    // The frames only: a value that held more keeps the rest in a buffer after them.
    const size_t count =
        std::min<size_t>({member.m_FrameCount, received->m_Frames.size(), received->m_FrameLengths.size()});
    if (count == 0) continue;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t length = received->m_FrameLengths[i];
      HeapBytes copy = NewFrameBuffer(length);
      if (!copy || !received->m_Frames[i]) return {};
      memcpy(copy.get(), received->m_Frames[i].get(), length);
      pixelData->m_Frames.push_back(std::move(copy));
      pixelData->m_FrameLengths.push_back(length);
    }
    ReleaseFrames(member);
    merged.joined[k] = true;
    Call(progress.keepResponsive);
  }
  const size_t frames = pixelData->m_Frames.size();
  if (frames == 0 || frames > UINT32_MAX) return {};
  SetNumberOfFrames(*merged.object, static_cast<uint32_t>(frames));
  merged.object->AttachTag(std::move(pixelData));
  return merged;
}

// A fragment item holding a copy of the fragment's bytes, brought to even length with a zero
// byte as items of encapsulated data must be (PS3.5 A.4); null when memory runs out.
std::unique_ptr<CDicomTag> CopyFragment(const CDicomTag& fragment) {
  auto item = std::make_unique<CDicomTag>();
  item->m_Group = kItemGroup;
  item->m_Element = kItem;
  const uint32_t length = fragment.StoredLength();
  if (length == 0) return item;
  const uint32_t even = length + (length & 1);
  if (even < length) return nullptr;
  HeapBytes bytes = NewFrameBuffer(even);
  if (!bytes) return nullptr;
  memcpy(bytes.get(), fragment.m_Data.m_Bytes.get(), length);
  if (even > length) bytes.get()[length] = 0;
  item->m_Data.m_Bytes = std::move(bytes);
  item->m_Data.m_LongLength = even;
  return item;
}

// Encapsulated frames: every fragment of every member's frames, in order, under a Basic
// Offset Table that points at each frame's first fragment item.
Merged JoinFragments(const std::vector<CDicomFile*>& members, const MergeProgress& progress) {
  Merged merged{nullptr, std::vector<bool>(members.size())};
  auto pixelData = std::make_unique<CDicomTag7FE0>();
  pixelData->SetVR(L"OB");  // the VR of encapsulated Pixel Data (PS3.5 A.4)
  pixelData->m_Data.m_LongLength = kUndefinedLength;
  auto table = std::make_unique<CDicomTag>();
  table->m_Group = kItemGroup;
  table->m_Element = kItem;
  pixelData->m_Children.push_back(std::move(table));
  std::vector<uint8_t> offsets;
  uint64_t offset = 0;  // of the next fragment item from the first one
  for (size_t k = 0; k < members.size(); ++k) {
    if (Asks(progress.stopRequested)) return {};
    const CDicomTag* received = members[k]->FindTag(0x7FE0, 0x0010);
    if (!received) continue;
    const std::vector<FragmentRange> ranges = FrameFragmentRanges(*members[k]);
    for (const FragmentRange& range : ranges) {
      if (offset > UINT32_MAX) return {};
      offsets.resize(offsets.size() + 4);
      StoreLE32(offsets.data() + offsets.size() - 4, static_cast<uint32_t>(offset));
      for (size_t i = range.first; i < range.first + range.count; ++i) {
        std::unique_ptr<CDicomTag> item = CopyFragment(*received->m_Children[i + 1]);
        if (!item) return {};
        offset += 8 + uint64_t{item->StoredLength()};
        pixelData->m_Children.push_back(std::move(item));
      }
    }
    merged.joined[k] = !ranges.empty();
    Call(progress.keepResponsive);
  }
  const uint64_t frames = offsets.size() / 4;
  if (frames == 0 || frames > UINT32_MAX) return {};
  if (!pixelData->m_Children.front()->SetValue(offsets.data(), static_cast<uint32_t>(offsets.size()))) return {};
  for (auto& child : pixelData->m_Children) child->m_Parent = pixelData.get();
  pixelData->PadValue();
  merged.object = std::make_unique<CDicomFile>(members.front());
  merged.object->AttachTag(std::move(pixelData));
  SetNumberOfFrames(*merged.object, static_cast<uint32_t>(frames));
  return merged;
}

Merged MergeGroup(const std::vector<CDicomFile*>& members, const MergeProgress& progress) {
  return members.front()->IsUncompressed() ? ConcatenateFrames(members, progress) : JoinFragments(members, progress);
}

}  // namespace

std::vector<SeriesObject> MergeFramesToMultiframe(const std::vector<CDicomFile*>& images,
                                                  const std::function<void()>& keepResponsive,
                                                  const std::function<bool()>& stopRequested) {
  const MergeProgress progress{keepResponsive, stopRequested};
  std::vector<std::pair<size_t, SeriesObject>> written;  // by position in the list
  bool anyMerged = false;
  for (const Unit& unit : UnitsOf(images)) {
    Merged merged;
    if (unit.members.size() > 1) {
      merged = MergeGroup(unit.members, progress);
      if (Asks(stopRequested)) return {};
    }
    for (size_t k = 0; k < unit.members.size(); ++k) {
      if (merged.object && merged.joined[k]) continue;
      written.emplace_back(unit.positions[k], SeriesObject{unit.members[k], nullptr});
    }
    if (merged.object) {
      CDicomFile* object = merged.object.get();
      written.emplace_back(unit.positions.front(), SeriesObject{object, std::move(merged.object)});
      anyMerged = true;
    }
  }
  if (!anyMerged) return {};
  std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SeriesObject> objects;
  objects.reserve(written.size());
  for (auto& entry : written) objects.push_back(std::move(entry.second));
  return objects;
}
