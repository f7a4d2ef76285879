/*
 * Reads and writes DIMSE command sets as runs of 8-byte little-endian headers (group, element,
 * 32-bit length) followed by values, with no VR on the wire. Value representations and names are
 * taken from a dictionary built once from the main dictionary table, with the command group table
 * below consulted after it. Parse turns bytes into a tag-sorted MCNetFieldArray, descending into
 * sequences and items as child fields. Encode writes the fields back in array order, refreshing a
 * 4-byte group length first, and EncodedSize predicts exactly the bytes EncodeField appends.
 * SetField, InsertField and the parser each keep the array ordered by tag.
 */
#include "download/NetCodec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "dicom/DicomDictionary.h"
#include "dicom/DicomTag.h"
#include "dicom/DicomVR.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

// Group 0x0000 command elements. FindNetRecord searches this table linearly and only after the
// data dictionary has no record of the tag, so an entry here is used only for tags the main table
// lacks.
const NetDictionaryEntry g_NetCommandDictionary[] = {
    {0x0000, 0x0000, "Group Length", "UL", "", "", 0},
    {0x0000, 0x0002, "Affected SOP Class UID", "UI", "", "", 0},
    {0x0000, 0x0003, "Requested SOP Class UID", "UI", "", "", 0},
    {0x0000, 0x0100, "Command Field", "US", "", "", 0},
    {0x0000, 0x0110, "Message ID", "US", "", "", 0},
    {0x0000, 0x0120, "Message ID Being Responded To", "US", "", "", 0},
    {0x0000, 0x0600, "Move Destination", "AE", "", "", 0},
    {0x0000, 0x0700, "Priority", "US", "", "", 0},
    {0x0000, 0x0800, "Data Set Type", "US", "", "", 0},
    {0x0000, 0x0900, "Status", "US", "", "", 0},
    {0x0000, 0x0901, "Offending Element", "AT", "", "", 0},
    {0x0000, 0x0902, "Error Comment", "LO", "", "", 0},
    {0x0000, 0x0903, "Error ID", "US", "", "", 0},
    {0x0000, 0x1000, "Affected SOP Instance UID", "UI", "", "", 0},
    {0x0000, 0x1001, "Requested SOP Instance UID", "UI", "", "", 0},
    {0x0000, 0x1002, "Event Type ID", "US", "", "", 0},
    {0x0000, 0x1005, "Attribute Identifier List", "AT", "", "", 0},
    {0x0000, 0x1008, "Action Type ID", "US", "", "", 0},
    {0x0000, 0x1020, "Number of Remaining Sub-operations", "US", "", "", 0},
    {0x0000, 0x1021, "Number of Completed Sub-operations", "US", "", "", 0},
    {0x0000, 0x1022, "Number of Failed Sub-operations", "US", "", "", 0},
    {0x0000, 0x1023, "Number of Warning Sub-operations", "US", "", "", 0},
    {0x0000, 0x1030, "Move Originator Application Entity Title", "AE", "", "", 0},
    {0x0000, 0x1031, "Move Originator Message ID", "US", "", "", 0},
    {0x0000, 0x0001, "Length to End", "UL", "", "", 0},
    {0x0000, 0x0010, "Recognition Code", "CS", "", "", 0},
    {0x0000, 0x0200, "Initiator", "AE", "", "", 0},
    {0x0000, 0x0300, "Receiver", "AE", "", "", 0},
    {0x0000, 0x0400, "Find Location", "AE", "", "", 0},
    {0x0000, 0x0850, "Number of Matches", "US", "", "", 0},
    {0x0000, 0x0860, "Response Sequence Number", "US", "", "", 0},
    {0x0000, 0x4000, "DIALOG Receiver", "AT", "", "", 0},
    {0x0000, 0x4010, "Terminal Type", "AT", "", "", 0},
    {0x0000, 0x5010, "Message Set ID", "SH", "", "", 0},
    {0x0000, 0x5020, "End Message ID", "SH", "", "", 0},
    {0x0000, 0x5110, "Display Format", "AT", "", "", 0},
    {0x0000, 0x5120, "Page Position ID", "AT", "", "", 0},
    {0x0000, 0x5130, "Text Format ID", "CS", "", "", 0},
    {0x0000, 0x5140, "Nor/Rev", "CS", "", "", 0},
    {0x0000, 0x5150, "Add Gray Scale", "CS", "", "", 0},
    {0x0000, 0x5160, "Borders", "CS", "", "", 0},
    {0x0000, 0x5170, "Copies", "IS", "", "", 0},
    {0x0000, 0x5180, "Magnification Type", "CS", "", "", 0},
    {0x0000, 0x5190, "Erase", "CS", "", "", 0},
    {0x0000, 0x51A0, "Print", "CS", "", "", 0},
    {0x0000, 0x51B0, "Overlays", "US", "", "", 0},
};
// Element count of the table above, so the linear search needs no end marker.
const size_t g_NetCommandDictionarySize = sizeof g_NetCommandDictionary / sizeof g_NetCommandDictionary[0];

const NetDataDictionary g_NetDataDictionary;

namespace {

// Commands carry no sequences; data elements nested deeper than this are not a command.
constexpr int kMaxSequenceDepth = 8;

// Group in the high half, so comparing keys orders by group, then element: (0x0008,0x0016) gives
// 0x00080016.
uint32_t TagKey(uint16_t group, uint16_t element) {
  return (static_cast<uint32_t>(group) << 16) | element;
}

// Copies at most size - 1 characters and zero-fills the rest, so the result is always
// NUL-terminated. With size 3 and "UL" the buffer holds 'U','L',0. The size must be at least 1.
void CopyText(char* to, size_t size, const char* from) {
  const size_t n = strnlen(from, size - 1);
  std::memcpy(to, from, n);
  std::memset(to + n, 0, size - n);
}

NetDictionaryEntry FromMainRecord(const DicomDictionaryEntry& main) {
  NetDictionaryEntry e{};
  e.group = main.group;
  e.element = main.element;
  CopyText(e.name, sizeof e.name, main.name);
  CopyText(e.vr, sizeof e.vr, main.vr);
  CopyText(e.secondVr, sizeof e.secondVr, main.secondVr);
  CopyText(e.thirdVr, sizeof e.thirdVr, main.thirdVr);
  return e;
}

// The records of the codec's data dictionary with an index to the first record of each tag.
struct NetDataRecords {
  std::vector<NetDictionaryEntry> records;
  std::unordered_map<uint32_t, size_t> firstOfTag;
};

// Built on the first call through a function-local static, so later calls share one table. The
// vector is reserved up front, which keeps the stored indexes and the record addresses
// FindNetRecord returns valid.
const NetDataRecords& DataRecords() {
  static const NetDataRecords built = [] {
    NetDataRecords r;
    r.records.reserve(g_DicomDictionaryTableSize);
    for (size_t i = 0; i < g_DicomDictionaryTableSize; ++i) {
      const DicomDictionaryEntry& main = g_DicomDictionaryTable[i];
      // Group 0x0044, elements 0x0100 to 0x010A, are left out of the codec's dictionary.
      if (main.group == 0x0044 && main.element >= 0x0100 && main.element <= 0x010A) continue;
      // emplace leaves an existing key alone, so for a tag listed more than once the index stays
      // at its first record.
      r.firstOfTag.emplace(TagKey(main.group, main.element), r.records.size());
      r.records.push_back(FromMainRecord(main));
    }
    return r;
  }();
  return built;
}

// The first record of the tag, data dictionary before command dictionary, groups folded.
const NetDictionaryEntry* FindNetRecord(uint16_t group, uint16_t element) {
  // Repeating groups are looked up under their base group: 0x5402 and 0x54FF both map to 0x5400,
  // and 0x6010 maps to 0x6000.
  if (group >= 0x5400 && group <= 0x54FF) group = 0x5400;
  if (group >= 0x6000 && group <= 0x6FFF) group = 0x6000;
  const NetDataRecords& data = DataRecords();
  if (auto it = data.firstOfTag.find(TagKey(group, element)); it != data.firstOfTag.end())
    return &data.records[it->second];
  for (size_t i = 0; i < g_NetCommandDictionarySize; ++i)
    if (g_NetCommandDictionary[i].group == group && g_NetCommandDictionary[i].element == element)
      return &g_NetCommandDictionary[i];
  return nullptr;
}

// The length goes to m_Length32 when it does not fit 16 bits or the VR uses a long length.
// Otherwise it goes to m_Length16. Exactly one of the two is non-zero for a non-empty value: 70000
// goes to m_Length32, and 12 on a "US" field goes to m_Length16.
void SetValueLength(MCNetField& f, uint32_t length) {
  if (length > 0xFFFF || IsLongLengthVR(WidenLatin1(f.VR()))) {
    f.m_Length16 = 0;
    f.m_Length32 = length;
  } else {
    f.m_Length16 = static_cast<uint16_t>(length);
    f.m_Length32 = 0;
  }
}

// A read position in bytes that never passes the bound it is given.
struct Reader {
  const uint8_t* bytes;
  size_t pos;

  bool ReadHeader(size_t end, uint16_t& group, uint16_t& element, uint32_t& length) {
    // Written as two checks so that end - pos cannot wrap when pos is already past end.
    if (pos > end || end - pos < 8) return false;
    group = LoadLE16(bytes + pos);
    element = LoadLE16(bytes + pos + 2);
    length = LoadLE32(bytes + pos + 4);
    pos += 8;
    return true;
  }

  bool ReadValue(size_t end, uint32_t length, MCNetField& f) {
    // An undefined length can never be a plain value. Checking against end - pos keeps the copy
    // inside the buffer; ReadHeader has already ensured pos <= end.
    if (length == kNetUndefinedLength || length > end - pos) return false;
    f.m_Value.assign(bytes + pos, bytes + pos + length);
    pos += length;
    SetValueLength(f, length);
    return true;
  }
};

bool ParseSequence(Reader& r, size_t end, MCNetField& sequence, uint32_t length, int depth);
uint64_t ChildrenSize(const MCNetField& f);

// What AddChild leaves in the 32-bit length once every child is added. The parser sets it once
// at the end: AddChild sums all children again for each one added.
void SetLengthFromChildren(MCNetField& f) {
  // The sum is clamped to one below the undefined-length marker, so a defined length computed here
  // never reads as undefined.
  const uint64_t sum = ChildrenSize(f);
  f.m_Length16 = 0;
  f.m_Length32 = sum >= kNetUndefinedLength ? kNetUndefinedLength - 1 : static_cast<uint32_t>(sum);
}

// One element inside an item: a sequence (VR "SQ" or an undefined length) recursively, any
// other value in full.
bool ParseNestedElement(Reader& r, size_t end, MCNetField& f, int depth) {
  uint32_t length = 0;
  if (!r.ReadHeader(end, f.m_Group, f.m_Element, length)) return false;
  f.LookUpVR();
  f.LookUpName();
  // An undefined length is also treated as a sequence, whatever the VR. With VR "OB" this is
  // encapsulated pixel data, whose items ParseSequence keeps as raw bytes.
  if (f.VR() == "SQ" || length == kNetUndefinedLength) return ParseSequence(r, end, f, length, depth + 1);
  return r.ReadValue(end, length, f);
}

// The content of one item: raw bytes inside encapsulated pixel data, elements otherwise.
bool ParseItem(Reader& r, size_t end, MCNetField& item, uint32_t length, bool raw, int depth) {
  if (length == kNetUndefinedLength) {
    // Raw fragments must carry a defined length.
    if (raw) return false;
    for (;;) {
      const size_t start = r.pos;
      uint16_t group, element;
      uint32_t delimiterLength;
      // Each header is read once to look for the item delimiter, then rewound so that
      // ParseNestedElement reads it again as an element. The delimiter's own length is skipped
      // unchecked.
      if (!r.ReadHeader(end, group, element, delimiterLength)) return false;
      if (group == kItemGroup && element == kItemDelimiter) break;
      r.pos = start;
      item.m_Children.emplace_back();
      if (!ParseNestedElement(r, end, item.m_Children.back(), depth)) return false;
    }
    item.m_Length16 = 0;
    item.m_Length32 = kNetUndefinedLength;
    return true;
  }
  // The child elements are bounded by itemEnd, so an element running past its item fails rather
  // than reading into the next one.
  if (length > end - r.pos) return false;
  const size_t itemEnd = r.pos + length;
  if (raw) {
    item.SetVR("OB");
    return r.ReadValue(itemEnd, length, item);
  }
  while (r.pos < itemEnd) {
    item.m_Children.emplace_back();
    if (!ParseNestedElement(r, itemEnd, item.m_Children.back(), depth)) return false;
  }
  SetLengthFromChildren(item);
  return true;
}

bool ParseSequence(Reader& r, size_t end, MCNetField& sequence, uint32_t length, int depth) {
  // The top-level parser starts at depth 1 and each nested sequence adds one, so at most
  // kMaxSequenceDepth levels of nesting are accepted.
  if (depth > kMaxSequenceDepth) return false;
  const bool rawItems = sequence.VR() == "OB";
  sequence.m_Length16 = 0;
  sequence.m_Length32 = 0;
  if (length == kNetUndefinedLength) {
    for (;;) {
      MCNetField item;
      uint32_t itemLength;
      if (!r.ReadHeader(end, item.m_Group, item.m_Element, itemLength)) return false;
      // In an undefined-length sequence, any header other than the sequence delimiter is parsed as
      // an item.
      if (item.m_Group == kItemGroup && item.m_Element == kSequenceDelimiter) break;
      if (!ParseItem(r, end, item, itemLength, rawItems, depth)) return false;
      sequence.m_Children.push_back(std::move(item));
    }
    sequence.m_Length32 = kNetUndefinedLength;
    return true;
  }
  if (length > end - r.pos) return false;
  const size_t sequenceEnd = r.pos + length;
  while (r.pos < sequenceEnd) {
    MCNetField item;
    uint32_t itemLength;
    if (!r.ReadHeader(sequenceEnd, item.m_Group, item.m_Element, itemLength)) return false;
    if (item.m_Group != kItemGroup || item.m_Element != kItem) {
      // An empty sequence written with a delimiter.
      const bool delimiter = item.m_Group == kItemGroup &&
                             (item.m_Element == kItemDelimiter || item.m_Element == kSequenceDelimiter);
      // The one non-item header allowed in a defined-length sequence is an empty sequence of
      // length 8 holding only a zero-length delimiter, for example (FFFE,E0DD) with length 0. The
      // sequence then keeps no children and a length of 0.
      return length == 8 && itemLength == 0 && delimiter;
    }
    if (!ParseItem(r, sequenceEnd, item, itemLength, rawItems, depth)) return false;
    sequence.m_Children.push_back(std::move(item));
  }
  SetLengthFromChildren(sequence);
  return true;
}

void AppendHeader(std::vector<uint8_t>& out, uint16_t group, uint16_t element, uint32_t length) {
  uint8_t header[8];
  StoreLE16(header, group);
  StoreLE16(header + 2, element);
  StoreLE32(header + 4, length);
  out.insert(out.end(), header, header + 8);
}

uint64_t ChildrenSize(const MCNetField& f) {
  uint64_t sum = 0;
  for (const MCNetField& child : f.m_Children) sum += child.EncodedSize();
  return sum;
}

// Children of an element are items and children of an item are elements; the role chooses
// the delimiter of an undefined length.
bool EncodeField(const MCNetField& f, std::vector<uint8_t>& out, bool asItem) {
  // A plain value's header takes its length from m_Value.size(), not from m_Length16 or
  // m_Length32.
  if (!f.IsContainer()) {
    if (f.m_Value.size() >= kNetUndefinedLength) return false;
    AppendHeader(out, f.m_Group, f.m_Element, static_cast<uint32_t>(f.m_Value.size()));
    out.insert(out.end(), f.m_Value.begin(), f.m_Value.end());
    return true;
  }
  const uint64_t content = ChildrenSize(f);
  // A defined length must fit below the undefined-length marker. An undefined length takes a
  // trailing delimiter instead: an element ends with the sequence delimiter and an item with the
  // item delimiter.
  if (!f.HasUndefinedLength() && content >= kNetUndefinedLength) return false;
  AppendHeader(out, f.m_Group, f.m_Element,
               f.HasUndefinedLength() ? kNetUndefinedLength : static_cast<uint32_t>(content));
  // Roles alternate on each level down: children of an element are written as items, and children
  // of an item as elements.
  for (const MCNetField& child : f.m_Children)
    if (!EncodeField(child, out, !asItem)) return false;
  if (f.HasUndefinedLength()) AppendHeader(out, kItemGroup, asItem ? kItemDelimiter : kSequenceDelimiter, 0);
  return true;
}

bool IsGroupLength(const MCNetField& f) { return f.m_Group == 0x0000 && f.m_Element == 0x0000; }

bool TagLess(const MCNetField& a, const MCNetField& b) {
  return TagKey(a.m_Group, a.m_Element) < TagKey(b.m_Group, b.m_Element);
}

}  // namespace

const std::vector<NetDictionaryEntry>& NetDataDictionary::Records() const { return DataRecords().records; }

void MCNetField::SetVR(const char* vr) { CopyText(m_VR, sizeof m_VR, vr); }

// The VR and name are cleared before the lookups, so a tag with no record does not keep the
// previous field's VR or name. Element 0x0000 still gets "UL".
void MCNetField::SetCommandValue(uint16_t element, const uint8_t value[2]) {
  m_Group = 0x0000;
  m_Element = element;
  SetVR("");
  m_Name.clear();
  LookUpVR();
  LookUpName();
  m_Children.clear();
  m_Value.assign(value, value + 2);
  SetValueLength(*this, 2);
}

void MCNetField::LookUpVR() {
  if (const NetDictionaryEntry* e = FindNetRecord(m_Group, m_Element))
    SetVR(e->vr);
  else if (m_Element == 0x0000)
    SetVR("UL");
}

void MCNetField::LookUpName() {
  // With no record, the existing name is kept.
  if (const NetDictionaryEntry* e = FindNetRecord(m_Group, m_Element)) m_Name = e->name;
}

void MCNetField::AddChild(const MCNetField& child) { AddChild(MCNetField(child)); }

void MCNetField::AddChild(MCNetField&& child) {
  m_Children.push_back(std::move(child));
  const uint64_t sum = ChildrenSize(*this);
  m_Length16 = 0;
  m_Length32 = sum >= kNetUndefinedLength ? kNetUndefinedLength - 1 : static_cast<uint32_t>(sum);
}

bool MCNetField::IsContainer() const {
  // An empty sequence counts as a container, so it is written as a header with length 0 and no
  // value.
  return !m_Children.empty() || HasUndefinedLength() || VR() == "SQ";
}

uint64_t MCNetField::EncodedSize() const {
  // Matches EncodeField byte for byte: 8 header bytes plus the value, or plus the children and an
  // 8-byte delimiter when the length is undefined.
  if (!IsContainer()) return 8 + static_cast<uint64_t>(m_Value.size());
  return 8 + ChildrenSize(*this) + (HasUndefinedLength() ? 8 : 0);
}

bool MCNetFieldArray::Parse(const uint8_t* bytes, size_t count) {
  Clear();
  if (count > 0 && bytes == nullptr) return false;
  try {
    // In the order read; sorted once at the end, as SetField for each would have left them.
    std::vector<std::unique_ptr<MCNetField>> read;
    Reader r{bytes, 0};
    bool ok = true;
    while (ok && r.pos < count) {
      auto f = std::make_unique<MCNetField>();
      uint32_t length = 0;
      ok = r.ReadHeader(count, f->m_Group, f->m_Element, length);
      if (!ok) break;
      // Whether an element is a sequence is decided by the main dictionary, while its stored VR
      // comes from the codec's records. A zero-length element is never parsed as a sequence.
      const bool isSequence = length != 0 && g_DicomDictionary.LookupVR(f->m_Group, f->m_Element) == L"SQ";
      f->LookUpVR();
      f->LookUpName();
      // A zero-length plain element is kept with an empty value and its default lengths.
      ok = isSequence ? ParseSequence(r, count, *f, length, 1) : length == 0 || r.ReadValue(count, length, *f);
      if (ok) read.push_back(std::move(f));
    }
    // Success needs every byte consumed. A short trailing header or an overrunning value leaves
    // the array empty.
    if (ok && r.pos == count) {
      // stable_sort keeps equal tags in the order they were read, so that the later one wins in
      // the loop below. If (0000,0110) appears twice, the second copy is the one kept.
      std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return TagLess(*a, *b); });
      for (auto& f : read) {
        // Of two elements with one tag the later one wins.
        if (!m_Fields.empty() && !TagLess(*m_Fields.back(), *f)) m_Fields.back() = std::move(f);
        else m_Fields.push_back(std::move(f));
      }
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  Clear();
  return false;
}

bool MCNetFieldArray::Encode(std::vector<uint8_t>& out) {
  out.clear();
  // An empty command encodes to nothing and is reported as a failure.
  if (m_Fields.empty()) return false;
  uint64_t others = 0;
  for (const auto& f : m_Fields)
    if (!IsGroupLength(*f)) others += f->EncodedSize();
  // The group length is refreshed only when it is a plain 4-byte value. It becomes the sum of
  // every other field's encoded size: two 2-byte fields give 10 + 10 = 20.
  if (MCNetField* groupLength = FindField(0x0000, 0x0000);
      groupLength && groupLength->m_Value.size() == 4 && groupLength->m_Children.empty()) {
    if (others > 0xFFFFFFFFu) return false;
    StoreLE32(groupLength->m_Value.data(), static_cast<uint32_t>(others));
  }
  try {
    uint64_t total = 0;
    for (const auto& f : m_Fields) total += f->EncodedSize();
    out.reserve(total);
    for (const auto& f : m_Fields)
      if (!EncodeField(*f, out, false)) {
        out.clear();
        return false;
      }
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

void MCNetFieldArray::SetField(const MCNetField& field) {
  auto at = m_Fields.begin();
  while (at != m_Fields.end() && TagLess(**at, field)) ++at;
  if (at != m_Fields.end() && !TagLess(field, **at))
    **at = field;
  else
    m_Fields.insert(at, std::make_unique<MCNetField>(field));
}

void MCNetFieldArray::InsertField(const MCNetField& field) {
  auto at = m_Fields.begin();
  while (at != m_Fields.end() && !TagLess(field, **at)) ++at;
  m_Fields.insert(at, std::make_unique<MCNetField>(field));
}

bool MCNetFieldArray::RemoveField(uint16_t group, uint16_t element) {
  // Only the first field with the tag is removed; a duplicate added by InsertField stays.
  for (auto it = m_Fields.begin(); it != m_Fields.end(); ++it)
    if ((*it)->m_Group == group && (*it)->m_Element == element) {
      m_Fields.erase(it);
      return true;
    }
  return false;
}

MCNetField* MCNetFieldArray::FindField(uint16_t group, uint16_t element) {
  // Returns the first match. After InsertField, that is the oldest field with the tag.
  for (auto& f : m_Fields)
    if (f->m_Group == group && f->m_Element == element) return f.get();
  return nullptr;
}

const MCNetField* MCNetFieldArray::FindField(uint16_t group, uint16_t element) const {
  for (const auto& f : m_Fields)
    if (f->m_Group == group && f->m_Element == element) return f.get();
  return nullptr;
}

void MCNetFieldArray::CopyFrom(const MCNetFieldArray& other) {
  // Every copy is made before m_Fields is replaced, so an allocation failure while copying leaves
  // this array as it was.
  std::vector<std::unique_ptr<MCNetField>> copies;
  copies.reserve(other.m_Fields.size());
  for (const auto& f : other.m_Fields) copies.push_back(std::make_unique<MCNetField>(*f));
  m_Fields = std::move(copies);
}
