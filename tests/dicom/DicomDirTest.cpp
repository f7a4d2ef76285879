#include "dicom/DicomDir.h"

#include <gtest/gtest.h>

#include <map>

#include "common/ElementBuilders.h"
#include "dicom/DicomFile.h"

namespace {

// The attributes that decide where an object is filed.
struct Identity {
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
  uint32_t frames = 1;
};

std::unique_ptr<CDicomFile> MakeFile(const Identity& id) {
  CDicomHeader set;
  const std::pair<uint32_t, std::pair<const wchar_t*, std::string>> values[] = {
      {0x00080018, {L"UI", id.sopInstanceUid}}, {0x00080020, {L"DA", id.studyDate}},
      {0x00080060, {L"CS", id.modality}},       {0x00081030, {L"LO", id.studyDescription}},
      {0x00100010, {L"PN", id.patientName}},    {0x00100020, {L"LO", id.patientId}},
      {0x0020000D, {L"UI", id.studyUid}},       {0x0020000E, {L"UI", id.seriesUid}},
      {0x00200010, {L"SH", id.studyId}},        {0x00200011, {L"IS", id.seriesNumber}},
  };
  for (const auto& [tag, value] : values)
    if (!value.second.empty())
      set.SetTag(MakeElement(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), value.first, value.second).get());
  auto file = std::make_unique<CDicomFile>(&set);
  file->m_FrameCount = id.frames;
  return file;
}

Identity WithSeries(const std::string& uid, const std::string& number) {
  Identity id;
  id.seriesUid = uid;
  id.seriesNumber = number;
  id.sopInstanceUid = uid + ".1";
  return id;
}

class DicomDirTest : public ::testing::Test {
 protected:
  void File(const Identity& id) {
    std::lock_guard<std::recursive_mutex> lock(tree.m_hMutex);
    tree.AddFile(MakeFile(id));
  }
  CDicomDirStudy& OnlyStudy() {
    EXPECT_EQ(tree.m_Patients.size(), 1u);
    EXPECT_EQ(tree.m_Patients[0]->m_Studies.size(), 1u);
    return *tree.m_Patients[0]->m_Studies[0];
  }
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

TEST_F(DicomDirTest, PatientsDifferByExactNameAndId) {
  Identity first, otherName, otherCase, otherId;
  otherName.patientName = "Doe^John";
  otherCase.patientName = "DOE^JANE";
  otherId.patientId = "P2";
  for (const Identity& id : {first, otherName, otherCase, otherId, first}) File(id);
  ASSERT_EQ(tree.m_Patients.size(), 4u);
  EXPECT_EQ(tree.m_Patients[0]->m_PatientName, L"Doe^Jane");
  EXPECT_EQ(tree.m_Patients[1]->m_PatientName, L"Doe^John");
  EXPECT_EQ(tree.m_Patients[2]->m_PatientName, L"DOE^JANE");
  EXPECT_EQ(tree.m_Patients[3]->m_PatientID, L"P2");
  EXPECT_EQ(tree.m_Patients[0]->m_Studies[0]->m_Series[0]->m_Files.size(), 2u);
}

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
    const int number = 2 - i % 3;
    const std::string uid = "1.6." + std::to_string(i);
    File(WithSeries(uid, number == 0 && i % 2 ? "none" : std::to_string(number)));
    expected[number].push_back(std::wstring(uid.begin(), uid.end()));
  }
  std::vector<std::wstring> order, wanted;
  for (const auto& series : OnlyStudy().m_Series) order.push_back(series->m_SeriesInstanceUID);
  for (const auto& group : expected) wanted.insert(wanted.end(), group.begin(), group.end());
  EXPECT_EQ(order, wanted);
}

TEST_F(DicomDirTest, RepeatedSopInstanceGoesBesideTheEarlierFile) {
  Identity id;
  id.frames = 1;
  File(id);
  File(id);
  const CDicomDirSeries& series = *OnlyStudy().m_Series.at(0);
  EXPECT_EQ(OnlyStudy().m_Series.size(), 1u);
  EXPECT_EQ(series.m_Files.size(), 2u);
  EXPECT_EQ(series.m_Images.size(), 2u);
  EXPECT_NE(series.m_Files[0].get(), series.m_Files[1].get());
}

TEST_F(DicomDirTest, UltrasoundInstancesGetSeriesOfTheirOwnWhenSeparated) {
  auto ultrasound = [](const std::string& instance) {
    Identity id;
    id.modality = "US";
    id.sopInstanceUid = instance;
    return id;
  };
  g_SeparateUltrasoundSeries = true;
  for (const char* instance : {"1.5.1", "1.5.2", "1.5.3", "1.5.2"}) File(ultrasound(instance));
  const CDicomDirStudy& study = OnlyStudy();
  ASSERT_EQ(study.m_Series.size(), 3u);
  for (const auto& series : study.m_Series) EXPECT_EQ(series->m_SeriesInstanceUID, L"1.2.3.1.1");
  EXPECT_EQ(study.m_Series[0]->m_Files.size(), 1u);
  ASSERT_EQ(study.m_Series[1]->m_Files.size(), 2u);
  EXPECT_EQ(study.m_Series[1]->m_Files[1]->GetSOPInstanceUID(), L"1.5.2");
  EXPECT_EQ(study.m_Series[2]->m_Files.size(), 1u);

  g_SeparateUltrasoundSeries = false;
  CDicomDir together;
  for (const char* instance : {"1.5.1", "1.5.2", "1.5.3"}) together.AddFile(MakeFile(ultrasound(instance)));
  EXPECT_EQ(together.m_Patients[0]->m_Studies[0]->m_Series.size(), 1u);
}

TEST_F(DicomDirTest, TotalFramesAddUpAndFilesKeepTheirOrder) {
  std::vector<const CDicomFile*> filed;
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
  tree.AddFile(nullptr);
  EXPECT_TRUE(tree.m_Patients.empty());
  File(Identity{});
  File(WithSeries("1.8", "2"));
  tree.Clear();
  EXPECT_TRUE(tree.m_Patients.empty());
  File(Identity{});  // usable again afterwards
  EXPECT_EQ(tree.m_Patients.size(), 1u);
}

TEST(InstanceUidSet, HoldsWhatWasAddedAcrossItsGrowth) {
  CInstanceUidSet set;
  EXPECT_FALSE(set.Contains(L""));
  for (int i = 0; i < 5000; ++i) {
    const std::wstring uid = L"2.999.7." + std::to_wstring(i);
    ASSERT_FALSE(set.Contains(uid)) << i;
    set.Add(uid);
    ASSERT_TRUE(set.Contains(uid)) << i;
  }
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(set.Contains(L"2.999.7." + std::to_wstring(i))) << i;
  EXPECT_FALSE(set.Contains(L"2.999.7.5000"));
  EXPECT_FALSE(set.Contains(L"2.999.7"));
}
