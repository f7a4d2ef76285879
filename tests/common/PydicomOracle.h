#pragma once
// pydicom as the oracle of the reader and writer tests: tests/dicom/pydicom_dump.py prints
// pydicom's view of DICOM files, ReadOracle parses it, and CompareElements holds one of our
// data sets against it: values as pydicom decodes them (the numbers of big-endian data sets
// written little endian by the script), padded as this system keeps them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/TestPaths.h"
#include "dicom/DicomDictionary.h"
#include "dicom/DicomFile.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

using Bytes = std::vector<uint8_t>;

// One line of tests/dicom/pydicom_dump.py's output about one element.
struct OracleElement {
  char kind = 'E';  // E value, S sequence, P encapsulated Pixel Data
  std::string path;
  std::string vr;
  std::string length;  // "U" for the undefined length
  Bytes value;
  Bytes little;  // of a big-endian element: its value with pydicom's numbers little endian
  bool bigEndian = false;
  size_t count = 0;            // items of S, offset table + fragments of P
  std::vector<Bytes> fragments;  // of P, the offset table first
};

struct OracleFile {
  std::string label;  // folder/name
  std::string status;  // OK, FORCED or REJECTED
  std::string syntax;
  bool implicit = false;
  bool little = true;
  bool deflated = false;
  std::vector<OracleElement> elements;
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// pydicom's view of every file in the folders below `base`, through tests/dicom/pydicom_dump.py.
inline std::vector<OracleFile> ReadOracle(const std::string& base, const std::vector<std::string>& folders) {
  std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/dicom/pydicom_dump.py' '" + base + "'";
  for (const std::string& folder : folders) command += " '" + folder + "'";
  command += " </dev/null";
  std::vector<OracleFile> files;
  std::string text;
  if (!ReadCommandOutput(command, text)) return {};
  std::stringstream stream(text);
  std::map<std::string, OracleElement*> encapsulated;
  for (std::string line; std::getline(stream, line);) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "FILE" && f.size() >= 6) {
      OracleFile file;
      file.label = f[1];
      file.status = f[2];
      file.syntax = f[3];
      file.implicit = f[4] == "1";
      file.little = f[5] != "0";
      files.push_back(std::move(file));
    } else if (files.empty()) {
      continue;
    } else if (f[0] == "DEFLATED") {
      files.back().deflated = true;
    } else if (f[0] == "E" && f.size() >= 5) {
      OracleElement e;
      e.path = f[1], e.vr = f[2], e.length = f[3], e.value = FromHex(f[4]);
      e.bigEndian = f.size() >= 6;
      if (e.bigEndian) e.little = FromHex(f[5]);
      files.back().elements.push_back(std::move(e));
    } else if ((f[0] == "S" || f[0] == "P") && f.size() >= 4) {
      OracleElement e;
      e.kind = f[0][0], e.path = f[1], e.vr = f[2], e.count = std::stoul(f[3]);
      files.back().elements.push_back(std::move(e));
    } else if (f[0] == "F" && f.size() >= 4 && !files.back().elements.empty()) {
      files.back().elements.back().fragments.push_back(FromHex(f[3]));
    }
  }
  return files;
}

// What the reader makes of a deflated file: pydicom's view of it, the inflated data set, with
// group 0002 naming explicit VR little endian, (0002,0000) two bytes shorter for that.
inline OracleFile AsReadInflated(OracleFile file) {
  if (!file.deflated) return file;
  const std::string uid = std::string("1.2.840.10008.1.2.1") + '\0';
  size_t shrink = 0;
  for (OracleElement& e : file.elements)
    if (e.path == "00020010") {
      shrink = e.value.size() - uid.size();
      e.value.assign(uid.begin(), uid.end());
      e.length = std::to_string(uid.size());
    }
  for (OracleElement& e : file.elements)
    if (e.path == "00020000" && e.value.size() == 4) StoreLE32(e.value.data(), LoadLE32(e.value.data()) - uint32_t(shrink));
  return file;
}

// pydicom's view of its own fixtures, read once.
inline const std::vector<OracleFile>& Oracle() {
  static const std::vector<OracleFile> files = ReadOracle(PydicomDataDir(), {"test_files", "charset_files"});
  return files;
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string TagText(const CDicomTag& tag) { return FormatC("%04X%04X", tag.m_Group, tag.m_Element); }

// Our elements by the oracle's paths: "gggggggg", and "sequence-path/item/gggggggg" below.
inline void IndexElements(const std::vector<std::unique_ptr<CDicomTag>>& elements, const std::string& prefix,
                   std::map<std::string, const CDicomTag*>& index) {
  for (const auto& element : elements) {
    const std::string path = prefix + TagText(*element);
    index[path] = element.get();
    const bool pixelData = element->m_Group == 0x7FE0 && element->m_Element == 0x0010;
    if (pixelData && element->GetLength() == kUndefinedLength) continue;  // fragments, not items
    for (size_t i = 0; i < element->m_Children.size(); ++i)
      IndexElements(element->m_Children[i]->m_Children, path + "/" + std::to_string(i) + "/", index);
  }
}

// The value as this system keeps it: little-endian numbers (for a big-endian element the
// script's little-endian form of pydicom's values), an odd length padded by VR.
inline Bytes AsKept(const OracleElement& e, const std::wstring& vr) {
  Bytes value = e.bigEndian ? e.little : e.value;
  if (value.size() % 2 == 0) return value;
  static const std::set<std::wstring> spacePadded = {L"AE", L"AS", L"CS", L"DS", L"DT", L"IS", L"LO", L"LT", L"OF",
                                                     L"PN", L"SH", L"ST", L"TM", L"UC", L"UR", L"UT", L""};
  static const std::set<std::wstring> nulPadded = {L"AT", L"UI", L"OB", L"OW", L"OD", L"OL", L"OV", L"SV", L"UV"};
  if (vr == L"DA") value.resize(value.size() < 8 ? 8 : 10, ' ');
  else if (spacePadded.count(vr)) value.push_back(' ');
  else if (nulPadded.count(vr)) value.push_back(0);
  return value;
}

// An item of encapsulated Pixel Data padded to even length with a zero byte (PS3.5 A.4).
inline Bytes WithPadByte(Bytes fragment) {
  if (fragment.size() % 2) fragment.push_back(0);
  return fragment;
}

inline Bytes ValueOf(const CDicomTag& tag) {
  const uint8_t* bytes = tag.m_Data.m_Bytes.get();
  return bytes ? Bytes(bytes, bytes + tag.StoredLength()) : Bytes();
}

inline Bytes ConcatenatedFrames(const CDicomTag7FE0& pixels) {
  Bytes all;
  for (size_t k = 0; k < pixels.m_Frames.size(); ++k)
    all.insert(all.end(), pixels.m_Frames[k].get(), pixels.m_Frames[k].get() + pixels.m_FrameLengths[k]);
  return all;
}

// Whether our VR agrees with pydicom's for the element.
//  - In explicit VR both have the VR of the stream, except (0028,0104)-(0028,0111), whose
//    "US"/"SS" follows the pixel representation here.
//  - In implicit VR pydicom names its own (newer) dictionary's VR, "US or SS" where it allows
//    two; ours comes from the built-in dictionary of its time, so only tags both know are
//    compared, and either of two allowed VRs passes.
inline bool SameVR(const OracleElement& e, const CDicomTag& ours, bool implicit) {
  const std::string mine = NarrowLatin1(ours.m_Representation.m_VR);
  const unsigned long tag = std::stoul(e.path.substr(e.path.size() - 8), nullptr, 16);
  const uint16_t group = static_cast<uint16_t>(tag >> 16), element = static_cast<uint16_t>(tag);
  if (group == 0x0028 && element >= 0x0104 && element <= 0x0111 && (mine == "US" || mine == "SS")) return true;
  if (!implicit) return mine == e.vr;
  if (e.vr.empty() || group == 0xFFFE || g_DicomDictionary.LookupVR(DictionaryGroup(group), element).empty())
    return true;
  if (e.vr.find(" or ") != std::string::npos) return e.vr.find(mine) != std::string::npos;
  return mine == e.vr;
}

// Adds the number of pydicom's elements compared to `compared`.
inline void CompareElements(const OracleFile& file, const CDicomFile& ours, size_t& compared) {
  std::map<std::string, const CDicomTag*> index;
  IndexElements(ours.m_Tags, "", index);
  std::set<std::string> seen;
  for (const OracleElement& e : file.elements) {
    SCOPED_TRACE(e.path);
    const auto found = index.find(e.path);
    ASSERT_NE(found, index.end()) << "element missing";
    seen.insert(e.path);
    ++compared;
    const CDicomTag& tag = *found->second;
    if (e.kind == 'S') {
      EXPECT_EQ(tag.m_Children.size(), e.count);
      continue;
    }
    if (e.kind == 'P') {
      ASSERT_EQ(tag.m_Children.size(), e.count);
      ASSERT_EQ(e.fragments.size(), e.count);
      EXPECT_TRUE(SameVR(e, tag, file.implicit)) << NarrowLatin1(tag.m_Representation.m_VR) << " vs " << e.vr;
      for (size_t i = 0; i < e.count; ++i)
        EXPECT_EQ(ValueOf(*tag.m_Children[i]), WithPadByte(e.fragments[i])) << "fragment " << i;
      continue;
    }
    EXPECT_TRUE(SameVR(e, tag, file.implicit)) << NarrowLatin1(tag.m_Representation.m_VR) << " vs " << e.vr;
    const Bytes expected = AsKept(e, tag.m_Representation.m_VR);
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(&tag);
    if (pixels && !tag.m_Parent && !pixels->m_Frames.empty()) {
      // Native Pixel Data held as frames: they hold the value's bytes (a pad byte after the
      // last frame is no frame's). Held otherwise, the value is an ordinary one.
      const Bytes frames = ConcatenatedFrames(*pixels);
      ASSERT_LE(frames.size(), expected.size());
      EXPECT_TRUE(frames == Bytes(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(frames.size())))
          << "frame bytes differ";
      EXPECT_EQ(ValueOf(tag), Bytes());
      continue;
    }
    EXPECT_EQ(tag.GetLength(), expected.size());
    EXPECT_TRUE(ValueOf(tag) == expected) << "value differs";
  }
  // Nothing beside what pydicom has, at any depth.
  for (const auto& [path, tag] : index) {
    (void)tag;
    if (!seen.count(path)) ADD_FAILURE() << "element " << path << " is not pydicom's";
  }
}
