// The writer against the readers: every fixture of pydicom that our reader reads is written
// back as a file; our reader gets the same elements from it as it had in memory, pydicom sees
// in it what our reader sees, DCMTK's dcmdump reads it without error, and every group length
// in it is the length of its group; objects whose group lengths are wrong get those that
// storescp writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/MadeFixtures.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"

namespace {

bool IsGroupLength(const CDicomTag& tag) { return tag.m_Element == 0x0000 && tag.m_Group != 0xFFFE; }

bool IsPaletteTable(const CDicomTag& tag) {
  return tag.m_Group == 0x0028 && ((tag.m_Element >= 0x1101 && tag.m_Element <= 0x1103) || tag.m_Element == 0x1199 ||
                                   (tag.m_Element >= 0x1201 && tag.m_Element <= 0x1203));
}

// The same tags, VRs, values, frames and children at every depth; the palette tables that the
// file leaves out of objects other than "PALETTE COLOR" are passed over, and so are the values
// of group lengths, which the file states as its groups are (some fixtures state others).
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
    if (!IsGroupLength(*e)) {
      EXPECT_TRUE(ValueOf(a) == ValueOf(*e)) << where << " value differs";
    }
    const auto* ePixels = dynamic_cast<const CDicomTag7FE0*>(e.get());
    const auto* aPixels = dynamic_cast<const CDicomTag7FE0*>(&a);
    if (ePixels && aPixels) {
      EXPECT_TRUE(ConcatenatedFrames(*aPixels) == ConcatenatedFrames(*ePixels)) << where;
    }
    ExpectSameElements(e->m_Children, a.m_Children, true, where + "/");
  }
  EXPECT_EQ(j, actual.size()) << path << " has more elements";
}

// A group length element of a file as tests/dicom/group_lengths.py finds it: the file's name,
// the element's path, its value, the bytes of its group after it and its VR.
struct GroupLength {
  std::string file, path, value, bytes, vr;
  bool operator==(const GroupLength&) const = default;
};

std::string GroupLengthsCommand(const std::string& arguments) {
  return "/usr/bin/python3 '" + SourceDir() + "/tests/dicom/group_lengths.py' " + arguments + " </dev/null";
}

std::string Quoted(const std::vector<std::string>& paths) {
  std::string quoted;
  for (const std::string& path : paths) quoted += " '" + path + "'";
  return quoted;
}

// The group lengths of the files (group_lengths.py list), or of what storescp writes of them
// with sequences of that form (group_lengths.py storescp).
std::vector<GroupLength> GroupLengthsOf(const std::string& arguments) {
  std::string output;
  EXPECT_TRUE(ReadCommandOutput(GroupLengthsCommand(arguments), output)) << output;
  std::vector<GroupLength> lengths;
  std::stringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = SplitTabs(line);
    EXPECT_EQ(fields.size(), 5u) << line;
    if (fields.size() == 5) lengths.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return lengths;
}

// Each group length states the bytes its group takes after it, as a "UL" in explicit VR.
void ExpectTrueGroupLengths(const std::vector<GroupLength>& lengths) {
  for (const GroupLength& length : lengths) {
    EXPECT_EQ(length.value, length.bytes) << length.file << " " << length.path;
    EXPECT_TRUE(length.vr == "UL" || length.vr == "-") << length.file << " " << length.path << " " << length.vr;
  }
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

  // Group lengths, counted on the bytes of each Part 10 file.
  std::vector<std::string> paths;
  for (const auto& [label, object] : writtenObjects)
    if (object->m_HasPreamble) paths.push_back(folder.Sub(label));
  const std::vector<GroupLength> lengths = GroupLengthsOf("list" + Quoted(paths));
  EXPECT_GE(lengths.size(), 40u);  // in five of the fixtures
  ExpectTrueGroupLengths(lengths);
}

// Objects whose group lengths state 12, 65535, 999 or 0 bytes, at the top and in items, in
// every uncompressed transfer syntax and with sequences and items of undefined and of defined
// length (tests/dicom/group_lengths.py make), are written with the lengths their groups have:
// counted on the bytes of the file, and as storescp writes them when storescu sends it the
// same objects. A sequence of undefined length counts its items' and its own delimiters.
TEST(WriterInterop, GroupLengthsAreThoseOfTheGroupsAsWritten) {
  ScratchFolder folder;
  std::string output;
  ASSERT_TRUE(ReadCommandOutput(GroupLengthsCommand("make '" + folder.Sub("sent") + "'"), output)) << output;
  folder.MakeFolder("written");
  std::map<std::string, std::vector<std::string>> sent, written;  // by the form of their sequences
  for (const char* syntax : {"implicit_little", "explicit_little", "explicit_big"}) {
    for (const char* form : {"undefined", "defined"}) {
      const std::string name = std::string(syntax) + "_" + form + ".dcm";
      SCOPED_TRACE(name);
      const Bytes bytes = ReadFileBytes(folder.Sub("sent/" + name));
      CDicomFile object(bytes.data(), bytes.size());
      ASSERT_FALSE(object.m_Tags.empty());
      ASSERT_TRUE(object.m_GroupLengths);
      ASSERT_TRUE(object.SaveAs(WideFromUtf8(folder.Sub("written/" + name))));
      sent[form].push_back(folder.Sub("sent/" + name));
      written[form].push_back(folder.Sub("written/" + name));
    }
  }
  for (const char* form : {"undefined", "defined"}) {
    SCOPED_TRACE(form);
    const std::vector<GroupLength> ours = GroupLengthsOf("list" + Quoted(written[form]));
    EXPECT_EQ(ours.size(), 3u * 8);  // 5 at the top, 3 in items
    ExpectTrueGroupLengths(ours);
    const std::vector<GroupLength> storescp =
        GroupLengthsOf("storescp '" + folder.MakeFolder(std::string("storescp-") + form) + "' " + form +
                       Quoted(sent[form]));
    EXPECT_EQ(ours, storescp);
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
