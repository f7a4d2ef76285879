#include "dicom/CharacterSet.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "common/CommandOutput.h"
#include "common/MadeFixtures.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "platform/Text.h"

namespace {

TEST(CharacterSet, TermLookup) {
  struct Case {
    const wchar_t* charset;
    uint16_t codePage;
  };
  const Case cases[] = {
      {L"", 0},
      {L"ISO 2022 IR 6", 0},
      {L"ISO 2022 IR 58", 0},
      {L"iso_ir 100", 0},  // case-sensitive
      {L"ISO_IR 100", 28591},
      {L" ISO_IR 100 ", 28591},
      {L"ISO_IR 100\\ISO_IR 126", 28597},  // the earliest table term wins, not the first value
      {L"ISO 2022 IR 6\\ISO 2022 IR 87", 50222},
      {L"ISO 2022 IR 13\\ISO 2022 IR 87", 932},
      {L"ISO_IR 138", 28598},  // holds "ISO_IR 13" too
      {L"ISO_IR 144", 28595},
      {L"ISO_IR 148", 28599},
      {L"ISO_IR 149", 949},
      {L"ISO_IR 14", 932},
      {L"ISO_IR 101", 28592},
      {L"ISO 2022 IR 109", 28593},
      {L"ISO_IR 110", 28594},
      {L"ISO_IR 127", 28596},
      {L"ISO_IR 196", 65001},
      {L"GB18030", 54936},
      {L"GBK", 936},
      {L"ISO 2022 IR 166", 874},
      {L"ISO_IR 159", 50222},
  };
  for (const auto& c : cases) EXPECT_EQ(CharacterSetToCodePage(c.charset), c.codePage) << Utf8FromWide(c.charset);
}

struct DecodeCase {
  const wchar_t* charset;
  std::string bytes;
  std::wstring text;
};

TEST(CharacterSet, Decode) {
  const std::string longValue = std::string(299, 'x') + "=";
  const DecodeCase cases[] = {
      // UTF-8 only for exactly these terms (after trimming), "=" and all.
      {L"ISO_IR 192 ", "Wang^XiaoDong=\xe7\x8e\x8b=", L"Wang^XiaoDong=\u738b="},
      // No character set: ANSI without "=", ISO 8859-1 per group with it.
      {L"", "caf\xe9 \x80", L"caf\u00e9 \u20ac"},
      {L"", "\x80=\x80", L"\u0080=\u0080"},
      {L"ISO_IR 100", "A==C", L"A==C"},
      {L"ISO_IR 100", "A=", L"A="},
      {L"ISO_IR 100", longValue, std::wstring(299, L'x')},  // 256 bytes or more: empty groups lose "="
      // The code-page path reads 949 after dropping ESC $ ) C.
      {L"ISO_IR 149", "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7", L"Hong^Gildong=\u6d2a^\u5409\u6d1e"},
      // One value serves every group, the first included.
      {L"ISO_IR 144", "\xbb\xee\xda^\xbb=\xbb\xee\xda", L"\u041b\u044e\u043a^\u041b=\u041b\u044e\u043a"},
      {L"GB18030", "\xcd\xf5=\xcd\xf5", L"\u738b=\u738b"},
      // ISO 2022 terms are read by their escape sequences, which switch sets inside a value.
      {L"\\ISO 2022 IR 87", "J\xe9r\xf4me=\x1b$B;3ED\x1b(B", L"J\u00e9r\u00f4me=\u5c71\u7530"},
      {L"ISO 2022 IR 13\\ISO 2022 IR 87", "\xd4\xcf\xc0\xde\x1b$B;3ED\x1b(J", L"\uff94\uff8f\uff80\uff9e\u5c71\u7530"},
      {L"\\ISO 2022 IR 149\\ISO 2022 IR 87", "\x1b$)C\xb1\xe8\x1b$B;3\x1b(B", L"\uae40\u5c71"},
      {L"\\ISO 2022 IR 149", "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7", L"Hong^Gildong=\u6d2a^\u5409\u6d1e"},
      {L"ISO 2022 IR 149", "\xc8\xab", L"\ud64d"},  // value 1 sets G1 from the start
      {L"\\ISO 2022 IR 159", "\x1b$(D0!\x1b(B", L"\u4e02"},
      {L"\\ISO 2022 IR 58", "Wang^XiaoDong=\x1b$)A\xcd\xf5^\x1b$)A\xd0\xa1\xb6\xab=",
       L"Wang^XiaoDong=\u738b^\u5c0f\u4e1c="},
      // "^" returns G1 to value 1's set (ISO 8859-1 here).
      {L"ISO 2022 IR 100\\ISO 2022 IR 144", "\xe9 \x1b-L\xbb^\xbb", L"\u00e9 \u041b^\u00bb"},
      {L"\\ISO 2022 IR 87", "a\x1b$(Qxyz", L"a\ufffdxyz"},  // a set we do not know
      {L"\\ISO 2022 IR 87", "\x1b$B;", L"\ufffd"},
      // "=" inside a two-byte run is part of a character (0x3D3B is U+4F4F).
      {L"\\ISO 2022 IR 87", "\x1b$B=;\x1b(B", L"\u4f4f"},
      {L"\\ISO 2022 IR 87", "\x1b$B=;\x1b(B=\x1b$B=;\x1b(B", L"\u4f4f=\u4f4f"},
      {L"ISO_IR 87", "\x1b$B=;\x1b(B=x", L"\u4f4f=x"},
      {L"ISO_IR 87", "\x0e=\x0f=", L"\uff7d="},  // shifted-out katakana
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeDicomText(c.bytes.c_str(), c.charset), c.text) << Utf8FromWide(c.charset) << " " << c.bytes;
  EXPECT_EQ(DecodeDicomText(nullptr, L"ISO_IR 100"), L"");
}

TEST(CharacterSet, Encode) {
  struct Case {
    const wchar_t* charset;
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {L"ISO_IR 100", L"a=b=c=d", "a=b=c=d"},
      {L"", L"caf\u00e9", "caf\xe9"},
      {L"", L"\u20ac=\u20ac", "?=?"},  // groups of a text without a character set go out in ISO 8859-1
      {L"ISO_IR 192", L"\u738b=\u5c0f", "\xe7\x8e\x8b=\xe5\xb0\x8f"},
      {L"ISO 2022 IR 149", L"\ud64d^\uae38\ub3d9", "\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf"},
      {L"ISO 2022 IR 149", L"\ud64d^", "\xc8\xab^"},
      {L"ISO 2022 IR 149", L"Hong=\ud64d^\uae38", "Hong=\xc8\xab^\xb1\xe6"},  // no escapes per group
      {L"\\ISO 2022 IR 149", L"\ud64d^\uae38\ub3d9", "?^??"},  // "ISO_IR 100" goes in front
      {L"ISO_IR 144", L"\u041b\u044e\u043a=\u041b", "\xbb\xee\xda=\xbb"},  // one value, every group
      {L"\\ISO 2022 IR 87", L"Yamada^Tarou=\u5c71\u7530^\u592a\u90ce",
       "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncodeDicomText(c.text, c.charset), c.bytes) << Utf8FromWide(c.charset) << " " << Utf8FromWide(c.text);
}

// Any bytes: no crash, and never more characters than bytes.
TEST(CharacterSet, ArbitraryBytes) {
  const wchar_t* charsets[] = {L"", L"ISO_IR 149", L"ISO_IR 87", L"GB18030", L"\\ISO 2022 IR 87",
                               L"ISO 2022 IR 13\\ISO 2022 IR 87\\ISO 2022 IR 159", L"\\ISO 2022 IR 149"};
  std::mt19937 random(7);
  const char alphabet[] = "\x1b$()-BJIDCA=^\\\x0e\x0f\r;3\xa1\xb1\xfe\x80 a";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, ' ');
    for (auto& b : bytes) b = random() % 2 ? alphabet[random() % (sizeof alphabet - 1)] : static_cast<char>(random() % 255 + 1);
    for (const wchar_t* charset : charsets) ASSERT_LE(DecodeDicomText(bytes.c_str(), charset).size(), bytes.size());
  }
}

// Long values of random pieces in every kind of character set: the first characters read
// from the start of a value are those of the whole value's reading, whatever falls where that
// start ends (an escape sequence of any length, a character of several bytes, a Korean escape,
// a "=" before a group, a NUL), and also when escape sequences take most of the bytes.
TEST(CharacterSet, TheStartOfALongValueReadsAsTheWholeValue) {
  const wchar_t* charsets[] = {
      L"", L"ISO_IR 100", L"ISO_IR 192", L"GB18030", L"GBK", L"ISO_IR 149", L"ISO_IR 13", L"ISO_IR 87",
      L"\\ISO 2022 IR 87", L"ISO 2022 IR 13\\ISO 2022 IR 87\\ISO 2022 IR 159", L"\\ISO 2022 IR 149",
      L"ISO 2022 IR 100\\ISO 2022 IR 144", L"\\ISO 2022 IR 58",
      L"ISO_IR 192\\ISO_IR 100",  // a first group in UTF-8, a value without groups in ISO 8859-1
  };
  const std::string pieces[] = {"\x1b", "$", "(", ")", "-", " ", "  ", "B", "J", "I", "D", "C", "A", "L", "@", "=",
                                "^", "\\", "\x0e", "\x0f", "\r\n", "\x1b$B", "\x1b(B", "\x1b$)C", "\x1b-L", "\x1b(I",
                                "\x1b$(D", "\x1b   ", ";3", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\x81\x30\x89\x38",
                                "\xb0\xa1", "\xd4", "\x80", "\xfe", "7", "xyz"};
  const size_t counts[] = {0, 1, kShownValueStart, 700, std::wstring::npos};
  std::mt19937 random(25);
  for (int round = 0; round < 150; ++round) {
    std::string value;
    // Every fifth value begins with a run of escape sequences, which give no characters.
    while (round % 5 == 0 && value.size() < 3000) value += random() % 2 ? "\x1b$B" : "\x1b(B";
    const size_t length = value.size() + 1600 + random() % 6000;
    while (value.size() < length) value += pieces[random() % std::size(pieces)];
    if (round % 7 == 3) value[1200 + random() % (value.size() - 1200)] = '\0';
    for (const wchar_t* charset : charsets) {
      const std::wstring whole = DecodeDicomText(value.c_str(), charset);
      for (const size_t count : counts)
        ASSERT_EQ(DecodeDicomTextStart(value, charset, count), whole.substr(0, count))
            << "round " << round << ", " << Utf8FromWide(charset) << ", " << count << " characters";
    }
  }
}

// Values that begin with bytes that give no characters (escape sequences, shifts, Korean
// escapes), as many more each time, and go on in characters of two bytes: at one of these
// lengths the start read of the value holds barely the characters asked for and ends inside
// a character or an escape sequence.
TEST(CharacterSet, TheStartOfALongValueReadsAsTheWholeValueAfterBytesOfNoCharacters) {
  struct Case {
    const wchar_t* charset;
    std::string silent;  // gives no character
    std::string text;    // characters of two bytes, and bytes of none
  };
  const Case cases[] = {
      {L"\\ISO 2022 IR 87", "\x1b$B", ";3ED"},
      // An escape sequence of 42 bytes (naming no set we know): cut, its blanks would be text.
      {L"\\ISO 2022 IR 87", "\x1b$B", ";3ED\x1b" + std::string(40, ' ') + "B"},
      {L"ISO_IR 87", "\x0e\x0f", "\x1b$B;3ED"},
      {L"ISO_IR 149", "\x1b$)C", "\xb0\xa1\xc8\xab"},
      // A Korean escape among the last four bytes of a value is read as text, elsewhere dropped.
      {L"ISO_IR 149", "\x1b$)C", "\xb0\xa1\x1b$)C"},
      {L"ISO_IR 149", "\x1b$)C", "\xb0\xa1=\x1b$)C"},
  };
  for (const Case& c : cases) {
    for (size_t silent = 0; silent < 700; ++silent) {
      for (const char* letters : {"", "a"}) {
        std::string value;
        for (size_t i = 0; i < silent; ++i) value += c.silent;
        value += letters;
        while (value.size() < 8000) value += c.text;
        ASSERT_EQ(DecodeDicomTextStart(value, c.charset, kShownValueStart),
                  DecodeDicomText(value.c_str(), c.charset).substr(0, kShownValueStart))
            << Utf8FromWide(c.charset) << ", " << silent << " " << letters;
      }
    }
  }
}

struct PydicomValue {
  std::string file, tag, vr;
  std::string charset, value;
  std::wstring text;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<PydicomValue> ReadPydicomValues() {
  const std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/dicom/pydicom_text_values.py' '" +
                              PydicomDataDir() + "/charset_files' </dev/null";
  std::vector<PydicomValue> values;
  std::string output;
  ReadCommandOutput(command, output);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    fields.resize(6);
    values.push_back({fields[0], fields[1], fields[2], FromHex(fields[3]), FromHex(fields[4]), WideFromUtf8(FromHex(fields[5]))});
  }
  return values;
}

// pydicom drops trailing blanks of each value and, in person names, empty trailing groups.
std::wstring AsPydicomShowsIt(const std::wstring& text, const std::string& vr) {
  std::wstring out, value;
  auto flush = [&] {
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\0')) value.pop_back();
    while (vr == "PN" && !value.empty() && value.back() == L'=') value.pop_back();
    out += value;
    value.clear();
  };
  for (wchar_t c : text) {
    if (c != L'\\') {
      value.push_back(c);
      continue;
    }
    flush();
    out.push_back(c);
  }
  flush();
  return out;
}

// Real files, compared with pydicom, an independent reader of character sets.
TEST(CharacterSet, PydicomCharsetFiles) {
  const std::map<std::string, std::wstring> patientNames = {
      {"chrH31.dcm", L"Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
      {"chrH32.dcm", L"\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
      {"chrI2.dcm", L"Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9"},
      {"chrKoreanMulti.dcm", L"\uae40\ud76c\uc911"},
      {"chrRuss.dcm", L"\u041b\u044e\u043a"  L"ce\u043c\u0431yp\u0433"},
      {"chrGreek.dcm", L"\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2"},
      {"chrArab.dcm", L"\u0642\u0628\u0627\u0646\u064a^\u0644\u0646\u0632\u0627\u0631"},
      {"chrHbrw.dcm", L"\u05e9\u05e8\u05d5\u05df^\u05d3\u05d1\u05d5\u05e8\u05d4"},
      {"chrFren.dcm", L"Buc^J\u00e9r\u00f4me"},
      {"chrGerm.dcm", L"\u00c4neas^R\u00fcdiger"},
      {"chrX1.dcm", L"Wang^XiaoDong=\u738b^\u5c0f\u6771"},
      {"chrX2.dcm", L"Wang^XiaoDong=\u738b^\u5c0f\u4e1c"},
  };
  const std::vector<PydicomValue> values = ReadPydicomValues();
  ASSERT_GE(values.size(), 30u) << "pydicom gave too few values";
  size_t namesSeen = 0;
  for (const auto& v : values) {
    const std::wstring decoded = AsPydicomShowsIt(DecodeDicomText(v.value.c_str(), WidenLatin1(v.charset)), v.vr);
    EXPECT_EQ(decoded, v.text) << v.file << " " << v.tag;
    const auto name = patientNames.find(v.file);
    if (v.tag == "00100010" && name != patientNames.end()) {
      EXPECT_EQ(decoded, name->second) << v.file;
      ++namesSeen;
    }
  }
  EXPECT_EQ(namesSeen, patientNames.size());
}

// A GBK name in a file pydicom made, against pydicom's reading of it.
TEST(CharacterSet, GbkNameReadsAsPydicomReadsIt) {
  const std::string path = MadeFixture("gbk_name.dcm");
  std::string pydicomName;
  ASSERT_TRUE(ReadCommandOutput(PydicomFixturesScript() + " patient-name '" + path + "' </dev/null", pydicomName));
  ASSERT_EQ(pydicomName, "\u5f20\u4e09^\u674e\u56db");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const CDicomFile file(bytes.data(), bytes.size());
  ASSERT_FALSE(file.m_Tags.empty());
  EXPECT_EQ(TrimWhite(file.GetSpecificCharacterSet()), L"GBK");
  EXPECT_EQ(file.GetPatientName(kWholeValue), WideFromUtf8(pydicomName));
}

}  // namespace
