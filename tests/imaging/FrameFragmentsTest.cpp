#include "imaging/FrameFragments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ElementBuilders.h"
#include "dicom/DicomTag.h"

namespace {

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
      {"more frames than fragments: the rest have none", {100, 200}, {}, 2000000000u, "[0+1][1+1]"},
      {"no frames", {100}, {}, 0, ""},
      {"no fragments", {}, {}, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ranges(MapFragmentsToFrames(c.lengths, c.offsets, c.frames)), c.expected) << c.what;
}

TEST(FrameFragments, FragmentBytesOfAnElement) {
  CDicomTag pixels(0x7FE0, 0x0010);
  pixels.m_Data.m_LongLength = kUndefinedLength;
  auto add = [&](const std::string& bytes) {
    auto item = MakeElement(0xFFFE, 0xE000, L"", bytes);
    item->m_Parent = &pixels;
    pixels.m_Children.push_back(std::move(item));
  };
  add(std::string("\0\0\0\0\x14\0\0\0", 8));  // offsets 0 and 20
  add("ab");
  add("cd");
  add("efgh");
  const auto frame0 = FrameFragmentBytes(pixels, 2, 0);
  ASSERT_EQ(frame0.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame0[1].data()), frame0[1].size()), "cd");
  const auto frame1 = FrameFragmentBytes(pixels, 2, 1);
  ASSERT_EQ(frame1.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame1[0].data()), frame1[0].size()), "efgh");
  EXPECT_TRUE(FrameFragmentBytes(pixels, 2, 2).empty());
  EXPECT_EQ(FrameFragmentBytes(pixels, 1, 0).size(), 3u);
  CDicomTag bare(0x7FE0, 0x0010);
  EXPECT_TRUE(FrameFragmentRanges(bare, 1).empty());
}
