// The Part 10 file writer (PS3.10 7.1, PS3.5 7): values go out straight from their buffers
// through one large stdio buffer per file; only big-endian values pass through a small swap
// buffer. Every write is checked, so a full disk never yields a file reported as written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dicom/DicomFile.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kMaxShortLength = 0xFFFF;
// Large enough that the small elements of a file cost one write call between the values.
constexpr size_t kFileBufferSize = size_t{1} << 20;

// Kept aside while an object without palette tables of its own is written.
constexpr uint16_t kPaletteElements[] = {0x1101, 0x1102, 0x1103, 0x1199, 0x1201, 0x1202, 0x1203};

// "PALETTE COLOR" objects, and those whose Pixel Presentation is COLOR or MIXED: their tables
// are a Supplemental Palette Color Lookup Table (PS3.3 C.7.6.19).
bool HasOwnPaletteTables(const CTagArray& set) {
  if (set.IsPaletteColor()) return true;
  const std::wstring presentation = set.GetPixelPresentation();
  return presentation == L"COLOR" || presentation == L"MIXED";
}

bool IsItem(const CDicomTag& tag) { return tag.m_Group == kItemGroup && tag.m_Element == kItem; }
bool IsPixelData(const CDicomTag& tag) { return tag.m_Group == 0x7FE0 && tag.m_Element == 0x0010; }
bool IsGroupLength(const CDicomTag& tag) { return tag.m_Element == 0x0000 && tag.m_Group != kItemGroup; }

// A group length element as written: its header (tag, "UL" and a 16-bit length, or tag and a
// 32-bit length) and its 4-byte value. Only a group of 4 GiB or more leaves it out, and no
// defined length can hold such a group.
constexpr uint64_t kGroupLengthSize = 12;

// An item that holds raw bytes (a fragment) rather than elements; the same rule as the
// container's encoded sizes.
bool IsRawItem(const CDicomTag& item) {
  return item.GetEffectiveVR() == L"OB" || (item.m_Children.empty() && item.StoredLength());
}

bool IsVRCode(std::wstring_view vr) {
  return vr.size() == 2 && std::all_of(vr.begin(), vr.end(), [](wchar_t c) { return c >= L'A' && c <= L'Z'; });
}

// The VR that goes into the file: the element's own, else the one it is given (its guess, or
// "SQ" for an element with children), else "SQ" for an undefined length. Text that is no VR
// code at all goes out as "UN", which any reader can take.
std::wstring VRToWrite(CDicomTag& element) {
  std::wstring vr = element.GetEffectiveVR();
  if (vr.empty()) vr = element.GetVR();
  if (vr.empty() && element.GetLength() == kUndefinedLength) vr = L"SQ";
  return IsVRCode(vr) ? vr : L"UN";
}

// The explicit-VR header of a value of `length` bytes: the VR written and whether it takes the
// reserved field and a 32-bit length. A value too long for a 16-bit length field goes out as
// "UN" (PS3.5 6.2.2), never with a cut length.
struct ExplicitHeader {
  std::wstring vr;
  bool longLength;
};

ExplicitHeader ExplicitHeaderFor(CDicomTag& element, uint64_t length) {
  std::wstring vr = VRToWrite(element);
  if (IsLongLengthVR(vr)) return {vr, true};
  if (length > kMaxShortLength) return {L"UN", true};
  return {vr, false};
}

bool WriteBytes(FILE* file, const void* bytes, size_t count) {
  return count == 0 || fwrite(bytes, 1, count, file) == count;
}

bool Write16(FILE* file, uint16_t value, bool littleEndian) {
  uint8_t bytes[2];
  if (littleEndian) StoreLE16(bytes, value);
  else StoreBE16(bytes, value);
  return WriteBytes(file, bytes, 2);
}

bool Write32(FILE* file, uint32_t value, bool littleEndian) {
  uint8_t bytes[4];
  if (littleEndian) StoreLE32(bytes, value);
  else StoreBE32(bytes, value);
  return WriteBytes(file, bytes, 4);
}

bool WriteVRText(FILE* file, const std::wstring& vr) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])};
  return WriteBytes(file, bytes, 2);
}

// Writes a run of bytes with every whole unit reversed, through a fixed buffer, so that no
// copy of a whole value is needed. Pieces may split units; a trailing partial unit goes out
// as it is (the reader leaves it so too).
class SwappingWriter {
 public:
  SwappingWriter(FILE* file, size_t unit) : file_(file), unit_(unit) {}

  bool Put(const uint8_t* bytes, size_t count) {
    while (count) {
      const size_t n = std::min(count, sizeof buffer_ - fill_);
      memcpy(buffer_ + fill_, bytes, n);
      fill_ += n;
      bytes += n;
      count -= n;
      if (fill_ == sizeof buffer_ && !Flush(false)) return false;
    }
    return true;
  }
  bool Finish() { return Flush(true); }

 private:
  bool Flush(bool last) {
    const size_t whole = fill_ - fill_ % unit_;
    SwapUnitsInPlace(buffer_, whole, unit_);
    const size_t out = last ? fill_ : whole;
    if (!WriteBytes(file_, buffer_, out)) return false;
    memmove(buffer_, buffer_ + out, fill_ - out);
    fill_ -= out;
    return true;
  }

  FILE* file_;
  size_t unit_;
  size_t fill_ = 0;
  uint8_t buffer_[32 * 1024];  // a multiple of every unit
};

// How WriteElement writes an element.
enum class Form { Item, Encapsulated, Sequence, NativePixels, Ordinary };

// Native top-level Pixel Data held as frames.
CDicomTag7FE0* NativeFrames(CDicomTag& element) {
  auto* pixels = dynamic_cast<CDicomTag7FE0*>(&element);
  return pixels && !pixels->m_Frames.empty() ? pixels : nullptr;
}

// The byte count of the frames, plus the zero byte that makes an odd count even.
uint64_t NativePixelLength(const CDicomTag7FE0& pixels) {
  uint64_t sum = 0;
  const size_t frames = std::min(pixels.m_Frames.size(), pixels.m_FrameLengths.size());
  for (size_t i = 0; i < frames; ++i) sum += pixels.m_FrameLengths[i];
  return sum + (sum & 1);
}

// Stores a recomputed defined length; false when it does not fit the 32-bit field.
bool SetDefinedLength(CDicomTag& element, uint64_t length) {
  if (length >= kUndefinedLength) return false;
  element.m_Data.m_ShortLength = 0;
  element.m_Data.m_LongLength = static_cast<uint32_t>(length);
  return true;
}

void MoveLengthsToShortField(std::vector<std::unique_ptr<CDicomTag>>& elements) {
  for (auto& element : elements) {
    CTagData& data = element->m_Data;
    // A value over 65535 bytes keeps its 32-bit length; it is written as "UN".
    if (!IsItem(*element) && !IsLongLengthVR(element->GetEffectiveVR()) && data.m_LongLength != 0 &&
        data.m_LongLength != kUndefinedLength && data.m_ShortLength == 0 && data.m_LongLength <= kMaxShortLength) {
      data.m_ShortLength = static_cast<uint16_t>(data.m_LongLength);
      data.m_LongLength = 0;
    }
    MoveLengthsToShortField(element->m_Children);
  }
}

void MoveLengthsToLongField(std::vector<std::unique_ptr<CDicomTag>>& elements, bool metaGroupExplicit) {
  for (auto& element : elements) {
    CTagData& data = element->m_Data;
    if (!IsLongLengthVR(element->GetEffectiveVR())) {
      if (metaGroupExplicit && element->m_Group == 0x0002) {
        if (data.m_ShortLength == 0 && data.m_LongLength != 0 && data.m_LongLength <= kMaxShortLength) {
          data.m_ShortLength = static_cast<uint16_t>(data.m_LongLength);
          data.m_LongLength = 0;
        }
      } else if (data.m_ShortLength != 0 && data.m_LongLength == 0) {
        data.m_LongLength = data.m_ShortLength;
        data.m_ShortLength = 0;
      }
    }
    MoveLengthsToLongField(element->m_Children, false);
  }
}

// Restores the encoding flags of a data set when a scope ends, on every path.
class EncodingScope {
 public:
  explicit EncodingScope(CDicomHeader& header)
      : header_(header), explicitVR_(header.m_ExplicitVR), littleEndian_(header.m_LittleEndian) {}
  ~EncodingScope() {
    header_.m_ExplicitVR = explicitVR_;
    header_.m_LittleEndian = littleEndian_;
  }
  EncodingScope(const EncodingScope&) = delete;
  EncodingScope& operator=(const EncodingScope&) = delete;

 private:
  CDicomHeader& header_;
  bool explicitVR_;
  bool littleEndian_;
};

Form FormOf(const CDicomHeader& header, CDicomTag& element) {
  if (IsItem(element)) return Form::Item;
  if (IsPixelData(element) && !element.m_Children.empty()) return Form::Encapsulated;
  // An element with children has nothing else to write, so it is written as a sequence.
  if (IsSequenceForm(element, header.m_ExplicitVR) || !element.m_Children.empty()) return Form::Sequence;
  if (IsPixelData(element) && !element.m_Parent && header.IsUncompressed() && NativeFrames(element))
    return Form::NativePixels;
  return Form::Ordinary;
}

// The VR of a sequence in explicit VR: "SQ", as its items are written in the data set's own
// encoding (a "UN" sequence would promise implicit VR little endian, PS3.5 6.2.2); only "OB"
// of undefined length stays, a sequence of raw fragments.
std::wstring SequenceVR(CDicomTag& element) {
  if (element.GetLength() == kUndefinedLength && VRToWrite(element) == L"OB") return L"OB";
  return L"SQ";
}

// After a change of encoding: the defined lengths of sequences and items, and for the whole
// data set the length of every group present, in the new encoding.
void RecomputeLengths(CDicomHeader& header, std::vector<std::unique_ptr<CDicomTag>>& elements) {
  for (auto& element : elements) header.WrittenElementSize(*element);
  if (&elements != &header.m_Tags) return;
  std::vector<uint16_t> groups;
  for (const auto& tag : header.m_Tags)
    if (groups.empty() || groups.back() != tag->m_Group) groups.push_back(tag->m_Group);
  for (uint16_t group : groups) header.UpdateGroupLength(group);
}

}  // namespace

uint64_t CDicomHeader::WrittenElementSize(CDicomTag& element) {
  if (IsGroupLength(element)) return kGroupLengthSize;
  const uint64_t sequenceHeader = m_ExplicitVR ? 12 : 8;
  const bool undefined = element.GetLength() == kUndefinedLength;
  switch (FormOf(*this, element)) {
    case Form::Item: {
      uint64_t content = 0;
      if (IsRawItem(element)) content = element.StoredLength();
      else
        for (auto& child : element.m_Children) content += WrittenElementSize(*child);
      if (!undefined) SetDefinedLength(element, content);
      return 8 + content + (undefined ? 8 : 0);
    }
    case Form::Encapsulated: {
      uint64_t size = sequenceHeader + 8;
      for (const auto& fragment : element.m_Children) size += 8 + uint64_t{fragment->StoredLength()};
      return size;
    }
    case Form::Sequence: {
      uint64_t content = 0;
      for (auto& child : element.m_Children) content += WrittenElementSize(*child);
      if (!undefined) SetDefinedLength(element, content);
      return sequenceHeader + content + (undefined ? 8 : 0);
    }
    case Form::NativePixels: {
      const uint64_t length = NativePixelLength(*NativeFrames(element));
      const bool longHeader = m_ExplicitVR && ExplicitHeaderFor(element, length).longLength;
      return (longHeader ? 12 : 8) + length;
    }
    case Form::Ordinary:
      break;
  }
  const uint64_t length = element.StoredLength();
  const bool longHeader = m_ExplicitVR && ExplicitHeaderFor(element, length).longLength;
  return (longHeader ? 12 : 8) + length;
}

bool CDicomHeader::WriteTag(FILE* file, uint16_t group, uint16_t element) {
  return Write16(file, group, m_LittleEndian) && Write16(file, element, m_LittleEndian);
}

bool CDicomHeader::WriteVR(FILE* file, CDicomTag& element) { return WriteVRText(file, VRToWrite(element)); }

bool CDicomHeader::WriteVRAndLength(FILE* file, CDicomTag& element, uint32_t length) {
  if (!m_ExplicitVR) return Write32(file, length, m_LittleEndian);
  const ExplicitHeader header = ExplicitHeaderFor(element, length);
  if (!WriteVRText(file, header.vr)) return false;
  if (header.longLength) return Write16(file, 0, m_LittleEndian) && Write32(file, length, m_LittleEndian);
  return Write16(file, static_cast<uint16_t>(length), m_LittleEndian);
}

bool CDicomHeader::WriteValue(FILE* file, const CDicomTag& element) {
  const uint32_t length = element.StoredLength();
  if (length == 0) return true;
  const uint8_t* bytes = element.m_Data.m_Bytes.get();
  const size_t unit = m_LittleEndian ? 1 : BigEndianSwapUnit(element.GetEffectiveVR());
  if (unit == 1) return WriteBytes(file, bytes, length);
  SwappingWriter writer(file, unit);
  return writer.Put(bytes, length) && writer.Finish();
}

bool CDicomHeader::WriteSequenceDelimiter(FILE* file) {
  return WriteTag(file, kItemGroup, kSequenceDelimiter) && Write32(file, 0, m_LittleEndian);
}

bool CDicomHeader::WriteSequence(FILE* file, CDicomTag& element) {
  if (element.GetEffectiveVR().empty()) element.SetVR(L"SQ");
  const bool undefined = element.GetLength() == kUndefinedLength;
  if (!undefined) {
    // The length of a defined-length sequence follows its items as they are now.
    uint64_t content = 0;
    for (auto& child : element.m_Children) content += WrittenElementSize(*child);
    if (!SetDefinedLength(element, content)) return false;
  }
  if (!WriteTag(file, element.m_Group, element.m_Element)) return false;
  if (m_ExplicitVR && !(WriteVRText(file, SequenceVR(element)) && Write16(file, 0, m_LittleEndian))) return false;
  if (!Write32(file, element.GetLength(), m_LittleEndian)) return false;
  return WriteElements(file, element.m_Children) && (!undefined || WriteSequenceDelimiter(file));
}

bool CDicomHeader::WriteEncapsulatedPixelData(FILE* file, CDicomTag& element) {
  // Encapsulated Pixel Data has the undefined length (PS3.5 A.4), whatever was read.
  element.m_Data.m_ShortLength = 0;
  element.m_Data.m_LongLength = kUndefinedLength;
  if (!WriteTag(file, element.m_Group, element.m_Element)) return false;
  if (m_ExplicitVR) {
    std::wstring vr = VRToWrite(element);
    if (vr != L"OB" && vr != L"OW") vr = L"OB";
    if (!WriteVRText(file, vr) || !Write16(file, 0, m_LittleEndian)) return false;
  }
  if (!Write32(file, kUndefinedLength, m_LittleEndian)) return false;
  // The Basic Offset Table first, then the fragments, each as an item of its bytes.
  for (const auto& fragment : element.m_Children) {
    const uint32_t length = fragment->StoredLength();
    if (!WriteTag(file, kItemGroup, kItem) || !Write32(file, length, m_LittleEndian) ||
        !WriteBytes(file, fragment->m_Data.m_Bytes.get(), length))
      return false;
  }
  return WriteSequenceDelimiter(file);
}

bool CDicomHeader::WriteElement(FILE* file, CDicomTag& element) {
  switch (FormOf(*this, element)) {
    case Form::Item: {
      const bool undefined = element.GetLength() == kUndefinedLength;
      uint64_t content = 0;
      const bool raw = IsRawItem(element);
      if (raw) content = element.StoredLength();
      else
        for (auto& child : element.m_Children) content += WrittenElementSize(*child);
      if (!undefined && !SetDefinedLength(element, content)) return false;
      if (!WriteTag(file, kItemGroup, kItem) || !Write32(file, element.GetLength(), m_LittleEndian)) return false;
      if (raw ? !WriteBytes(file, element.m_Data.m_Bytes.get(), element.StoredLength())
              : !WriteElements(file, element.m_Children))
        return false;
      return !undefined || (WriteTag(file, kItemGroup, kItemDelimiter) && Write32(file, 0, m_LittleEndian));
    }
    case Form::Encapsulated:
      return WriteEncapsulatedPixelData(file, element);
    case Form::Sequence:
      return WriteSequence(file, element);
    case Form::NativePixels: {
      CDicomTag7FE0& pixels = *NativeFrames(element);
      const uint64_t length = NativePixelLength(pixels);
      if (length >= kUndefinedLength) return false;
      if (!WriteTag(file, element.m_Group, element.m_Element) ||
          !WriteVRAndLength(file, element, static_cast<uint32_t>(length)))
        return false;
      const size_t frames = std::min(pixels.m_Frames.size(), pixels.m_FrameLengths.size());
      const uint8_t pad = 0;
      uint64_t written = 0;
      if (!m_LittleEndian && pixels.GetEffectiveVR() == L"OW") {
        SwappingWriter writer(file, 2);
        for (size_t i = 0; i < frames; ++i) {
          if (!pixels.m_Frames[i] && pixels.m_FrameLengths[i]) return false;
          if (!writer.Put(pixels.m_Frames[i].get(), pixels.m_FrameLengths[i])) return false;
          written += pixels.m_FrameLengths[i];
        }
        return (written == length || writer.Put(&pad, 1)) && writer.Finish();
      }
      for (size_t i = 0; i < frames; ++i) {
        if (!pixels.m_Frames[i] && pixels.m_FrameLengths[i]) return false;
        if (!WriteBytes(file, pixels.m_Frames[i].get(), pixels.m_FrameLengths[i])) return false;
        written += pixels.m_FrameLengths[i];
      }
      return written == length || WriteBytes(file, &pad, 1);
    }
    case Form::Ordinary:
      break;
  }
  return WriteTag(file, element.m_Group, element.m_Element) &&
         WriteVRAndLength(file, element, element.StoredLength()) && WriteValue(file, element);
}

bool CDicomHeader::WriteElements(FILE* file, std::vector<std::unique_ptr<CDicomTag>>& elements) {
  for (size_t i = 0; i < elements.size(); ++i)
    if (IsGroupLength(*elements[i]) ? !WriteGroupLength(file, elements, i) : !WriteElement(file, *elements[i]))
      return false;
  return true;
}

bool CDicomHeader::WriteGroupLength(FILE* file, std::vector<std::unique_ptr<CDicomTag>>& elements, size_t index) {
  const uint16_t group = elements[index]->m_Group;
  uint64_t length = 0;
  for (size_t i = index + 1; i < elements.size() && elements[i]->m_Group == group; ++i)
    length += WrittenElementSize(*elements[i]);
  if (length > 0xFFFFFFFFu) return true;
  if (!WriteTag(file, group, 0x0000)) return false;
  const bool header = m_ExplicitVR ? WriteVRText(file, L"UL") && Write16(file, 4, m_LittleEndian)
                                   : Write32(file, 4, m_LittleEndian);
  if (!header) return false;
  return Write32(file, static_cast<uint32_t>(length), m_LittleEndian);
}

bool CDicomHeader::WriteMetaGroup(FILE* file) {
  EncodingScope restore(*this);
  // File meta information is explicit VR little endian (PS3.10 7.1).
  m_ExplicitVR = true;
  m_LittleEndian = true;
  for (auto& tag : m_Tags)
    if (tag->m_Group == 0x0002 && !WriteElement(file, *tag)) return false;
  return true;
}

void CDicomHeader::ConvertToExplicitVR(std::vector<std::unique_ptr<CDicomTag>>& elements) {
  MoveLengthsToShortField(elements);
  RecomputeLengths(*this, elements);
}

void CDicomHeader::ConvertToImplicitVR(std::vector<std::unique_ptr<CDicomTag>>& elements) {
  // Group 0002 of a Part 10 file stays in explicit VR.
  MoveLengthsToLongField(elements, m_HasPreamble);
  RecomputeLengths(*this, elements);
}

bool CDicomHeader::WriteToFile(FILE* file) {
  if (!file) return false;
  UpdateEncodingFromTransferSyntax();
  if (m_ReadAsImplicitVR && m_ExplicitVR) ConvertToExplicitVR(m_Tags);
  else if (!m_ReadAsImplicitVR && !m_ExplicitVR) ConvertToImplicitVR(m_Tags);

  if (m_HasPreamble && !(WriteBytes(file, m_Preamble, sizeof m_Preamble) && WriteBytes(file, "DICM", 4)))
    return false;
  bool metaGroupWritten = false;
  for (size_t i = 0; i < m_Tags.size(); ++i) {
    CDicomTag& tag = *m_Tags[i];
    if (tag.m_Group == 0x0002) {
      // Group 0002 goes out whole, at its first element.
      if (!metaGroupWritten && !WriteMetaGroup(file)) return false;
      metaGroupWritten = true;
      continue;
    }
    if (tag.m_Element == 0x0000 && !m_GroupLengths) continue;
    if (IsGroupLength(tag) ? !WriteGroupLength(file, m_Tags, i) : !WriteElement(file, tag)) return false;
  }
  return true;
}

bool CDicomFile::SaveAs(const std::wstring& path) {
  // Palette tables only in objects they belong to: the others' are taken out for the write
  // (the elements themselves, so nothing has to be copied) and put back afterwards.
  std::vector<std::unique_ptr<CDicomTag>> setAside;
  if (!HasOwnPaletteTables(*this)) {
    for (uint16_t number : kPaletteElements) {
      const size_t index = FindTagIndex(0x0028, number);
      if (index == npos) continue;
      setAside.push_back(std::move(m_Tags[index]));
      m_Tags.erase(m_Tags.begin() + static_cast<ptrdiff_t>(index));
    }
    if (!setAside.empty()) UpdateGroupLength(0x0028);
  }

  bool written = false;
  const std::string name = Utf8FromWide(path);
  // A file at the path is replaced by a new one (never written through, whatever it is).
  if (!name.empty() && (unlink(name.c_str()) == 0 || errno == ENOENT)) {
    if (FILE* file = fopen(name.c_str(), "wbe")) {
      // One buffer per thread for all its writes: a fresh one per file would cost a page
      // fault per 4 KiB of it.
      thread_local std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(malloc(kFileBufferSize)));
      if (buffer) setvbuf(file, buffer.get(), _IOFBF, kFileBufferSize);
      written = WriteToFile(file);
      written = fflush(file) == 0 && written;
      struct stat info {};
      if (fstat(fileno(file), &info) == 0 && !(info.st_mode & S_IWUSR)) (void)fchmod(fileno(file), info.st_mode | S_IWUSR);
      // The data still buffered by the kernel may fail here (a quota, a network file system).
      written = fclose(file) == 0 && written;
    }
  }

  for (auto& element : setAside) AttachTag(std::move(element));
  return written;
}
