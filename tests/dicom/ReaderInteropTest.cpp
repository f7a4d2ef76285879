// The reader against pydicom: every file of pydicom's test_files and charset_files that
// pydicom reads is read here too, with the same elements, VRs, lengths and values, once our
// own rules of keeping values (little-endian numbers, padding, frames) are applied to
// pydicom's raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestPaths.h"
#include "dicom/DicomDictionary.h"
#include "dicom/DicomFile.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One line of tests/dicom/pydicom_dump.py's output about one element.
struct OracleElement {
  char kind = 'E';  // E value, S sequence, P encapsulated Pixel Data
  std::string path;
  std::string vr;
  std::string length;  // "U" for the undefined length
  Bytes value;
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

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::vector<OracleFile> ReadOracle() {
  const std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/dicom/pydicom_dump.py' '" + PydicomDataDir() +
                              "' test_files charset_files </dev/null";
  std::vector<OracleFile> files;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return files;
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) return {};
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

const std::vector<OracleFile>& Oracle() {
  static const std::vector<OracleFile> files = ReadOracle();
  return files;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TagText(const CDicomTag& tag) { return FormatC("%04X%04X", tag.m_Group, tag.m_Element); }

// Our elements by the oracle's paths: "gggggggg", and "sequence-path/item/gggggggg" below.
void IndexElements(const std::vector<std::unique_ptr<CDicomTag>>& elements, const std::string& prefix,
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

// The value as this system keeps it, from the bytes as stored: big-endian numbers swapped to
// little endian by VR, then an odd length padded by VR.
Bytes AsKept(Bytes value, const std::wstring& vr, bool bigEndian) {
  if (bigEndian) {
    size_t unit = 1;
    if (vr == L"OW" || vr == L"SS" || vr == L"US") unit = 2;
    if (vr == L"SL" || vr == L"UL" || vr == L"FL" || vr == L"OF") unit = 4;
    if (vr == L"FD") unit = 8;
    SwapUnitsInPlace(value.data(), value.size(), unit);
  }
  if (value.size() % 2 == 0) return value;
  static const std::set<std::wstring> spacePadded = {L"AE", L"AS", L"CS", L"DS", L"DT", L"IS", L"LO", L"LT", L"OF",
                                                     L"PN", L"SH", L"ST", L"TM", L"UC", L"UR", L"UT", L""};
  static const std::set<std::wstring> nulPadded = {L"AT", L"UI", L"OB", L"OW", L"OD", L"OL", L"OV", L"SV", L"UV"};
  if (vr == L"DA") value.resize(value.size() < 8 ? 8 : 10, ' ');
  else if (spacePadded.count(vr)) value.push_back(' ');
  else if (nulPadded.count(vr)) value.push_back(0);
  return value;
}

Bytes ValueOf(const CDicomTag& tag) {
  const uint8_t* bytes = tag.m_Data.m_Bytes.get();
  return bytes ? Bytes(bytes, bytes + tag.StoredLength()) : Bytes();
}

Bytes ConcatenatedFrames(const CDicomTag7FE0& pixels) {
  Bytes all;
  for (size_t k = 0; k < pixels.m_Frames.size(); ++k)
    all.insert(all.end(), pixels.m_Frames[k].get(), pixels.m_Frames[k].get() + pixels.m_FrameLengths[k]);
  return all;
}

// Files pydicom does not read even when forced: text, JSON, gzip, and no_meta.dcm, whose data
// set starts one byte late (0x20 before (0008,0005)), so that no tag makes sense.
const std::set<std::string> kRejectedByPydicom = {
    "test_files/README.txt",   "test_files/no_meta.dcm",    "test_files/rtplan.dump",
    "test_files/rtstruct.dump", "test_files/test1.json",    "test_files/test_PN.json",
    "test_files/zipMR.gz",     "charset_files/FileInfo.txt"};

// Data sets without file meta information, which pydicom reads only when forced and this
// reader takes as bare streams.
const std::set<std::string> kBareDataSets = {"test_files/ExplVR_BigEndNoMeta.dcm", "test_files/ExplVR_LitEndNoMeta.dcm",
                                             "test_files/rtstruct.dcm"};

// Files pydicom reads and this reader rightly rejects:
// - image_dfl.dcm is deflated (1.2.840.10008.1.2.1.99); its data are never inflated here, and
//   the deflated bytes are no data set in any encoding.
// - MR_truncated.dcm ends inside its Pixel Data, rtplan_truncated.dcm inside a sequence:
//   a value running past the end of the input fails the read, where pydicom keeps what
//   there is.
// - SC_rgb_jpeg.dcm names JPEG Baseline but holds an implicit-VR data set. The retry in
//   implicit VR takes Pixel Data of undefined length for a sequence, as implicit VR has no
//   encapsulated Pixel Data (PS3.5 A.4), and its JPEG fragments are no items of elements.
// - meta_missing_tsyntax.dcm and nested_priv_SQ.dcm end with 2 bytes of Pixel Data but have
//   no image attributes: without Bits Allocated no frame has a size, and the read fails.
const std::set<std::string> kRejectedHere = {
    "test_files/image_dfl.dcm",  "test_files/MR_truncated.dcm",          "test_files/rtplan_truncated.dcm",
    "test_files/SC_rgb_jpeg.dcm", "test_files/meta_missing_tsyntax.dcm", "test_files/nested_priv_SQ.dcm"};

// Whether our VR agrees with pydicom's for the element.
//  - In explicit VR both have the VR of the stream, except (0028,0104)-(0028,0111), whose
//    "US"/"SS" follows the pixel representation here.
//  - In implicit VR pydicom names its own (newer) dictionary's VR, "US or SS" where it allows
//    two; ours comes from the built-in dictionary of its time, so only tags both know are
//    compared, and either of two allowed VRs passes.
bool SameVR(const OracleElement& e, const CDicomTag& ours, bool implicit) {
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
void CompareElements(const OracleFile& file, const CDicomFile& ours, size_t& compared) {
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
        EXPECT_EQ(ValueOf(*tag.m_Children[i]), AsKept(e.fragments[i], L"", false)) << "fragment " << i;
      continue;
    }
    EXPECT_TRUE(SameVR(e, tag, file.implicit)) << NarrowLatin1(tag.m_Representation.m_VR) << " vs " << e.vr;
    // Inside a sequence that was UN in an explicit stream the content is implicit VR little
    // endian; pydicom's fixtures have such a sequence only in little-endian files.
    const bool bigEndian = !file.little && e.path.substr(0, 4) != "0002";
    const Bytes expected = AsKept(e.value, tag.m_Representation.m_VR, bigEndian);
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(&tag);
    if (pixels && !tag.m_Parent && !e.value.empty()) {
      // Native Pixel Data: the frames hold the value's bytes (a pad byte after the last
      // frame is no frame's).
      const Bytes frames = ConcatenatedFrames(*pixels);
      EXPECT_FALSE(pixels->m_Frames.empty());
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

TEST(ReaderInterop, OracleCoversTheFixtures) {
  const std::vector<OracleFile>& files = Oracle();
  ASSERT_GT(files.size(), 80u) << "tests/dicom/pydicom_dump.py gave nothing";
  std::set<std::string> rejected, forced;
  for (const OracleFile& file : files) {
    if (file.status == "REJECTED") rejected.insert(file.label);
    if (file.status == "FORCED") forced.insert(file.label);
  }
  EXPECT_EQ(rejected, kRejectedByPydicom);
  EXPECT_EQ(forced, kBareDataSets);
}

TEST(ReaderInterop, EveryFixtureReadsAsPydicomReadsIt) {
  size_t files = 0, elements = 0;
  for (const OracleFile& file : Oracle()) {
    SCOPED_TRACE(file.label);
    const Bytes bytes = ReadFileBytes(PydicomDataDir() + "/" + file.label);
    ASSERT_FALSE(bytes.empty());
    const CDicomFile ours(bytes.data(), bytes.size());
    const bool expectRead = file.status != "REJECTED" && !kRejectedHere.count(file.label);
    EXPECT_EQ(!ours.m_Tags.empty(), expectRead);
    if (!expectRead || ours.m_Tags.empty()) continue;
    EXPECT_EQ(ours.m_HasPreamble, file.status == "OK");
    EXPECT_EQ(ours.m_ExplicitVR, !file.implicit);
    EXPECT_EQ(ours.m_LittleEndian, file.little);
    EXPECT_EQ(ours.m_ReadAsImplicitVR, file.implicit);
    CompareElements(file, ours, elements);
    ++files;
  }
  EXPECT_GE(files, 75u);
  EXPECT_GE(elements, 5000u);
}

// The same MR slice as explicit VR little endian, implicit VR, and twice explicit VR big
// endian: every element but the trailing padding (FFFC,FFFC), which only some carry, is the
// same in memory, and so are the frames.
TEST(ReaderInterop, EncodingTwinsGiveEqualElements) {
  const Bytes reference = ReadFileBytes(PydicomTestFile("MR_small.dcm"));
  const CDicomFile base(reference.data(), reference.size());
  ASSERT_FALSE(base.m_Tags.empty());
  for (const char* name : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = ReadFileBytes(PydicomTestFile(name));
    const CDicomFile twin(bytes.data(), bytes.size());
    ASSERT_FALSE(twin.m_Tags.empty());
    size_t compared = 0;
    for (const auto& tag : base.m_Tags) {
      if (tag->m_Group == 0x0002) continue;
      const CDicomTag* other = twin.FindTag(tag->m_Group, tag->m_Element);
      if (tag->m_Group == 0xFFFC) continue;
      ASSERT_NE(other, nullptr) << TagText(*tag);
      EXPECT_EQ(other->m_Representation.m_VR, tag->m_Representation.m_VR) << TagText(*tag);
      EXPECT_EQ(other->GetLength(), tag->GetLength()) << TagText(*tag);
      EXPECT_TRUE(ValueOf(*other) == ValueOf(*tag)) << TagText(*tag);
      ++compared;
    }
    EXPECT_GT(compared, 60u);
    const auto* basePixels = dynamic_cast<const CDicomTag7FE0*>(base.FindTag(0x7FE0, 0x0010));
    const auto* twinPixels = dynamic_cast<const CDicomTag7FE0*>(twin.FindTag(0x7FE0, 0x0010));
    ASSERT_TRUE(basePixels && twinPixels);
    ASSERT_EQ(basePixels->m_Frames.size(), 1u);
    EXPECT_TRUE(ConcatenatedFrames(*twinPixels) == ConcatenatedFrames(*basePixels));
    EXPECT_EQ(twin.m_Rows, 64u);
    EXPECT_EQ(twin.m_Columns, 64u);
  }
}

}  // namespace
