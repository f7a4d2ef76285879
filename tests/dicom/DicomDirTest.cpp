/*
 * Checks how CDicomDir files objects into a tree of patients, studies, series and images. Each
 * test builds a small data set from an Identity, wraps it in a CDicomFile and passes ownership to
 * AddFile. m_Patients leads to m_Studies and then to m_Series with their m_Files and m_Images, and
 * each node points back through m_Parent. A patient matches on exact name and ID, a study on date,
 * ID, UID and description, and series stand in series-number order, stable for equal numbers. A
 * repeated SOP Instance UID goes beside the earlier file unless its data set is equal, and
 * g_SeparateUltrasoundSeries gives each US instance a series of its own.
 */
#include "dicom/DicomDir.h"

#include <gtest/gtest.h>

#include <map>

#include "common/ElementBuilders.h"
#include "common/ImageObjects.h"
#include "dicom/DicomFile.h"

namespace {

// The attributes that decide where an object is filed.
struct Identity {
  // With the defaults unchanged, every object falls under one patient, one study and one series.
  std::string patientName = "Doe^Jane";
  std::string patientId = "P1";
  std::string studyDate = "20240101";
  std::string studyId = "S1";
  std::string studyUid = "1.2.3.1";
  std::string studyDescription = "CHEST";
  std::string seriesUid = "1.2.3.1.1";
  std::string seriesNumber = "1";
  std::string sopInstanceUid = "1.2.3.1.1.1";
  std::string modality = "CT";
  std::string instanceNumber;  // none when empty
  uint32_t frames = 1;
};

// Adds one element for each non-empty field, under a fixed tag and VR; an empty field, such as the
// default instanceNumber, leaves its element out.
std::unique_ptr<CDicomFile> MakeFile(const Identity& id) {
  CDicomHeader set;
  const std::pair<uint32_t, std::pair<const wchar_t*, std::string>> values[] = {
      {0x00080018, {L"UI", id.sopInstanceUid}}, {0x00080020, {L"DA", id.studyDate}},
      {0x00080060, {L"CS", id.modality}},       {0x00081030, {L"LO", id.studyDescription}},
      {0x00100010, {L"PN", id.patientName}},    {0x00100020, {L"LO", id.patientId}},
      {0x0020000D, {L"UI", id.studyUid}},       {0x0020000E, {L"UI", id.seriesUid}},
      {0x00200010, {L"SH", id.studyId}},        {0x00200011, {L"IS", id.seriesNumber}},
      {0x00200013, {L"IS", id.instanceNumber}},
  };
  // The tag's high 16 bits are the group and its low 16 bits the element, so 0x00200013 is
  // (0020,0013).
  for (const auto& [tag, value] : values)
    if (!value.second.empty())
      set.SetTag(MakeElement(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), value.first, value.second).get());
  auto file = std::make_unique<CDicomFile>(&set);
  // The frame count is set after construction, and series totals are taken from it.
  file->m_FrameCount = id.frames;
  return file;
}

// The SOP Instance UID is derived from the series UID, so each series gets an object of its own.
Identity WithSeries(const std::string& uid, const std::string& number) {
  Identity id;
  id.seriesUid = uid;
  id.seriesNumber = number;
  id.sopInstanceUid = uid + ".1";
  return id;
}

class DicomDirTest : public ::testing::Test {
 protected:
  void File(const Identity& id) { File(MakeFile(id)); }
  // Holds the tree's m_hMutex while AddFile runs.
  void File(std::unique_ptr<CDicomFile> file) {
    std::lock_guard<std::recursive_mutex> lock(tree.m_hMutex);
    tree.AddFile(std::move(file));
  }
  CDicomDirStudy& OnlyStudy() {
    EXPECT_EQ(tree.m_Patients.size(), 1u);
    EXPECT_EQ(tree.m_Patients[0]->m_Studies.size(), 1u);
    return *tree.m_Patients[0]->m_Studies[0];
  }
  // The global flag is reset after every test so that a test which sets it cannot affect the next
  // one.
  void TearDown() override { g_SeparateUltrasoundSeries = false; }

  CDicomDir tree;
};

}  // namespace

TEST_F(DicomDirTest, NodesCopyTheirTextsFromTheFirstFile) {
  File(Identity{});
  ASSERT_EQ(tree.m_Patients.size(), 1u);
  const CDicomDirPatient& patient = *tree.m_Patients[0];
  EXPECT_EQ(patient.m_Parent, &tree);
  EXPECT_EQ(patient.m_PatientName, L"Doe^Jane");
  EXPECT_EQ(patient.m_PatientID, L"P1");
  const CDicomDirStudy& study = OnlyStudy();
  EXPECT_EQ(study.m_Parent, &patient);
  EXPECT_EQ(study.m_StudyDate, L"20240101");
  EXPECT_EQ(study.m_StudyID, L"S1");
  EXPECT_EQ(study.m_StudyInstanceUID, L"1.2.3.1");
  EXPECT_EQ(study.m_StudyDescription, L"CHEST");
  ASSERT_EQ(study.m_Series.size(), 1u);
  const CDicomDirSeries& series = *study.m_Series[0];
  EXPECT_EQ(series.m_Parent, &study);
  EXPECT_EQ(series.m_SeriesInstanceUID, L"1.2.3.1.1");
  EXPECT_EQ(series.m_SeriesNumber, L"1");
  ASSERT_EQ(series.m_Images.size(), 1u);
  EXPECT_EQ(series.m_Images[0]->m_Parent, &series);
  EXPECT_FALSE(series.m_Thumbnail);
}

// A name that differs only in case still makes a patient of its own. firstAgain differs from first
// only in its SOP Instance UID, so it joins the first series as a second file, which leaves four
// patients.
TEST_F(DicomDirTest, PatientsDifferByExactNameAndId) {
  Identity first, otherName, otherCase, otherId, firstAgain;
  otherName.patientName = "Doe^John";
  otherCase.patientName = "DOE^JANE";
  otherId.patientId = "P2";
  firstAgain.sopInstanceUid = "1.2.3.1.1.2";
  for (const Identity& id : {first, otherName, otherCase, otherId, firstAgain}) File(id);
  ASSERT_EQ(tree.m_Patients.size(), 4u);
  EXPECT_EQ(tree.m_Patients[0]->m_PatientName, L"Doe^Jane");
  EXPECT_EQ(tree.m_Patients[1]->m_PatientName, L"Doe^John");
  EXPECT_EQ(tree.m_Patients[2]->m_PatientName, L"DOE^JANE");
  EXPECT_EQ(tree.m_Patients[3]->m_PatientID, L"P2");
  EXPECT_EQ(tree.m_Patients[0]->m_Studies[0]->m_Series[0]->m_Files.size(), 2u);
}

// Changing any one of date, ID, UID or description makes a new study, giving five studies under
// one patient.
TEST_F(DicomDirTest, EveryStudyAttributeSeparatesStudies) {
  Identity base, date, id, uid, description;
  date.studyDate = "20240102";
  id.studyId = "S2";
  uid.studyUid = "1.2.3.2";
  description.studyDescription = "ABDOMEN";
  for (const Identity& each : {base, date, id, uid, description}) File(each);
  ASSERT_EQ(tree.m_Patients.size(), 1u);
  ASSERT_EQ(tree.m_Patients[0]->m_Studies.size(), 5u);
  EXPECT_EQ(tree.m_Patients[0]->m_Studies[4]->m_StudyDescription, L"ABDOMEN");
}

TEST_F(DicomDirTest, SeriesStandInSeriesNumberOrder) {
  // X7 has no leading digits and sorts as number 0, ahead of 1. A blank and a plus sign before 2
  // still read as 2.
  for (const auto& [uid, number] : std::vector<std::pair<std::string, std::string>>{
           {"1.9.3", "3"}, {"1.9.1", "1"}, {"1.9.2", " +2"}, {"1.9.0", "X7"}})
    File(WithSeries(uid, number));
  const CDicomDirStudy& study = OnlyStudy();
  std::vector<std::wstring> order;
  for (const auto& series : study.m_Series) order.push_back(series->m_SeriesInstanceUID);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"1.9.0", L"1.9.1", L"1.9.2", L"1.9.3"}));
}

TEST_F(DicomDirTest, SeriesOfEqualNumberKeepTheirOrderOfArrival) {
  // Forty series, numbers 2, 1, 0, 2, 1, 0 ... and some without digits (0): enough that a
  // sort which is not stable reorders series of one number.
  std::vector<std::wstring> expected[3];
  for (int i = 0; i < 40; ++i) {
    // The numbers cycle 2, 1, 0. A number 0 at an odd index (5, 11, ...) is sent as none, which
    // must sort together with the true zeros.
    const int number = 2 - i % 3;
    const std::string uid = "1.6." + std::to_string(i);
    File(WithSeries(uid, number == 0 && i % 2 ? "none" : std::to_string(number)));
    expected[number].push_back(std::wstring(uid.begin(), uid.end()));
  }
  std::vector<std::wstring> order, wanted;
  for (const auto& series : OnlyStudy().m_Series) order.push_back(series->m_SeriesInstanceUID);
  // The arrival lists of numbers 0, 1 and 2, joined in that order, give the one order a stable
  // sort yields.
  for (const auto& group : expected) wanted.insert(wanted.end(), group.begin(), group.end());
  EXPECT_EQ(order, wanted);
}

// Objects of one SOP Instance UID that differ (frames of a split object) go beside each other;
// one whose data set equals one already there (a sender's retry) is kept once.
TEST_F(DicomDirTest, RepeatedSopInstanceGoesBesideTheEarlierFileUnlessItIsTheSame) {
  struct Case {
    const char* what;
    std::vector<std::string> instanceNumbers;  // of the objects filed, all of one UID
    size_t files;
  };
  // In the third case the third object equals the first and the fourth equals the second, so only
  // two are kept. In every case the kept objects are the first ones filed.
  const Case cases[] = {
      {"two that differ", {"1", "2"}, 2},
      {"the same twice", {"1", "1"}, 1},
      {"the same after another", {"1", "2", "1", "2"}, 2},
      {"three that differ", {"3", "1", "2"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clear lets the single tree serve every case in turn.
    tree.Clear();
    std::vector<const CDicomFile*> firsts;
    for (const std::string& number : c.instanceNumbers) {
      Identity id;
      id.instanceNumber = number;
      auto file = MakeFile(id);
      const CDicomFile* object = file.get();
      File(std::move(file));
      if (firsts.size() < c.files) firsts.push_back(object);
    }
    ASSERT_EQ(OnlyStudy().m_Series.size(), 1u);
    const CDicomDirSeries& series = *OnlyStudy().m_Series[0];
    EXPECT_EQ(series.m_Images.size(), c.files);
    ASSERT_EQ(series.m_Files.size(), c.files);
    // Each object has one frame, so the series total equals the file count.
    EXPECT_EQ(series.m_TotalFrames, c.files);
    for (size_t k = 0; k < c.files; ++k) EXPECT_EQ(series.m_Files[k].get(), firsts[k]) << k;
  }
}

TEST_F(DicomDirTest, UltrasoundInstancesGetSeriesOfTheirOwnWhenSeparated) {
  int frame = 0;
  auto ultrasound = [&](const std::string& instance) {
    Identity id;
    id.modality = "US";
    id.sopInstanceUid = instance;
    id.instanceNumber = std::to_string(++frame);  // the repeat is another frame of the second
    return id;
  };
  g_SeparateUltrasoundSeries = true;
  // The second 1.5.2 has another instance number, so it joins the series of the first 1.5.2 as a
  // further file instead of starting a fourth series.
  for (const char* instance : {"1.5.1", "1.5.2", "1.5.3", "1.5.2"}) File(ultrasound(instance));
  const CDicomDirStudy& study = OnlyStudy();
  ASSERT_EQ(study.m_Series.size(), 3u);
  // All three series share the Identity's series UID; only the instance separates them.
  for (const auto& series : study.m_Series) EXPECT_EQ(series->m_SeriesInstanceUID, L"1.2.3.1.1");
  EXPECT_EQ(study.m_Series[0]->m_Files.size(), 1u);
  ASSERT_EQ(study.m_Series[1]->m_Files.size(), 2u);
  EXPECT_EQ(study.m_Series[1]->m_Files[1]->GetSOPInstanceUID(), L"1.5.2");
  EXPECT_EQ(study.m_Series[2]->m_Files.size(), 1u);

  g_SeparateUltrasoundSeries = false;
  CDicomDir together;
  // With the flag off, the three instances share one series. AddFile is called here without taking
  // the mutex.
  for (const char* instance : {"1.5.1", "1.5.2", "1.5.3"}) together.AddFile(MakeFile(ultrasound(instance)));
  EXPECT_EQ(together.m_Patients[0]->m_Studies[0]->m_Series.size(), 1u);
}

TEST_F(DicomDirTest, TotalFramesAddUpAndFilesKeepTheirOrder) {
  std::vector<const CDicomFile*> filed;
  // Frame counts 1, 10 and 0 add up to 11; a file without frames still takes its place in m_Files.
  for (uint32_t frames : {1u, 10u, 0u}) {
    Identity id;
    id.sopInstanceUid = "1.7." + std::to_string(frames);
    id.frames = frames;
    auto file = MakeFile(id);
    filed.push_back(file.get());
    tree.AddFile(std::move(file));
  }
  const CDicomDirSeries& series = *OnlyStudy().m_Series.at(0);
  EXPECT_EQ(series.m_TotalFrames, 11u);
  ASSERT_EQ(series.m_Files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(series.m_Files[i].get(), filed[i]);
}

TEST_F(DicomDirTest, NullIsIgnoredAndClearEmptiesTheTree) {
  // A null file leaves the tree empty.
  tree.AddFile(nullptr);
  EXPECT_TRUE(tree.m_Patients.empty());
  File(Identity{});
  File(WithSeries("1.8", "2"));
  tree.Clear();
  EXPECT_TRUE(tree.m_Patients.empty());
  File(Identity{});  // usable again afterwards
  EXPECT_EQ(tree.m_Patients.size(), 1u);
}

// Add numbers UIDs 0, 1, 2 and so on in the order they are added, and NumberOf returns npos for
// any UID not held. The empty UID and the prefix 2.999.7 are not found, so only whole strings
// match.
TEST(InstanceUidSet, HoldsWhatWasAddedAcrossItsGrowth) {
  CInstanceUidSet set;
  EXPECT_EQ(set.NumberOf(L""), CInstanceUidSet::npos);
  for (size_t i = 0; i < 5000; ++i) {
    const std::wstring uid = L"2.999.7." + std::to_wstring(i);
    ASSERT_EQ(set.NumberOf(uid), CInstanceUidSet::npos) << i;
    ASSERT_EQ(set.Add(uid), i);
    ASSERT_EQ(set.NumberOf(uid), i);
  }
  for (size_t i = 0; i < 5000; ++i) EXPECT_EQ(set.NumberOf(L"2.999.7." + std::to_wstring(i)), i);
  EXPECT_EQ(set.NumberOf(L"2.999.7.5000"), CInstanceUidSet::npos);
  EXPECT_EQ(set.NumberOf(L"2.999.7"), CInstanceUidSet::npos);
}

// Whether a repeat brings nothing new is decided on everything the data set holds: a byte of
// a native frame or of an element inside a sequence item makes it another object.
TEST_F(DicomDirTest, ARepeatThatDiffersInItsFramesOrItsSequencesIsKept) {
  // Each object has the same SOP Instance UID; only its four pixel bytes and the value inside one
  // sequence item vary.
  auto object = [](const std::string& pixels, const std::string& itemValue) {
    // (0040,0275) Request Attributes Sequence: one item of defined length with (0040,1001).
    const std::string element = ImageObject::Words({0x0040, 0x1001}) + "SH" + ImageObject::Words({4}) + itemValue;
    // The item tag (FFFE,E000) is followed by a 32-bit length covering the element, so the item
    // has a defined length.
    const std::string item =
        ImageObject::Words({0xFFFE, 0xE000}) + ImageObject::Long(static_cast<uint32_t>(element.size()));
    return ImageObject(2, 2, 8, "MONOCHROME2")
        .Set(0x0008, 0x0018, "UI", "1.2.3.9")
        .Set(0x0040, 0x0275, "SQ", item + element)
        .Pixels(pixels)
        .Read();
  };
  struct Sent {
    std::string pixels, itemValue;
    bool kept;
  };
  // The first three objects each differ from all before them, in a pixel byte or in the item
  // value. The fourth equals the first and the fifth the second, so three are kept.
  const Sent sent[] = {
      {"abcd", "RQ1 ", true}, {"abce", "RQ1 ", true}, {"abcd", "RQ2 ", true}, {"abcd", "RQ1 ", false},
      {"abce", "RQ1 ", false},
  };
  std::vector<const CDicomFile*> kept;
  for (const Sent& s : sent) {
    auto file = object(s.pixels, s.itemValue);
    // The sequence must have been parsed, or a difference inside it could not be seen.
    ASSERT_NE(file->FindTag(0x0040, 0x0275), nullptr);
    if (s.kept) kept.push_back(file.get());
    File(std::move(file));
  }
  const CDicomDirSeries& series = *OnlyStudy().m_Series.at(0);
  ASSERT_EQ(series.m_Files.size(), kept.size());
  for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(series.m_Files[k].get(), kept[k]) << k;
}
