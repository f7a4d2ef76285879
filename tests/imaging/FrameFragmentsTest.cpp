/*
 * Tests how the fragments of encapsulated Pixel Data are grouped into frames. The first test calls
 * MapFragmentsToFrames directly with fragment lengths, an offset table, a frame count and the
 * fragments that begin codestreams. The other two tests build a data set with ImageObject, read it
 * back, and check FrameFragmentBytes and FrameFragmentRanges. The cases show the order of choice:
 * a usable offset table decides first, then codestream starts, then one fragment per frame.
 */
#include "imaging/FrameFragments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ImageObjects.h"
#include "dicom/DicomFile.h"

namespace {

// Writes each range as "[first+count]" so that a whole mapping compares as one string; no ranges
// give "".
std::string Ranges(const std::vector<FragmentRange>& ranges) {
  std::string text;
  for (const FragmentRange& r : ranges) text += "[" + std::to_string(r.first) + "+" + std::to_string(r.count) + "]";
  return text;
}

}  // namespace

TEST(FrameFragments, MapsFragmentsToFrames) {
  const struct {
    const char* what;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> offsets;
    uint32_t frames;
    const char* expected;
    // Left empty, this means no fragment is known to begin a codestream, as for RLE, so the
    // mapping falls back to one fragment per frame.
    std::vector<size_t> starts = {};  // the fragments that begin a codestream
  } cases[] = {
      {"one frame owns every fragment, with or without a table", {100, 200, 50}, {}, 1, "[0+3]"},
      {"one frame ignores a table", {100, 200}, {0}, 1, "[0+2]"},
      {"no table: one fragment per frame", {100, 200, 50}, {}, 3, "[0+1][1+1][2+1]"},
      {"a table splits frames over several fragments", {100, 200, 50, 60}, {0, 374}, 2, "[0+3][3+1]"},
      {"a table of one fragment per frame", {100, 200}, {0, 108}, 2, "[0+1][1+1]"},
      {"a table off an item boundary is not used", {100, 200, 50}, {0, 100, 200}, 3, "[0+1][1+1][2+1]"},
      {"a table with too few offsets is not used", {100, 200, 50}, {0, 108}, 3, "[0+1][1+1][2+1]"},
      {"a table that does not start at 0 is not used", {100, 200}, {8, 116}, 2, "[0+1][1+1]"},
      {"a table that repeats an offset is not used", {100, 200}, {0, 0}, 2, "[0+1][1+1]"},
      {"a table that decreases is not used", {100, 200, 50}, {0, 316, 108}, 3, "[0+1][1+1][2+1]"},
      {"a table past the fragments is not used", {100, 200}, {0, 1000}, 2, "[0+1][1+1]"},
      {"a table pointing at the end of the last item is not used", {100, 200}, {0, 316}, 2, "[0+1][1+1]"},
      {"more frames than fragments: the rest have none", {100, 200}, {}, 2000000000u, "[0+1][1+1]"},
      {"no frames", {100}, {}, 0, ""},
      {"no fragments", {}, {}, 3, ""},
      // More fragments than frames and no usable table: the codestreams' starts decide.
      {"frames begin where their codestreams do", {10, 20, 10, 20, 10, 20}, {}, 3, "[0+2][2+2][4+2]", {0, 2, 4}},
      {"frames of different fragment counts", {10, 20, 30, 10, 10, 20}, {}, 3, "[0+3][3+1][4+2]", {0, 3, 4}},
      {"an unusable table gives way to the codestreams", {10, 20, 10, 20}, {0, 10}, 2, "[0+2][2+2]", {0, 2}},
      {"a usable table comes first", {100, 200, 50, 60}, {0, 374}, 2, "[0+3][3+1]", {0, 1, 2, 3}},
      {"one fragment per frame: the codestreams are not consulted", {10, 20, 10}, {}, 3, "[0+1][1+1][2+1]", {0, 2}},
      {"fewer codestreams than frames: the later frames have none", {10, 20, 30, 10, 20, 30}, {}, 3, "[0+3][3+3]",
       {0, 3}},
      {"more codestreams than frames: the frames that fit", {10, 20, 10, 10, 20, 10}, {}, 2, "[0+2][2+1]",
       {0, 2, 3, 5}},
      {"frame 0 begins at fragment 0 whatever its bytes", {10, 20, 10, 20, 10, 20}, {}, 3, "[0+2][2+2][4+2]", {2, 4}},
      {"no codestream after the first: one fragment per frame", {10, 20, 10, 20}, {}, 3, "[0+1][1+1][2+1]", {0}},
      {"no start markers (RLE): one fragment per frame", {10, 20, 10, 20}, {}, 3, "[0+1][1+1][2+1]"},
  };
  // Offsets count an 8-byte item header before each fragment. With lengths {100, 200, 50, 60}, the
  // fragments start at 0, 108, 316 and 374, so the table {0, 374} gives [0+3][3+1]. An offset of
  // 316 with only two fragments is past the last item, and with 2000000000 frames only the frames
  // that have a fragment appear.
  for (const auto& c : cases)
    EXPECT_EQ(Ranges(MapFragmentsToFrames(c.lengths, c.offsets, c.frames, c.starts)), c.expected) << c.what;
}

TEST(FrameFragments, FragmentBytesOfADataSet) {
  ImageObject object(1, 1, 8, "MONOCHROME2", 1, "1.2.840.10008.1.2.4.70");
  // Each item carries an 8-byte header, so "ab" spans 0 to 10 and "cd" spans 10 to 20. The offset
  // 20 therefore starts frame 1 at "efgh", and frame 0 gets "ab" and "cd".
  object.Frames(2).Fragments({"ab", "cd", "efgh"}, {0, 20});
  const std::unique_ptr<CDicomFile> file = object.Read();
  const auto frame0 = FrameFragmentBytes(*file, 0);
  ASSERT_EQ(frame0.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame0[1].data()), frame0[1].size()), "cd");
  const auto frame1 = FrameFragmentBytes(*file, 1);
  ASSERT_EQ(frame1.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame1[0].data()), frame1[0].size()), "efgh");
  // A frame index past the last gives no fragments rather than failing.
  EXPECT_TRUE(FrameFragmentBytes(*file, 2).empty());
  const std::unique_ptr<CDicomFile> one = object.Frames(1).Read();
  // With one frame, the table is ignored and that frame owns all three fragments.
  EXPECT_EQ(FrameFragmentBytes(*one, 0).size(), 3u);
  EXPECT_TRUE(FrameFragmentRanges(*ImageObject(1, 1, 8, "MONOCHROME2").Read()).empty()) << "no Pixel Data";
}

// Two frames of two fragments each without an offset table: the fragments that begin a
// codestream of the object's compression begin its frames.
TEST(FrameFragments, FramesOfADataSetBeginWithTheirCodestreams) {
  // Each start pattern is a marker followed by a second marker (SOC by SIZ), or the 12-byte JP2
  // signature box. The cases below show that a lone marker does not count as a codestream start.
  const std::string soi("\xFF\xD8\xFF\xE0", 4), soc("\xFF\x4F\xFF\x51", 4);
  const std::string jp2("\0\0\0\x0CjP  \r\n\x87\n", 12);
  const struct {
    const char* what;
    const char* syntax;
    std::vector<std::string> fragments;
    const char* expected;
  } cases[] = {
      {"JPEG", "1.2.840.10008.1.2.4.50", {soi + "ab", "bc", soi + "cd", "ef"}, "[0+2][2+2]"},
      {"JPEG lossless", "1.2.840.10008.1.2.4.70", {soi + "ab", "bc", soi + "cd", "ef"}, "[0+2][2+2]"},
      {"JPEG-LS", "1.2.840.10008.1.2.4.80", {soi + "ab", "bc", soi + "cd", "ef"}, "[0+2][2+2]"},
      {"JPEG 2000: codestreams", "1.2.840.10008.1.2.4.90", {soc + "ab", "bc", soc + "cd", "ef"}, "[0+2][2+2]"},
      {"JPEG 2000: JP2 files", "1.2.840.10008.1.2.4.91", {jp2 + "ab", "bc", jp2 + "cd", "ef"}, "[0+2][2+2]"},
      {"JPEG 2000 does not start with SOI", "1.2.840.10008.1.2.4.90", {soc + "ab", "bc", soi + "cd", "ef"},
       "[0+1][1+1]"},
      {"JPEG does not start with SOC", "1.2.840.10008.1.2.4.50", {soi + "ab", "bc", soc + "cd", "ef"}, "[0+1][1+1]"},
      {"SOI without a marker after it", "1.2.840.10008.1.2.4.50", {soi + "ab", "bc", "\xFF\xD8", "ef"}, "[0+1][1+1]"},
      {"SOC without SIZ after it", "1.2.840.10008.1.2.4.90", {soc + "ab", "bc", "\xFF\x4F\xFF\x52", "ef"},
       "[0+1][1+1]"},
      {"RLE has no start marker", "1.2.840.10008.1.2.5", {soi + "ab", "bc", soi + "cd", "ef"}, "[0+1][1+1]"},
  };
  // Each object has two frames over four fragments with no offset table. A fragment begins a frame
  // only if it starts with the marker that matches the transfer syntax. Otherwise the mapping
  // falls back to one fragment per frame, and so covers only the first two fragments.
  for (const auto& c : cases) {
    ImageObject object(1, 1, 8, "MONOCHROME2", 1, c.syntax);
    const std::unique_ptr<CDicomFile> file = object.Frames(2).Fragments(c.fragments).Read();
    EXPECT_EQ(Ranges(FrameFragmentRanges(*file)), c.expected) << c.what;
  }
}
