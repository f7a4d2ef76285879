// The writer against the readers: every fixture of pydicom that our reader reads is written
// back as a file; our reader gets the same elements from it as it had in memory, pydicom sees
// in it what our reader sees, and DCMTK's dcmdump reads it without error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/MadeFixtures.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"

namespace {

bool IsPaletteTable(const CDicomTag& tag) {
  return tag.m_Group == 0x0028 && ((tag.m_Element >= 0x1101 && tag.m_Element <= 0x1103) || tag.m_Element == 0x1199 ||
                                   (tag.m_Element >= 0x1201 && tag.m_Element <= 0x1203));
}

// The same tags, VRs, values, frames and children at every depth; the palette tables that the
// file leaves out of objects other than "PALETTE COLOR" are passed over.
void ExpectSameElements(const std::vector<std::unique_ptr<CDicomTag>>& expected,
                        const std::vector<std::unique_ptr<CDicomTag>>& actual, bool palette, const std::string& path) {
  size_t j = 0;
  for (const auto& e : expected) {
    if (!palette && !e->m_Parent && IsPaletteTable(*e)) continue;
    const std::string where = path + TagText(*e);
    ASSERT_LT(j, actual.size()) << where << " missing";
    const CDicomTag& a = *actual[j++];
    ASSERT_EQ(TagText(a), TagText(*e)) << where;
    EXPECT_EQ(a.m_Representation.m_VR, e->m_Representation.m_VR) << where;
    EXPECT_TRUE(ValueOf(a) == ValueOf(*e)) << where << " value differs";
    const auto* ePixels = dynamic_cast<const CDicomTag7FE0*>(e.get());
    const auto* aPixels = dynamic_cast<const CDicomTag7FE0*>(&a);
    if (ePixels && aPixels) {
      EXPECT_TRUE(ConcatenatedFrames(*aPixels) == ConcatenatedFrames(*ePixels)) << where;
    }
    ExpectSameElements(e->m_Children, a.m_Children, true, where + "/");
  }
  EXPECT_EQ(j, actual.size()) << path << " has more elements";
}

// A fixture's label as a file name of its own: "test_files/CT_small.dcm" -> "test_files-CT_small.dcm".
std::string FlatName(std::string label) {
  for (char& c : label)
    if (c == '/') c = '-';
  return label;
}

// dcmdump's verdict: its exit status, and error lines ("E: ...") on its error output.
bool DcmdumpReads(const std::string& path, std::string& errors) {
  const std::string command = "/usr/bin/dcmdump -q '" + path + "' 2>&1 >/dev/null </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) errors.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && errors.find("E: ") == std::string::npos;
}

TEST(WriterInterop, EveryReadableFixtureIsWrittenSoThatEveryReaderAgrees) {
  ScratchFolder folder;
  folder.MakeFolder("written");
  std::map<std::string, std::string> sources;  // written label -> fixture label
  std::map<std::string, std::unique_ptr<CDicomFile>> writtenObjects;
  for (const OracleFile& fixture : Oracle()) {
    if (fixture.status == "REJECTED") continue;
    const Bytes bytes = ReadFileBytes(PydicomDataDir() + "/" + fixture.label);
    auto object = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    if (object->m_Tags.empty()) continue;  // the reader's own test tells which and why
    SCOPED_TRACE(fixture.label);
    const std::string label = "written/" + FlatName(fixture.label);
    ASSERT_TRUE(object->SaveAs(WideFromUtf8(folder.Sub(label))));
    sources[label] = fixture.label;
    writtenObjects[label] = std::move(object);
  }
  ASSERT_GE(writtenObjects.size(), 75u);

  // Our reader: the elements of the object as it was written.
  for (const auto& [label, object] : writtenObjects) {
    SCOPED_TRACE(sources[label]);
    const Bytes bytes = ReadFileBytes(folder.Sub(label));
    const CDicomFile again(bytes.data(), bytes.size());
    ASSERT_FALSE(again.m_Tags.empty());
    EXPECT_EQ(again.m_ExplicitVR, object->m_ExplicitVR);
    EXPECT_EQ(again.m_LittleEndian, object->m_LittleEndian);
    EXPECT_EQ(again.m_HasPreamble, object->m_HasPreamble);
    ExpectSameElements(object->m_Tags, again.m_Tags, object->IsPaletteColor(), "");
  }

  // pydicom: the same elements as our reader finds in the written file.
  size_t files = 0, elements = 0;
  for (const OracleFile& written : ReadOracle(folder.Path(), {"written"})) {
    SCOPED_TRACE(sources[written.label]);
    ASSERT_TRUE(writtenObjects.count(written.label)) << written.label;
    EXPECT_NE(written.status, "REJECTED");
    EXPECT_EQ(written.status == "OK", writtenObjects[written.label]->m_HasPreamble);
    const Bytes bytes = ReadFileBytes(folder.Sub(written.label));
    const CDicomFile again(bytes.data(), bytes.size());
    CompareElements(written, again, elements);
    ++files;
  }
  EXPECT_EQ(files, writtenObjects.size());
  EXPECT_GE(elements, 5000u);

  // DCMTK.
  for (const auto& [label, object] : writtenObjects) {
    SCOPED_TRACE(sources[label]);
    std::string errors;
    EXPECT_TRUE(DcmdumpReads(folder.Sub(label), errors)) << errors;
  }
}

// The raw Pixel Data value of each file, as pydicom reads it.
std::map<std::string, Bytes> PixelValues(const std::string& base, const std::string& folder) {
  std::map<std::string, Bytes> values;
  for (const OracleFile& file : ReadOracle(base, {folder}))
    for (const OracleElement& e : file.elements)
      if (e.path == "7FE00010") values[file.label.substr(folder.size() + 1)] = e.value;
  return values;
}

// 1-bit frames follow one another bit by bit, and a Number of Frames that is no number ("1A")
// says nothing of the value: written back, every such value is the one read, byte for byte,
// and pydicom decodes the same pixels from it.
TEST(WriterInterop, PixelDataThatFramesDoNotCoverIsWrittenBackWhole) {
  struct Case {
    const char* name;
    bool decodable;  // pydicom decodes its pixels
  };
  const Case cases[] = {{"bits1_frames1.dcm", true}, {"bits1_frames3_ones.dcm", true}, {"bits1_frames3.dcm", true},
                        {"frames_1A.dcm", false},    {"bits1_frames_1A.dcm", false}};
  ScratchFolder folder;
  folder.MakeFolder("written");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = ReadFileBytes(MadeFixture(c.name));
    CDicomFile file(bytes.data(), bytes.size());
    ASSERT_FALSE(file.m_Tags.empty());
    const std::string written = folder.Sub("written/") + c.name;
    ASSERT_TRUE(file.SaveAs(WideFromUtf8(written)));
    if (c.decodable) {
      std::string ignored;
      EXPECT_TRUE(ReadCommandOutput(PydicomFixturesScript() + " same-pixels '" + MadeFixture(c.name) + "' '" + written +
                                        "' </dev/null",
                                    ignored));
    }
  }
  const std::map<std::string, Bytes> read = PixelValues(MadeFixturesBase(), "made");
  const std::map<std::string, Bytes> back = PixelValues(folder.Path(), "written");
  ASSERT_EQ(back.size(), std::size(cases));
  for (const Case& c : cases) {
    ASSERT_TRUE(read.count(c.name));
    EXPECT_EQ(back.at(c.name), read.at(c.name)) << c.name;
  }
  // Three frames of 5 x 5 ones: 75 bits, the last three in the tenth byte.
  EXPECT_EQ(back.at("bits1_frames3_ones.dcm"), Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x07}));
}

}  // namespace
