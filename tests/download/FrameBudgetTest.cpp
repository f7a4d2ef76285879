// The frame budget over the frames the image view shows: its share of the machine's memory,
// the least recently shown frames released first, the frame shown last and the current frame
// with its neighbours kept, released frames made again as they were, a sort that gives frame
// indexes to other objects, and frames held by another thread while the budget releases them
// as objects arrive.
#include "download/FrameBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "imaging/Image.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFrameBytes = 100;  // what each frame shown here keeps, as the tests say it
constexpr uint16_t kSide = 8;

// Sample k of frame f of the object of Instance Number n, so that every frame differs.
uint16_t Sample(int n, uint32_t f, int k) { return static_cast<uint16_t>(1000 * n + 100 * f + k); }

// A native MONOCHROME2 object of `frames` frames of 8 x 8 samples of 16 bits, or of 32 (as an
// RT Dose holds them).
std::unique_ptr<CDicomFile> Slice(int instanceNumber, uint32_t frames = 1, const std::string& series = "1.2.9",
                                  uint16_t bitsAllocated = 16) {
  std::vector<uint16_t> samples;
  for (uint32_t f = 0; f < frames; ++f)
    for (int k = 0; k < kSide * kSide; ++k) samples.push_back(Sample(instanceNumber, f, k));
  std::string pixels;
  if (bitsAllocated == 32)
    for (uint16_t sample : samples) pixels += ImageObject::Long(sample);
  else pixels = ImageObject::Words(samples);
  ImageObject object(kSide, kSide, bitsAllocated, "MONOCHROME2");
  object.Text(0x0008, 0x0018, "UI", series + ".1." + std::to_string(instanceNumber))
      .Text(0x0008, 0x0060, "CS", "CT")
      .Text(0x0020, 0x000E, "UI", series)
      .Text(0x0020, 0x0013, "IS", std::to_string(instanceNumber))
      .Pixels(pixels);
  if (frames > 1) object.Frames(frames);
  return object.Read();
}

void SetDownloadRunning(bool running) {
  Lock lock(g_StateMutex);
  g_DownloadRunning = running;
}

void File(std::unique_ptr<CDicomFile> object) {
  Lock tree(g_DicomDir.m_hMutex);
  g_DicomDir.AddFile(std::move(object));
}

// Shows a frame of a record as the image view does: it becomes the current frame, its decoded
// frame is held while its pixels go into the record's slot, and the budget is told.
void Show(uint64_t frame, size_t series = 0) {
  SeriesRecord* record = nullptr;
  CDicomFile* image = nullptr;
  uint32_t frameInImage = 0;
  {
    Lock tree(g_DicomDir.m_hMutex);
    record = &g_SeriesList[series];
    record->SetCurrentFrame(frame);
    image = record->GetImageByFrame(frame, frameInImage);
  }
  ASSERT_NE(image, nullptr) << frame;
  const std::shared_ptr<MCImage> decoded = HoldFrame(*image, frameInImage);
  ASSERT_NE(decoded, nullptr) << frame;
  {
    Lock tree(g_DicomDir.m_hMutex);
    record->SetFrameBitmap(frame, std::make_shared<BgrxImage>());
  }
  KeepShownFrame(*record, frame, image, frameInImage, kFrameBytes);
}

// The frames of a record whose pixels are kept; each must have its decoded frame too, and no
// other may.
std::vector<uint64_t> Kept(size_t series = 0) {
  std::vector<uint64_t> kept;
  Lock tree(g_DicomDir.m_hMutex);
  SeriesRecord& record = g_SeriesList[series];
  for (uint64_t frame = 0; frame < record.TotalFrames(); ++frame) {
    uint32_t frameInImage = 0;
    CDicomFile* image = record.GetImageByFrame(frame, frameInImage);
    const bool pixels = record.GetFrameBitmap(frame) != nullptr;
    EXPECT_EQ(IsFrameDecoded(*image, frameInImage), pixels) << "frame " << frame;
    if (pixels) kept.push_back(frame);
  }
  return kept;
}

// Every test starts with an empty tree and list and no download, and ends with the budget it
// found.
class FrameBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    m_Budget = FrameBudget();
  }
  void TearDown() override {
    Reset();
    SetFrameBudget(m_Budget);
  }
  static void Reset() {
    Lock tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_SelectedSeries = -1;
    g_DicomDir.Clear();
    SetDownloadRunning(false);
  }
  // A series of `count` single-frame objects, listed and sorted, the budget `frames` frames.
  static void FileSeries(int count, uint64_t frames) {
    for (int n = 1; n <= count; ++n) File(Slice(n));
    UpdateSeriesList();
    SetFrameBudget(frames * kFrameBytes);
  }
  uint64_t m_Budget = 0;
};

TEST(FrameBudgetShare, AnEighthOfTheMachineWithinItsBounds) {
  const struct Case {
    const char* what;
    uint64_t memory;
    uint64_t budget;
  } cases[] = {
      {"unknown", 0, 384 * kMiB},
      {"256 MiB", 256 * kMiB, 64 * kMiB},
      {"1 GiB", 1024 * kMiB, 128 * kMiB},
      {"2 GiB", 2048 * kMiB, 256 * kMiB},
      {"3 GiB", 3072 * kMiB, 384 * kMiB},
      {"64 GiB", 65536 * kMiB, 384 * kMiB},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameBudgetFor(c.memory), c.budget) << c.what;
}

TEST_F(FrameBudgetTest, TheLeastRecentlyShownFrameGoesFirst) {
  FileSeries(10, 4);
  for (uint64_t frame : {0, 1, 2, 3}) Show(frame);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(KeptFrameBytes(), 4 * kFrameBytes);
  Show(0);  // shown again: now the most recent of the four
  Show(8);
  // Frame 1 was shown longest ago; frame 0 first, but again since.
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0, 2, 3, 8}));
  EXPECT_EQ(KeptFrameBytes(), 4 * kFrameBytes);
}

TEST_F(FrameBudgetTest, TheCurrentFrameAndItsNeighboursStay) {
  FileSeries(10, 6);
  for (uint64_t frame = 0; frame < 8; ++frame) Show(frame);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{2, 3, 4, 5, 6, 7}));
  // Back to the first frame: frame 2, shown longer ago than 3 to 7, stays as its neighbour.
  Show(0);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0, 2, 4, 5, 6, 7}));
  Show(1);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0, 1, 2, 5, 6, 7}));
}

TEST_F(FrameBudgetTest, NeighboursGoWhenTheBudgetCannotHoldThemButTheFrameShownStays) {
  FileSeries(10, 2);
  Show(4);
  Show(6);
  Show(5);  // both neighbours, and one frame too many: the older goes
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{5, 6}));
  SetFrameBudget(0);
  Show(7);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{7}));
}

TEST_F(FrameBudgetTest, FramesOfOtherSeriesGoFirstAndTheThumbnailsStay) {
  for (int n = 1; n <= 3; ++n) File(Slice(n, 1, "1.2.9"));
  for (int n = 1; n <= 3; ++n) File(Slice(n, 1, "1.2.10"));
  UpdateSeriesList();
  SetFrameBudget(3 * kFrameBytes);
  {
    Lock tree(g_DicomDir.m_hMutex);
    ASSERT_EQ(g_SeriesList.size(), 2u);
    for (SeriesRecord& record : g_SeriesList) record.m_Series->m_Thumbnail = std::make_unique<BgrxImage>();
  }
  Show(0, 1);
  Show(1, 1);
  for (uint64_t frame : {0, 1, 2}) Show(frame);
  EXPECT_EQ(Kept(0), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(Kept(1), (std::vector<uint64_t>{}));
  Lock tree(g_DicomDir.m_hMutex);
  for (SeriesRecord& record : g_SeriesList) EXPECT_NE(record.m_Series->m_Thumbnail, nullptr);
}

// The frames of a 32-bit grey object are held like any other: showing one decodes that one
// alone, and a frame the budget lets go is decoded no more.
TEST_F(FrameBudgetTest, TheFramesOfA32BitGreyObjectStayWithinTheBudget) {
  File(Slice(1, 6, "1.2.9", 32));
  UpdateSeriesList();
  SetFrameBudget(2 * kFrameBytes);
  Show(0);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0}));
  for (uint64_t frame = 1; frame < 6; ++frame) Show(frame);
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(KeptFrameBytes(), 2 * kFrameBytes);
}

// Whichever series holds it, the frame shown longest ago goes first: three series keep frames
// shown in turn, and each release takes the oldest of all, held now by the last series of the
// list, now by the middle one, now by the first, behind frames of the others shown later.
TEST_F(FrameBudgetTest, TheFrameShownLongestAgoGoesFirstWhicheverSeriesHoldsIt) {
  for (const char* series : {"1.2.9", "1.2.10", "1.2.11"})
    for (int n = 1; n <= 10; ++n) File(Slice(n, 1, series));
  UpdateSeriesList();
  {
    Lock tree(g_DicomDir.m_hMutex);
    ASSERT_EQ(g_SeriesList.size(), 3u);
  }
  SetFrameBudget(6 * kFrameBytes);
  using Frames = std::vector<uint64_t>;
  for (const uint64_t frame : {9, 5})
    for (const size_t series : {2, 1, 0}) Show(frame, series);
  for (size_t series = 0; series < 3; ++series) EXPECT_EQ(Kept(series), (Frames{5, 9})) << series;
  const struct Step {
    size_t series;
    uint64_t frame;
    Frames kept[3];  // by each series afterwards
  } steps[] = {
      {0, 0, {{0, 5, 9}, {5, 9}, {5}}},  // frame 9 of the last series, shown first of all, goes
      {1, 0, {{0, 5, 9}, {0, 5}, {5}}},
      {2, 0, {{0, 5}, {0, 5}, {0, 5}}},
      // Frame 0 of the first series, shown since, stays as a neighbour of its current frame.
      {0, 1, {{0, 1, 5}, {0, 5}, {0}}},
      {1, 1, {{0, 1, 5}, {0, 1}, {0}}},
      {2, 1, {{0, 1}, {0, 1}, {0, 1}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "frame " << step.frame << " of series " << step.series);
    Show(step.frame, step.series);
    for (size_t series = 0; series < 3; ++series) EXPECT_EQ(Kept(series), step.kept[series]) << series;
    EXPECT_EQ(KeptFrameBytes(), 6 * kFrameBytes);
  }
}

// The samples of a decoded frame.
std::vector<uint16_t> SamplesOf(const MCImage& frame) {
  const ImageBuffer& buffer = *frame.GetBuffer();
  std::vector<uint16_t> samples(PixelCount(buffer));
  memcpy(samples.data(), buffer.Pixels(), 2 * samples.size());
  return samples;
}

std::vector<uint16_t> ExpectedSamples(int instanceNumber, uint32_t frame) {
  std::vector<uint16_t> samples;
  for (int k = 0; k < kSide * kSide; ++k) samples.push_back(Sample(instanceNumber, frame, k));
  return samples;
}

// A frame drawn while the budget releases it stays whole for whoever holds it; shown again,
// it is decoded again into the same frame: the same header, window and samples.
TEST_F(FrameBudgetTest, AReleasedFrameLivesWhileHeldAndIsMadeAgainAsItWas) {
  File(Slice(1));     // frame 0
  File(Slice(2, 3));  // frames 1 to 3
  UpdateSeriesList();
  SetFrameBudget(kFrameBytes);
  for (const uint64_t frame : {0, 2}) {
    SCOPED_TRACE(frame);
    uint32_t frameInImage = 0;
    CDicomFile* image = nullptr;
    {
      Lock tree(g_DicomDir.m_hMutex);
      image = g_SeriesList[0].GetImageByFrame(frame, frameInImage);
    }
    Show(frame);
    const std::shared_ptr<MCImage> held = HoldFrame(*image, frameInImage);
    ASSERT_NE(held, nullptr);
    Show(frame == 0 ? 3 : 0);  // far enough to let it go
    EXPECT_FALSE(IsFrameDecoded(*image, frameInImage));
    EXPECT_EQ(SamplesOf(*held), ExpectedSamples(image->GetInstanceNumber(), frameInImage));
    Show(frame);
    const std::shared_ptr<MCImage> again = HoldFrame(*image, frameInImage);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again, held);
    const ImageBuffer& block = *held->GetBuffer();
    ASSERT_EQ(again->GetBuffer()->BlockSize(), block.BlockSize());
    EXPECT_EQ(memcmp(again->GetBuffer(), &block, block.BlockSize()), 0) << "header, palette or samples differ";
    EXPECT_EQ(SamplesOf(*again), ExpectedSamples(image->GetInstanceNumber(), frameInImage));
  }
}

// Objects that arrived out of order are sorted once the download ends, which gives the
// frame indexes to other objects: releasing a frame shown before drops the pixels of its own
// object only, never those now cached at its old index.
TEST_F(FrameBudgetTest, AfterASortReleasingAFrameLeavesThePixelsNowAtItsIndex) {
  SetDownloadRunning(true);
  File(Slice(2));
  File(Slice(1));
  UpdateSeriesList();
  std::vector<SeriesRecord> copies;
  CopySeriesList(copies);  // the images, in their order of arrival
  SetFrameBudget(2 * kFrameBytes);
  Show(0);  // Instance Number 2
  Show(1);  // Instance Number 1
  CDicomFile* second = nullptr;
  {
    // As the image view prepares the record once the download has ended: frame 0 is
    // Instance Number 1 now, and the cached pixels are dropped.
    Lock tree(g_DicomDir.m_hMutex);
    g_SeriesList[0].SortImages();
    uint32_t frameInImage = 0;
    second = g_SeriesList[0].GetImageByFrame(1, frameInImage);
    ASSERT_EQ(second->GetInstanceNumber(), 2);
    EXPECT_EQ(g_SeriesList[0].GetFrameBitmap(0), nullptr);
  }
  SetFrameBudget(kFrameBytes);
  Show(0);  // Instance Number 1 again, at its new index; Instance Number 2, shown first, goes
  EXPECT_FALSE(IsFrameDecoded(*second, 0));
  EXPECT_EQ(Kept(), (std::vector<uint64_t>{0}));
}

// The download thread files objects, and the series list follows them, while the view shows
// frame after frame with a budget of two, and another thread reads frames the budget keeps
// releasing: every frame read, held or made again has its own samples. The thread sanitizer
// sees the slots, the records and their bookkeeping.
TEST_F(FrameBudgetTest, FramesAreReadByAnotherThreadWhileTheBudgetReleasesThemAsObjectsArrive) {
  constexpr int kObjects = 60;
  SetDownloadRunning(true);
  File(Slice(1, 2));
  UpdateSeriesList();
  SetFrameBudget(2 * kFrameBytes);
  std::atomic<bool> downloading{true};
  std::thread download([&] {
    for (int n = 2; n <= kObjects; ++n) {
      File(Slice(n, n % 3 == 0 ? 3 : 1));
      UpdateSeriesList();
    }
    downloading = false;
  });
  std::atomic<bool> showing{true};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (showing) {
      std::vector<CDicomFile*> images;
      {
        Lock tree(g_DicomDir.m_hMutex);
        images = g_SeriesList[0].m_Images;
      }
      for (CDicomFile* image : images)
        for (uint32_t f = 0; f < image->m_FrameCount; ++f)
          if (const std::shared_ptr<MCImage> frame = HoldFrame(*image, f);
              !frame || SamplesOf(*frame) != ExpectedSamples(image->GetInstanceNumber(), f))
            ++wrong;
    }
  });
  for (int round = 0; downloading || round < 10; ++round) {
    std::vector<SeriesRecord> copies;
    CopySeriesList(copies);
    uint64_t frames = 0;
    {
      Lock tree(g_DicomDir.m_hMutex);
      frames = g_SeriesList[0].TotalFrames();
    }
    for (uint64_t frame = 0; frame < frames; ++frame) Show(frame);
  }
  download.join();
  showing = false;
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(KeptFrameBytes(), 2 * kFrameBytes);
}

}  // namespace
