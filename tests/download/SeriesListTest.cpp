// The series list over the received-object tree: records and captions, frame indexes over
// multi-frame images, the stable sort and its cached frames, and the lock order with the
// download thread filing objects meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ElementBuilders.h"
#include "common/ShownTexts.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/SeriesList.h"
#include "platform/Text.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

struct ObjectFields {
  std::string name = "Doe^Jane";
  std::string id = "ID1";
  std::string sex;
  std::string birthDate;
  std::string seriesDescription;
  std::string studyDescription;
  std::string series = "1.2.3.1";
  std::string instance = "1.2.3.1.1";
  int instanceNumber = 0;  // 0: no Instance Number element
  int frames = 1;
};

void PutText(CDicomFile& file, uint16_t group, uint16_t element, const std::wstring& vr, std::string text) {
  if (text.empty()) return;
  if (text.size() % 2) text += vr == L"UI" ? '\0' : ' ';
  auto tag = MakeElement(group, element, vr, text);
  file.SetTag(tag.get());
}

std::unique_ptr<CDicomFile> MakeObject(const ObjectFields& f) {
  auto file = std::make_unique<CDicomFile>(static_cast<const CTagArray*>(nullptr));
  file->m_GroupLengths = false;
  PutText(*file, 0x0008, 0x0018, L"UI", f.instance);
  PutText(*file, 0x0008, 0x0060, L"CS", "CT");
  PutText(*file, 0x0008, 0x1030, L"LO", f.studyDescription);
  PutText(*file, 0x0008, 0x103E, L"LO", f.seriesDescription);
  PutText(*file, 0x0010, 0x0010, L"PN", f.name);
  PutText(*file, 0x0010, 0x0020, L"LO", f.id);
  PutText(*file, 0x0010, 0x0030, L"DA", f.birthDate);
  PutText(*file, 0x0010, 0x0040, L"CS", f.sex);
  PutText(*file, 0x0020, 0x000E, L"UI", f.series);
  if (f.instanceNumber) PutText(*file, 0x0020, 0x0013, L"IS", std::to_string(f.instanceNumber));
  PutText(*file, 0x0028, 0x0008, L"IS", std::to_string(f.frames));
  return file;
}

void SetDownloadRunning(bool running) {
  Lock lock(g_StateMutex);
  g_DownloadRunning = running;
}

// Every test starts with an empty tree, an empty list and no download.
class SeriesList : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    Lock tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_SelectedSeries = -1;
    g_DicomDir.Clear();
    SetDownloadRunning(false);
  }
  // Files an object as the download thread does, and gives back the object.
  static CDicomFile* File(const ObjectFields& fields) {
    auto object = MakeObject(fields);
    CDicomFile* held = object.get();
    Lock tree(g_DicomDir.m_hMutex);
    g_DicomDir.AddFile(std::move(object));
    return held;
  }
};

TEST_F(SeriesList, EmptyTreeGivesNoRecords) {
  UpdateSeriesList();
  EXPECT_TRUE(g_SeriesList.empty());
  g_SelectedSeries = 0;
  EXPECT_EQ(GetSelectedSeries(), nullptr);
}

// The dates of the user's locale, here one that puts the month first ("C": %m/%d/%y).
class MonthFirstDates {
 public:
  MonthFirstDates() {
    const char* saved = getenv("LC_ALL");
    m_Saved = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("LC_ALL", "C", 1);
  }
  ~MonthFirstDates() {
    if (m_Saved) setenv("LC_ALL", m_Saved->c_str(), 1);
    else unsetenv("LC_ALL");
  }

 private:
  std::optional<std::string> m_Saved;
};

TEST(SeriesCaption, EveryForm) {
  const MonthFirstDates dates;
  struct Case {
    std::string sex, birthDate, seriesDescription, studyDescription;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", L"Doe Jane (ID1)"},
      {"", "", "Axial", "", L"Doe Jane (ID1), \"Axial\""},
      {"", "", "", "Head", L"Doe Jane (ID1), \"Head\""},  // the study's when the series has none
      {"F", "", "", "", L"Doe Jane (ID1), F"},
      {"F", "", "Axial", "Head", L"Doe Jane (ID1), F, \"Axial\""},
      {"", "19800115", "", "", L"Doe Jane (ID1), 01/15/1980 (45Y)"},
      {"", "19800115", "Axial", "", L"Doe Jane (ID1), 01/15/1980 (45Y), \"Axial\""},
      {"F", "19800115", "", "", L"Doe Jane (ID1), F, 01/15/1980 (45Y)"},
      {"F", "19800115", "Axial", "", L"Doe Jane (ID1), F, 01/15/1980 (45Y), \"Axial\""},
      {"M", "2024", "", "", L"Doe Jane (ID1), M, 2024 (0Y)"},        // too short for an age
      {"", "ABCD0115", "", "", L"Doe Jane (ID1), ABCD0115 (0Y)"},    // no year
      {"", "20240101", "", "", L"Doe Jane (ID1), 01/01/2024 (1Y)"},  // born this year
      {"OTHER", "", "", "", L"Doe Jane (ID1), O"},                    // the getter's rule
  };
  for (const Case& c : cases) {
    ObjectFields fields;
    fields.sex = c.sex, fields.birthDate = c.birthDate;
    fields.seriesDescription = c.seriesDescription, fields.studyDescription = c.studyDescription;
    EXPECT_EQ(Unisolated(BuildSeriesCaption(*MakeObject(fields), 2024)), c.expected) << c.birthDate << " " << c.sex;
  }
  ObjectFields nameless;
  nameless.name = "", nameless.id = "";
  EXPECT_EQ(BuildSeriesCaption(*MakeObject(nameless), 2024), L" ()");  // nothing to isolate
  ObjectFields spaced;
  spaced.name = "^Doe^^Jane^";
  EXPECT_EQ(Unisolated(BuildSeriesCaption(*MakeObject(spaced), 2024)), L"Doe  Jane (ID1)");
}

// Each value stands as its own direction unit (U+2068 ... U+2069), so that a right-to-left
// name or description cannot pull the values after it in front of it.
TEST(SeriesCaption, EveryValueIsIsolated) {
  const MonthFirstDates dates;
  ObjectFields fields;
  fields.sex = "F", fields.birthDate = "19800115", fields.seriesDescription = "Axial";
  EXPECT_EQ(BuildSeriesCaption(*MakeObject(fields), 2024),
            L"\u2068Doe Jane\u2069 (\u2068ID1\u2069), \u2068F\u2069, \u206801/15/1980\u2069 (45Y), \"\u2068Axial\u2069\"");
}

// A value longer than the longest person name (194 characters) shows its first 191 and
// "...", so that a cut value never passes for a whole one; what follows it stays whole. The
// caption reads no more of the value than that: a name of a megabyte makes a short caption.
TEST(SeriesCaption, LongValuesAreCutVisibly) {
  struct Case {
    const char* what;
    std::string name, id, description;
    std::wstring expected;
  };
  const std::string word = "Hohenzollern^";
  std::string megabyte;
  while (megabyte.size() < (1u << 20)) megabyte += word;
  std::wstring start = WidenLatin1(megabyte.substr(0, 191));
  for (wchar_t& c : start)
    if (c == L'^') c = L' ';
  const Case cases[] = {
      {"a megabyte's name", megabyte, "KIEL-2024-0000123456", "", start + L"... (KIEL-2024-0000123456)"},
      // The carets at its front trim away; the rest is still longer than shown.
      {"a long name after carets", "^^^" + megabyte.substr(0, 191) + "X^YZ", "ID1", "", start + L"... (ID1)"},
      {"a name of exactly 194 characters", megabyte.substr(0, 193) + "X", "ID1", "",
       WidenLatin1(megabyte.substr(0, 193)) + L"X (ID1)"},
      {"a long ID", "Doe", std::string(200, '7'), "", L"Doe (" + std::wstring(191, L'7') + L"...)"},
      {"a long description", "Doe", "ID1", std::string(300, 'D'), L"Doe (ID1), \"" + std::wstring(191, L'D') + L"...\""},
  };
  for (const Case& c : cases) {
    ObjectFields fields;
    fields.name = c.name, fields.id = c.id, fields.seriesDescription = c.description;
    std::wstring expected = c.expected;
    for (wchar_t& ch : expected)
      if (ch == L'^') ch = L' ';
    EXPECT_EQ(Unisolated(BuildSeriesCaption(*MakeObject(fields), 2024)), expected) << c.what;
  }
}

TEST(SeriesCaption, BirthInTheCurrentYearIsAgeOne) {
  ObjectFields fields;
  fields.birthDate = std::to_string(CurrentLocalYear()) + "0601";
  const std::wstring caption = BuildSeriesCaption(*MakeObject(fields), CurrentLocalYear());
  EXPECT_NE(caption.find(L"(1Y)"), std::wstring::npos) << NarrowLatin1(caption);
}

TEST_F(SeriesList, RecordsAppearAtOnceAndImagesFollowWithCopySeriesList) {
  SetDownloadRunning(true);
  ObjectFields first;
  first.seriesDescription = "Axial";
  first.instanceNumber = 2;
  CDicomFile* a = File(first);
  UpdateSeriesList();
  ASSERT_EQ(g_SeriesList.size(), 1u);
  const SeriesRecord& record = g_SeriesList[0];
  EXPECT_EQ(Unisolated(record.m_Caption), L"Doe Jane (ID1), \"Axial\"");
  EXPECT_TRUE(record.m_Images.empty());
  EXPECT_FALSE(record.m_Prepared);
  EXPECT_EQ(record.m_CurrentFrame, 0u);

  ObjectFields second = first;
  second.instance = "1.2.3.1.2", second.instanceNumber = 1, second.seriesDescription = "Changed";
  CDicomFile* b = File(second);
  UpdateSeriesList();
  EXPECT_EQ(g_SeriesList.size(), 1u);  // the same series: no second record
  EXPECT_TRUE(g_SeriesList[0].m_Images.empty());

  std::vector<SeriesRecord> copies;
  copies.emplace_back();  // emptied first
  CopySeriesList(copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].m_Images, (std::vector<CDicomFile*>{a, b}));  // arrival order, not sorted
  EXPECT_EQ(g_SeriesList[0].m_Images, (std::vector<CDicomFile*>{a, b}));
  EXPECT_FALSE(g_SeriesList[0].m_Prepared);
  EXPECT_EQ(Unisolated(copies[0].m_Caption), L"Doe Jane (ID1), \"Axial\"");  // set once, never rebuilt
}

TEST_F(SeriesList, AfterTheDownloadTheListsAreCompletedAndSorted) {
  SetDownloadRunning(true);
  ObjectFields one;
  one.instanceNumber = 3;
  CDicomFile* a = File(one);
  ObjectFields other;
  other.series = "1.2.3.2", other.instance = "1.2.3.2.1";
  CDicomFile* c = File(other);
  UpdateSeriesList();
  std::vector<SeriesRecord> copies;
  CopySeriesList(copies);  // the second series is complete from here on
  ObjectFields two = one;
  two.instance = "1.2.3.1.2", two.instanceNumber = 1;
  CDicomFile* b = File(two);

  SetDownloadRunning(false);
  UpdateSeriesList();
  ASSERT_EQ(g_SeriesList.size(), 2u);
  EXPECT_EQ(g_SeriesList[0].m_Images, (std::vector<CDicomFile*>{b, a}));
  EXPECT_TRUE(g_SeriesList[0].m_Prepared);
  EXPECT_EQ(g_SeriesList[1].m_Images, (std::vector<CDicomFile*>{c}));
  EXPECT_FALSE(g_SeriesList[1].m_Prepared);  // nothing was behind: left to the image view
}

TEST_F(SeriesList, FrameIndexesRunOverTheFramesOfEveryImage) {
  ObjectFields fields;
  fields.frames = 3;
  auto a = MakeObject(fields);
  fields.frames = 0;
  auto empty = MakeObject(fields);
  fields.frames = 2;
  auto b = MakeObject(fields);
  ASSERT_EQ(a->m_FrameCount, 3u);
  ASSERT_EQ(empty->m_FrameCount, 0u);
  SeriesRecord record;
  record.m_Images = {a.get(), nullptr, empty.get(), b.get()};
  EXPECT_EQ(record.TotalFrames(), 5u);
  const std::vector<CDicomFile*> expected = {a.get(), a.get(), a.get(), b.get(), b.get(), nullptr, nullptr};
  for (uint64_t frame = 0; frame < expected.size(); ++frame)
    EXPECT_EQ(record.GetImageByFrame(frame), expected[frame]) << frame;
  EXPECT_EQ(record.GetImageByFrame(UINT64_MAX), nullptr);

  record.SetCurrentFrame(4);
  EXPECT_EQ(record.m_FrameSlotCount, 5u);
  EXPECT_EQ(record.m_CurrentFrame, 4u);
  EXPECT_EQ(record.GetCurrentImage(), b.get());
  record.SetCurrentFrame(5);  // not below the slot count: unchanged
  EXPECT_EQ(record.m_CurrentFrame, 4u);
  record.m_CurrentFrame = 5;  // past the last frame: the first image
  EXPECT_EQ(record.GetCurrentImage(), a.get());
  EXPECT_EQ(SeriesRecord().GetCurrentImage(), nullptr);
}

// The slots follow the frames, not the images: a multi-frame image that arrives later gets
// slots for all of its frames.
TEST_F(SeriesList, SlotsFollowTheTotalFrameCount) {
  ObjectFields fields;
  fields.frames = 10;
  auto a = MakeObject(fields);
  auto b = MakeObject(fields);
  SeriesRecord record;
  record.m_Images = {a.get()};
  record.SetCurrentFrame(9);
  EXPECT_EQ(record.m_CurrentFrame, 9u);
  record.m_Images.push_back(b.get());
  record.SetCurrentFrame(15);
  EXPECT_EQ(record.m_CurrentFrame, 15u);
  EXPECT_EQ(record.m_FrameSlotCount, 20u);

  // A claimed frame count costs no memory: only filled slots are stored.
  fields.frames = 2000000000;
  auto huge = MakeObject(fields);
  record.m_Images.push_back(huge.get());
  record.SetCurrentFrame(1999999999);
  EXPECT_EQ(record.m_CurrentFrame, 1999999999u);
  record.SetFrameBitmap(1999999999, std::make_shared<BgrxImage>());
  record.SetFrameBitmap(2000000020, std::make_shared<BgrxImage>());  // past the slots: dropped
  EXPECT_EQ(record.m_FrameBitmaps.size(), 1u);
}

TEST_F(SeriesList, SortIsStableByInstanceNumberAndLeavesNullEntriesInPlace) {
  std::vector<std::unique_ptr<CDicomFile>> objects;
  const int numbers[] = {2, 1, 2, 1, 0, 1};
  for (int number : numbers) {
    ObjectFields fields;
    fields.instanceNumber = number;
    objects.push_back(MakeObject(fields));
  }
  SeriesRecord record;
  for (auto& object : objects) record.m_Images.push_back(object.get());
  record.m_Images.insert(record.m_Images.begin() + 2, nullptr);
  record.SortImages();
  const std::vector<CDicomFile*> expected = {objects[4].get(), objects[1].get(), nullptr, objects[3].get(),
                                             objects[5].get(), objects[0].get(), objects[2].get()};
  EXPECT_EQ(record.m_Images, expected);
  EXPECT_TRUE(record.m_Prepared);
}

TEST_F(SeriesList, ReorderingDropsEveryCachedFrameAndKeepingTheOrderKeepsThem) {
  ObjectFields fields;
  fields.frames = 2;
  fields.instanceNumber = 2;
  auto a = MakeObject(fields);
  fields.instanceNumber = 1;
  auto b = MakeObject(fields);
  SeriesRecord record;
  record.m_Images = {a.get(), b.get()};
  record.EnsureFrameSlots();
  for (uint64_t frame = 0; frame < 4; ++frame) record.SetFrameBitmap(frame, std::make_shared<BgrxImage>());
  record.SortImages();  // b now holds frames 0 and 1: a's pixels must not show there
  EXPECT_EQ(record.m_Images, (std::vector<CDicomFile*>{b.get(), a.get()}));
  for (uint64_t frame = 0; frame < 4; ++frame) EXPECT_EQ(record.GetFrameBitmap(frame), nullptr) << frame;

  auto kept = std::make_shared<BgrxImage>();
  record.SetFrameBitmap(3, kept);
  record.SortImages();  // already in order
  EXPECT_EQ(record.GetFrameBitmap(3), kept);
}

TEST_F(SeriesList, RecordsStayAtTheirAddressesAsTheListGrows) {
  SetDownloadRunning(true);
  File(ObjectFields());
  UpdateSeriesList();
  ASSERT_EQ(g_SeriesList.size(), 1u);
  const SeriesRecord* first = &g_SeriesList[0];
  const CDicomDirSeries* node = first->m_Series;
  g_SelectedSeries = 0;
  ASSERT_EQ(GetSelectedSeries(), first);
  for (int n = 0; n < 600; ++n) {
    ObjectFields fields;
    fields.series = "1.2.4." + std::to_string(n);
    fields.instance = fields.series + ".1";
    File(fields);
    if (n % 50 == 0) UpdateSeriesList();
  }
  UpdateSeriesList();
  ASSERT_EQ(g_SeriesList.size(), 601u);
  EXPECT_EQ(&g_SeriesList[0], first);
  EXPECT_EQ(first->m_Series, node);
  EXPECT_EQ(GetSelectedSeries(), first);
}

// The frame goes to the selected record only, and only when the record has it.
TEST_F(SeriesList, SelectedSeriesFrame) {
  ObjectFields fields;
  fields.frames = 4;
  File(fields);
  fields.series = "1.2.3.2", fields.instance = "1.2.3.2.1";
  File(fields);
  UpdateSeriesList();
  ASSERT_EQ(g_SeriesList.size(), 2u);
  struct Case {
    const char* what;
    int32_t selected;
    uint64_t frame;
    uint64_t first, second;  // the records' current frames afterwards
  };
  const Case cases[] = {
      {"none selected", -1, 2, 0, 0},
      {"the first", 0, 2, 2, 0},
      {"the second", 1, 3, 2, 3},
      {"past the last frame", 1, 4, 2, 3},
      {"past the last record", 2, 1, 2, 3},
  };
  for (const Case& c : cases) {
    g_SelectedSeries = c.selected;
    SetSelectedSeriesFrame(c.frame);
    EXPECT_EQ(g_SeriesList[0].m_CurrentFrame, c.first) << c.what;
    EXPECT_EQ(g_SeriesList[1].m_CurrentFrame, c.second) << c.what;
  }
  EXPECT_EQ(GetSelectedSeries(), nullptr);
  // With no record at all, a selected index points at nothing either.
  Reset();
  g_SelectedSeries = 0;
  SetSelectedSeriesFrame(3);
  EXPECT_EQ(GetSelectedSeries(), nullptr);
  EXPECT_TRUE(g_SeriesList.empty());
}

TEST_F(SeriesList, CopiesShareTheCachedFramesAndReleasingDropsThem) {
  File(ObjectFields());
  UpdateSeriesList();
  SeriesRecord& record = g_SeriesList[0];
  record.EnsureFrameSlots();
  auto pixels = std::make_shared<BgrxImage>();
  record.SetFrameBitmap(0, pixels);
  std::vector<SeriesRecord> copies;
  CopySeriesList(copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].GetFrameBitmap(0), pixels);
  ReleaseSeriesFrameBitmaps();
  EXPECT_EQ(record.GetFrameBitmap(0), nullptr);
}

// The download thread files objects under the tree lock while the user-interface thread
// updates and copies the list; at the end every record holds every object of its series.
TEST_F(SeriesList, FilingWhileTheListIsReadGivesCompleteRecords) {
  SetDownloadRunning(true);
  std::thread download([] {
    for (int n = 0; n < 300; ++n) {
      ObjectFields fields;
      fields.series = "1.2.5." + std::to_string(n % 7);
      fields.instance = fields.series + "." + std::to_string(n);
      fields.instanceNumber = 300 - n;
      File(fields);
    }
    SetDownloadRunning(false);
    UpdateSeriesList();  // the thread's last act
  });
  std::vector<SeriesRecord> copies;
  for (int tick = 0; tick < 200; ++tick) {
    UpdateSeriesList();
    CopySeriesList(copies);
  }
  download.join();
  UpdateSeriesList();
  CopySeriesList(copies);
  ASSERT_EQ(copies.size(), 7u);
  size_t images = 0;
  for (const SeriesRecord& record : copies) {
    images += record.m_Images.size();
    EXPECT_EQ(record.m_Images.size(), record.m_Series->m_Files.size());
    for (const CDicomFile* image : record.m_Images)
      EXPECT_EQ(image->GetSeriesInstanceUID(), record.m_Series->m_SeriesInstanceUID);
  }
  EXPECT_EQ(images, 300u);
}

// While objects arrive, captions are made without the tree lock, so two updates may find the
// same new series; each series still gets one record.
TEST_F(SeriesList, UpdatesOnTwoThreadsListEachSeriesOnce) {
  SetDownloadRunning(true);
  std::atomic<bool> filed{false};
  std::thread download([&] {
    for (int n = 0; n < 400; ++n) {
      ObjectFields fields;
      fields.series = "1.2.6." + std::to_string(n / 2);
      fields.instance = fields.series + "." + std::to_string(n);
      File(fields);
    }
    filed = true;
  });
  std::thread other([&] {
    while (!filed) UpdateSeriesList();
  });
  while (!filed) UpdateSeriesList();
  download.join();
  other.join();
  UpdateSeriesList();
  Lock tree(g_DicomDir.m_hMutex);
  ASSERT_EQ(g_SeriesList.size(), 200u);
  std::set<const CDicomDirSeries*> nodes;
  for (const SeriesRecord& record : g_SeriesList) {
    EXPECT_TRUE(nodes.insert(record.m_Series).second);
    EXPECT_EQ(Unisolated(record.m_Caption), L"Doe Jane (ID1)");
  }
}

}  // namespace
