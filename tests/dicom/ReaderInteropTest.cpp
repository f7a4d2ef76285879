// The reader against pydicom: every file of pydicom's test_files and charset_files that
// pydicom reads is read here too, with the same elements, VRs, lengths and values, once our
// own rules of keeping values (little-endian numbers, padding, frames) are applied to
// pydicom's raw bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/MadeFixtures.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"

namespace {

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

// Files pydicom reads and this reader rightly rejects, why, and the byte the read stopped at:
// - MR_truncated.dcm ends inside its Pixel Data (OW of 8192 bytes from byte 1500 in a file of
//   9630), rtplan_truncated.dcm inside a sequence (976 bytes from byte 1418 in a file of 2129):
//   a value running past the end of the input fails the read, where pydicom keeps what there is.
// - SC_rgb_jpeg.dcm names JPEG Baseline but holds an implicit-VR data set. The retry in
//   implicit VR takes Pixel Data of undefined length for a sequence, as implicit VR has no
//   encapsulated Pixel Data (PS3.5 A.4), and its JPEG fragments are no items of elements: the
//   fragment from byte 958 begins FFD8 FFEE, an element whose length runs past the end.
// - meta_missing_tsyntax.dcm and nested_priv_SQ.dcm end with 2 bytes of Pixel Data (from byte
//   315 and 341) but have no image attributes: without Bits Allocated no frame has a size, and
//   the read fails.
struct Rejection {
  ReadFailure failure;
  uint64_t at;
};
const std::map<std::string, Rejection> kRejectedHere = {
    {"test_files/MR_truncated.dcm", {ReadFailure::Truncated, 1500}},
    {"test_files/rtplan_truncated.dcm", {ReadFailure::Truncated, 1418}},
    {"test_files/SC_rgb_jpeg.dcm", {ReadFailure::Truncated, 966}},
    {"test_files/meta_missing_tsyntax.dcm", {ReadFailure::UnsizedFrames, 315}},
    {"test_files/nested_priv_SQ.dcm", {ReadFailure::UnsizedFrames, 341}},
};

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
    const auto rejection = kRejectedHere.find(file.label);
    const bool expectRead = file.status != "REJECTED" && rejection == kRejectedHere.end();
    EXPECT_EQ(!ours.m_Tags.empty(), expectRead);
    if (file.status == "REJECTED") {
      EXPECT_EQ(ours.m_ReadFailure, ReadFailure::NotDicom);
    } else if (rejection != kRejectedHere.end()) {
      EXPECT_EQ(ours.m_ReadFailure, rejection->second.failure);
      EXPECT_EQ(ours.m_ReadFailurePosition, rejection->second.at);
    }
    if (!expectRead || ours.m_Tags.empty()) continue;
    EXPECT_EQ(ours.m_HasPreamble, file.status == "OK");
    EXPECT_EQ(ours.m_ExplicitVR, !file.implicit);
    EXPECT_EQ(ours.m_LittleEndian, file.little);
    EXPECT_EQ(ours.m_ReadAsImplicitVR, file.implicit);
    CompareElements(AsReadInflated(file), ours, elements);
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

// The objects pydicom makes at test time (a value of every binary VR in big endian, 1-bit
// frames, a Number of Frames that is no number, a VOI LUT in implicit VR, a GBK name): big-endian
// values hold pydicom's decoded numbers.
TEST(ReaderInterop, MadeFixturesReadAsPydicomReadsThem) {
  ASSERT_FALSE(MadeFixturesBase().empty()) << "tests/dicom/pydicom_fixtures.py failed";
  const std::vector<OracleFile> files = ReadOracle(MadeFixturesBase(), {"made"});
  ASSERT_GE(files.size(), 8u);
  size_t bigEndian = 0;
  for (const OracleFile& oracle : files) {
    SCOPED_TRACE(oracle.label);
    const Bytes bytes = ReadFileBytes(MadeFixturesBase() + "/" + oracle.label);
    const CDicomFile ours(bytes.data(), bytes.size());
    ASSERT_FALSE(ours.m_Tags.empty());
    size_t compared = 0;
    CompareElements(oracle, ours, compared);
    EXPECT_GT(compared, 10u);
    bigEndian += !oracle.little;
  }
  EXPECT_EQ(bigEndian, 1u);
}

// Deflated Explicit VR Little Endian as DCMTK and GDCM write it (GDCM puts a CRC and a length
// after the deflate stream): read as pydicom reads them, as explicit VR little endian.
TEST(ReaderInterop, FilesDeflatedByDcmtkAndGdcmReadAsPydicomReadsThem) {
  ScratchFolder folder;
  folder.MakeFolder("deflated");
  size_t made = 0;
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm"}) {
    const std::string source = PydicomTestFile(name);
    const std::string base = folder.Sub("deflated/") + name;
    std::string ignored;
    made += ReadCommandOutput("/usr/bin/dcmconv +td '" + source + "' '" + base + ".dcmtk' 2>&1 </dev/null", ignored);
    made += ReadCommandOutput("/usr/bin/gdcmconv --deflated '" + source + "' '" + base + ".gdcm' 2>&1 </dev/null", ignored);
  }
  ASSERT_EQ(made, 6u) << "dcmconv or gdcmconv failed";
  const std::vector<OracleFile> files = ReadOracle(folder.Path(), {"deflated"});
  ASSERT_EQ(files.size(), 6u);
  for (const OracleFile& file : files) {
    SCOPED_TRACE(file.label);
    EXPECT_TRUE(file.deflated);
    const Bytes bytes = ReadFileBytes(folder.Sub(file.label));
    const CDicomFile ours(bytes.data(), bytes.size());
    ASSERT_FALSE(ours.m_Tags.empty());
    EXPECT_TRUE(ours.m_ExplicitVR && ours.m_LittleEndian);
    EXPECT_EQ(ours.FindTag(0x0002, 0x0010)->GetText(kWholeValue), L"1.2.840.10008.1.2.1");
    size_t compared = 0;
    CompareElements(AsReadInflated(file), ours, compared);
    EXPECT_GT(compared, 40u);
  }
}

}  // namespace
