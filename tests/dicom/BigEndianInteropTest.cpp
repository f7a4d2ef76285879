// Binary values of explicit VR big-endian data sets against DCMTK: an object pydicom made with
// a value of every binary VR is read with the values dcmdump prints, and written back so that
// dcmdump prints them again. (The reader's interop test holds the same object against
// pydicom's decoded values.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/MadeFixtures.h"
#include "common/PydicomOracle.h"

namespace {

// dcmdump's value text of each element of group 0009 and of (0018,1063), by "gggg,eeee".
std::map<std::string, std::string> DcmdumpValues(const std::string& path) {
  std::string text;
  std::map<std::string, std::string> values;
  if (!ReadCommandOutput("/usr/bin/dcmdump -q '" + path + "' </dev/null", text)) return values;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 16 || line[0] != '(') continue;
    const std::string tag = line.substr(1, 9);
    if (tag.compare(0, 5, "0009,") != 0 && tag != "0018,1063") continue;
    std::string value = line.substr(15, line.find('#') - 15);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    values[tag] = value;
  }
  return values;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> pieces;
  std::stringstream stream(text);
  for (std::string piece; std::getline(stream, piece, '\\');) pieces.push_back(piece);
  return pieces;
}

// Our little-endian value, unit by unit, as dcmdump writes such a value: integers in decimal,
// tags as (gggg,eeee), OW words and OB bytes in hexadecimal. Floats come out in "%.17g" and are
// compared as numbers.
std::vector<std::string> OurValues(const std::string& vr, const Bytes& v) {
  std::vector<std::string> out;
  auto each = [&](size_t unit, auto format) {
    for (size_t i = 0; i + unit <= v.size(); i += unit) out.push_back(format(v.data() + i));
  };
  auto number = [](auto value) { return std::to_string(value); };
  auto real = [](double value) { return FormatC("%.17g", value); };
  if (vr == "SS") each(2, [&](const uint8_t* p) { return number(static_cast<int16_t>(LoadLE16(p))); });
  else if (vr == "US") each(2, [&](const uint8_t* p) { return number(LoadLE16(p)); });
  else if (vr == "SL") each(4, [&](const uint8_t* p) { return number(static_cast<int32_t>(LoadLE32(p))); });
  else if (vr == "UL" || vr == "OL") each(4, [&](const uint8_t* p) { return number(LoadLE32(p)); });
  else if (vr == "SV") each(8, [&](const uint8_t* p) { return number(static_cast<int64_t>(LoadLE64(p))); });
  else if (vr == "UV" || vr == "OV") each(8, [&](const uint8_t* p) { return number(LoadLE64(p)); });
  else if (vr == "FL" || vr == "OF") each(4, [&](const uint8_t* p) {
    float f;
    const uint32_t bits = LoadLE32(p);
    memcpy(&f, &bits, 4);
    return real(f);
  });
  else if (vr == "FD" || vr == "OD") each(8, [&](const uint8_t* p) {
    double d;
    const uint64_t bits = LoadLE64(p);
    memcpy(&d, &bits, 8);
    return real(d);
  });
  else if (vr == "AT") each(4, [](const uint8_t* p) { return FormatC("(%04x,%04x)", LoadLE16(p), LoadLE16(p + 2)); });
  else if (vr == "OW") each(2, [](const uint8_t* p) { return FormatC("%04x", LoadLE16(p)); });
  else if (vr == "OB") each(1, [](const uint8_t* p) { return FormatC("%02x", *p); });
  return out;
}

bool IsFloatVR(const std::string& vr) { return vr == "FL" || vr == "OF" || vr == "FD" || vr == "OD"; }

// Every binary element of the fixture holds what dcmdump prints for it.
void ExpectDcmdumpValues(const CDicomFile& file, const std::map<std::string, std::string>& printed) {
  size_t vrs = 0;
  for (const auto& [tag, text] : printed) {
    SCOPED_TRACE(tag);
    const auto group = static_cast<uint16_t>(std::stoul(tag.substr(0, 4), nullptr, 16));
    const auto element = static_cast<uint16_t>(std::stoul(tag.substr(5, 4), nullptr, 16));
    const CDicomTag* ours = file.FindTag(group, element);
    ASSERT_NE(ours, nullptr);
    const std::string vr = NarrowLatin1(ours->m_Representation.m_VR);
    if (IsTextVR(ours->m_Representation.m_VR)) continue;
    ++vrs;
    const std::vector<std::string> expected = Split(text);
    const std::vector<std::string> actual = OurValues(vr, ValueOf(*ours));
    ASSERT_EQ(actual.size(), expected.size()) << vr << " " << text;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (IsFloatVR(vr)) EXPECT_EQ(std::strtod(actual[i].c_str(), nullptr), std::strtod(expected[i].c_str(), nullptr)) << vr;
      else EXPECT_EQ(actual[i], expected[i]) << vr;
    }
  }
  EXPECT_EQ(vrs, 16u) << "a binary VR is missing from the fixture";
}

TEST(BigEndianInterop, EveryBinaryVRReadsAndIsWrittenAsDcmdumpPrintsIt) {
  const std::string path = MadeFixture("binary_vrs_big.dcm");
  const std::map<std::string, std::string> printed = DcmdumpValues(path);
  ASSERT_GE(printed.size(), 16u) << "dcmdump or tests/dicom/pydicom_fixtures.py failed";
  // As the standard's own example has it: Frame Increment Pointer names (0018,1063).
  EXPECT_EQ(printed.at("0018,1063"), "(0018,1063)");
  const Bytes bytes = ReadFileBytes(path);
  CDicomFile file(bytes.data(), bytes.size());
  ASSERT_FALSE(file.m_Tags.empty());
  ASSERT_FALSE(file.m_LittleEndian);
  ExpectDcmdumpValues(file, printed);

  ScratchFolder folder;
  ASSERT_TRUE(file.SaveAs(WideFromUtf8(folder.Sub("written.dcm"))));
  EXPECT_EQ(DcmdumpValues(folder.Sub("written.dcm")), printed);
}

}  // namespace
