#pragma once
// The network codec of DIMSE command sets (implicit VR little endian, PS3.7 Annex E) and the
// raw PDU buffer. Data sets of received objects do not pass through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An owned byte buffer: a whole PDU or the joined data set of a message.
class MCNetData {
 public:
  MCNetData() = default;
  explicit MCNetData(std::vector<uint8_t> bytes) : m_Buffer(std::move(bytes)) {}
  virtual ~MCNetData() = default;
  const uint8_t* Data() const { return m_Buffer.data(); }
  uint64_t Length() const { return m_Buffer.size(); }
  std::vector<uint8_t> m_Buffer;
};

// One record of the codec's dictionaries.
struct NetDictionaryEntry {
  uint16_t group;
  uint16_t element;
  char name[256];
  char vr[3];
  char secondVr[3];  // empty when there is none; not used by the codec
  char thirdVr[3];
  char zero;
};

// The command elements of PS3.7: the 24 current ones, then 22 retired ones.
extern const NetDictionaryEntry g_NetCommandDictionary[];
extern const size_t g_NetCommandDictionarySize;

// The codec's data dictionary: the records of the main data dictionary's table, in its order,
// without (0044,0100) to (0044,010A); made from that table on first use.
class NetDataDictionary {
 public:
  const std::vector<NetDictionaryEntry>& Records() const;
};
extern const NetDataDictionary g_NetDataDictionary;

constexpr uint32_t kNetUndefinedLength = 0xFFFFFFFF;

// One data element; the items of a sequence, or the elements of an item, are its children.
class MCNetField {
 public:
  virtual ~MCNetField() = default;

  // The larger of the two lengths; 0xFFFFFFFF for an undefined length.
  uint32_t Length() const { return m_Length16 > m_Length32 ? m_Length16 : m_Length32; }
  bool HasUndefinedLength() const { return m_Length32 == kNetUndefinedLength; }
  std::string VR() const { return std::string(m_VR, m_VR[0] ? (m_VR[1] ? 2 : 1) : 0); }
  void SetVR(const char* vr);

  // Makes this the element (0000,element) with its VR and name from the dictionaries and the
  // two bytes as its value.
  void SetCommandValue(uint16_t element, const uint8_t value[2]);
  // The VR or name from the dictionaries: the data dictionary first, then the command
  // dictionary; groups 5400-54FF are looked up as 5400 and 6000-6FFF as 6000. Without a record
  // an element numbered 0000 becomes "UL", anything else keeps what it had.
  void LookUpVR();
  void LookUpName();
  // Appends a copy (or takes the field) and sets the 32-bit length to the summed encoded
  // sizes of all children.
  void AddChild(const MCNetField& child);
  void AddChild(MCNetField&& child);

  // The bytes this field takes when encoded: header, value or children, delimiters.
  uint64_t EncodedSize() const;
  // A sequence or item: written with its children instead of a value.
  bool IsContainer() const;

  uint16_t m_Group = 0;
  uint16_t m_Element = 0;
  char m_VR[3] = {0, 0, 0};
  std::string m_Name;
  uint16_t m_Length16 = 0;
  uint32_t m_Length32 = 0;
  std::vector<uint8_t> m_Value;
  std::vector<MCNetField> m_Children;
};

// A command set: its elements in ascending (group, element) order.
class MCNetFieldArray {
 public:
  MCNetFieldArray() = default;
  MCNetFieldArray(const MCNetFieldArray& other) { CopyFrom(other); }
  MCNetFieldArray& operator=(const MCNetFieldArray& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  virtual ~MCNetFieldArray() = default;

  // Empties the array and reads implicit VR little endian elements until the bytes are used
  // up. True only when the last element ends exactly at the end; on false the array is empty.
  bool Parse(const uint8_t* bytes, size_t count);
  // All elements in their order, (0000,0000) (when it has a 4-byte value) set to the size of
  // all the others. False for an empty array or when memory runs out.
  bool Encode(std::vector<uint8_t>& out);

  // Copies the field over the element of its tag, or inserts it at its place.
  void SetField(const MCNetField& field);
  // Inserts a copy before the first element with a greater tag.
  void InsertField(const MCNetField& field);
  // Removes the first element of the tag; false when there is none.
  bool RemoveField(uint16_t group, uint16_t element);
  // The first element of the tag, or null.
  MCNetField* FindField(uint16_t group, uint16_t element);
  const MCNetField* FindField(uint16_t group, uint16_t element) const;
  void CopyFrom(const MCNetFieldArray& other);
  void Clear() { m_Fields.clear(); }
  size_t Size() const { return m_Fields.size(); }

  std::vector<std::unique_ptr<MCNetField>> m_Fields;
};
