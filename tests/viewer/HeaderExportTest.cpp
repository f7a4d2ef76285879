/*
 * Checks the header dialog's text export: the bytes that ExportText writes, the names that
 * ExportFileName suggests, and the export button's path through the save prompt to the written
 * file. Expected files are written as UTF-8 text and converted by Utf16File into the exact bytes
 * the export must produce. The fixture's Export replaces the prompt hook with one that records the
 * offered folder and name and returns a chosen path, then clicks the button.
 */
#include <QFile>
#include <QPushButton>
#include <sys/stat.h>

#include "ViewerTestSupport.h"
#include "common/ElementBuilders.h"
#include "platform/Folders.h"
#include "viewer/DlgDicomHeader.h"

namespace {

// What the export file must hold for the UTF-8 text: FF FE, then UTF-16 little endian.
std::string Utf16File(const std::string& utf8) {
  // The file starts with the two bytes FF FE.
  std::string bytes = "\xFF\xFE";
  // Each UTF-16 code unit is written low byte first. For example, 'A' (0x0041) becomes 41 00.
  for (char16_t unit : QString::fromUtf8(utf8).toStdU16String()) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Pads a name to the 48-character column that the export uses.
std::string Padded(const std::string& name) { return name + std::string(48 - name.size(), ' '); }

// Replaces the element's name so the test controls its length.
std::unique_ptr<CDicomTag> Named(std::unique_ptr<CDicomTag> element, const std::wstring& name) {
  element->m_Name = name;
  return element;
}

// Returns an empty string when the file cannot be opened, so a missing file never equals a
// non-empty expectation.
std::string ReadAll(const std::wstring& path) {
  QFile file(QString::fromStdWString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class HeaderExportTest : public InspectorTest {
protected:
  void SetUp() override {
    InspectorTest::SetUp();
    // With this mode off, only the attached elements are written.
    m_DataSet.SetGroupLengthMode(false);
  }
  // Runs the export button with the save dialog answering `path`; the folder and name it
  // was offered come back.
  void Export(CDlgDicomHeader& dialog, const std::optional<std::wstring>& path) {
    // path is captured by copy because the stored hook is called after this function has returned.
    // The & captures the fixture's members.
    g_UiPrompts.chooseTextFileToSave = [&, path](QWidget*, const std::wstring& folder, const std::wstring& name) {
      m_OfferedFolder = folder;
      m_OfferedName = name;
      return path;
    };
    dialog.Control<QPushButton>(kIdExportToTextFile)->click();
  }
  CDicomHeader m_DataSet;
  std::wstring m_OfferedFolder, m_OfferedName;
};

TEST_F(HeaderExportTest, LinesOfElementsItemsAndValuesAsWritten) {
  std::string ow = "\x01\x02\x0A\xFF\x10\x20";
  m_DataSet.AttachTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 192"));
  auto* latin1 = MakeItem({MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 100").release(),
                           MakeElement(0x0008, 0x1150, L"UI", "1.2").release(),
                           MakeElement(0x0010, 0x0010, L"PN", "Gr\xFC\xDF").release()})
                     .release();
  auto* inherits = MakeItem({MakeElement(0x0010, 0x0010, L"PN", "Gr\xC3\xBC\xC3\x9F").release()}).release();
  m_DataSet.AttachTag(MakeSequence(0x0008, 0x1115, {latin1, inherits}));
  m_DataSet.AttachTag(MakeElement(0x0010, 0x0010, L"PN", "DOE^JOHN"));
  // A 47-character name gets one padding blank. A 48-character name is cut to 45 characters plus
  // "...".
  m_DataSet.AttachTag(Named(MakeElement(0x0011, 0x1010, L"LO", "AB"), L"A name of exactly forty-seven characters, ok..."));
  m_DataSet.AttachTag(Named(MakeElement(0x0011, 0x1011, L"LO", "CD"), L"A name of exactly forty-eight characters, long:x"));
  m_DataSet.AttachTag(MakeElement(0x0011, 0x1012, L"SH", ""));
  // Two values plus one stray byte: Length shows 5, and the Value shows only the two whole values.
  m_DataSet.AttachTag(MakeElement(0x0018, 0x1151, L"US", LittleEndian16({100, 65535}) + "\x07"));
  m_DataSet.AttachTag(MakeElement(0x0018, 0x9219, L"SS", LittleEndian16({0xFFFE})));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x0030, L"DS", "0.5\\0.25"));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x1052, L"SL", std::string("\xFB\xFF\xFF\xFF", 4)));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x1050, L"FL", std::string("\x00\x00\xC0\x3F", 4)));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x9001, L"UL", std::string("\xFF\xFF\xFF\xFF", 4)));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x9002, L"FD", std::string("\x00\x00\x00\x00\x00\x00\x04\xC0", 8)));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x1201, L"OW", ow));
  m_DataSet.AttachTag(MakeElement(0x0028, 0x1202, L"OW", "\x01\x02"));

  // Lines follow tag order rather than the order in which elements were attached. Each item opens
  // with an (FFFE,E000) line, and every level of depth adds one leading tab. Both names show the
  // same text, but their Length fields count the raw bytes held, 4 and 6.
  const std::string expected =
      "(0008,0005)\t" + Padded("Specific Character Set") + "\tVR: CS\tLength: 10\t Value: ISO_IR 192\r\n"
      "(0008,1115)\t" + Padded("Referenced Series Sequence") + "\tVR: SQ\tLength: FFFFFFFF\t \r\n"
      "\t(FFFE,E000)\t\r\n"
      "\t\t(0008,0005)\t" + Padded("Specific Character Set") + "\tVR: CS\tLength: 10\t Value: ISO_IR 100\r\n"
      "\t\t(0008,1150)\t" + Padded("Referenced SOP Class UID") + "\tVR: UI\tLength: 4\t Value: 1.2\r\n"
      "\t\t(0010,0010)\t" + Padded("Patient's Name") + "\tVR: PN\tLength: 4\t Value: Gr\xC3\xBC\xC3\x9F\r\n"
      "\t(FFFE,E000)\t\r\n"
      "\t\t(0010,0010)\t" + Padded("Patient's Name") + "\tVR: PN\tLength: 6\t Value: Gr\xC3\xBC\xC3\x9F\r\n"
      "(0010,0010)\t" + Padded("Patient's Name") + "\tVR: PN\tLength: 8\t Value: DOE^JOHN\r\n"
      "(0011,1010)\tA name of exactly forty-seven characters, ok... \tVR: LO\tLength: 2\t Value: AB\r\n"
      "(0011,1011)\tA name of exactly forty-eight characters, lon...\tVR: LO\tLength: 2\t Value: CD\r\n"
      "(0011,1012)\t" + Padded("<Unknown Tag>") + "\tVR: SH\tLength: 0\t \r\n"
      "(0018,1151)\t" + Padded("X-Ray Tube Current") + "\tVR: US\tLength: 5\t Value: 100 65535 \r\n"
      "(0018,9219)\t" + Padded("Tag Angle Second Axis") + "\tVR: SS\tLength: 2\t Value: -2 \r\n"
      "(0028,0030)\t" + Padded("Pixel Spacing") + "\tVR: DS\tLength: 8\t Value: 0.5\\0.25\r\n"
      "(0028,1050)\t" + Padded("Window Center") + "\tVR: FL\tLength: 4\t Value: 1.500000 \r\n"
      "(0028,1052)\t" + Padded("Rescale Intercept") + "\tVR: SL\tLength: 4\t Value: -5 \r\n"
      "(0028,1201)\t" + Padded("Red Palette Color Lookup Table Data") + "\tVR: OW\tLength: 6\t Value: 1,2,a,ff\r\n"
      "(0028,1202)\t" + Padded("Green Palette Color Lookup Table Data") + "\tVR: OW\tLength: 2\t Value: 1,2\r\n"
      "(0028,9001)\t" + Padded("Data Point Rows") + "\tVR: UL\tLength: 4\t Value: 4294967295 \r\n"
      "(0028,9002)\t" + Padded("Data Point Columns") + "\tVR: FD\tLength: 8\t Value: -2.500000 \r\n";
  EXPECT_EQ(CDlgDicomHeader::ExportText(m_DataSet), Utf16File(expected));
}

TEST_F(HeaderExportTest, ValueCountsComeFromTheBytesHeld) {
  // A length field that claims the undefined length over four bytes of value: no count is
  // taken from it.
  auto lying = MakeUS(0x0028, 0x0010, {512, 512});
  // The value keeps its four bytes while both length fields claim the undefined length, so the
  // line shows no value at all.
  lying->m_Data.m_ShortLength = 0;
  lying->m_Data.m_LongLength = kUndefinedLength;
  m_DataSet.AttachTag(std::move(lying));
  EXPECT_EQ(CDlgDicomHeader::ExportText(m_DataSet),
            Utf16File("(0028,0010)\t" + Padded("Rows") + "\tVR: US\tLength: FFFFFFFF\t \r\n"));
}

TEST_F(HeaderExportTest, ARealPlanIsWrittenElementByElementAtItsDepth) {
  const std::string path = PydicomTestFile("rtplan.dcm");
  auto file = LoadDicomFile(path);
  const std::string bytes = CDlgDicomHeader::ExportText(*file);
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Treats the bytes after FF FE as UTF-16 code units.
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  std::vector<std::string> lines;
  // Splits the text at each CRLF. Any text after the last CRLF is not checked.
  for (size_t start = 0, end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    const std::u16string line = text.substr(start, end - start);
    // The number of leading tabs gives the depth.
    const size_t depth = line.find_first_not_of(u'\t');
    ASSERT_EQ(line[depth], u'(');
    // From "(300A,00B0)", takes four characters after "(" and four after the comma, which gives
    // "300A00B0".
    lines.push_back(std::to_string(depth) + " " + QString::fromStdU16String(line.substr(depth + 1, 4) + line.substr(depth + 6, 4)).toStdString());
  }
  std::vector<std::string> expected;
  for (const PydicomElement& e : PydicomElements(path)) expected.push_back(std::to_string(e.depth) + " " + e.tag);
  EXPECT_EQ(lines, expected);
}

TEST_F(HeaderExportTest, TheSuggestedNameComesFromThePatientAndStaysInTheFolder) {
  struct Case { const char* name; const char* id; const wchar_t* file; };
  const Case cases[] = {
      {"DOE^JOHN", "123", L"DOE JOHN (123).txt"},
      {"../../etc^X", "a/b", L"..-..-etc X (a-b).txt"},
      {"A\x01" "B", "1\x1F" "2", L"A-B (1-2).txt"},
      {"ID\xE2\x80\xAE" "gpj", "1", L"ID-gpj (1).txt"},  // U+202E would show it reversed
  };
  const auto suggested = [](const std::string& name, const std::string& id) {
    CDicomHeader dataSet;
    dataSet.AttachTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 192"));
    dataSet.AttachTag(MakeElement(0x0010, 0x0010, L"PN", name));
    dataSet.AttachTag(MakeElement(0x0010, 0x0020, L"LO", id));
    return CDlgDicomHeader::ExportFileName(dataSet);
  };
  // ^ becomes a blank, while slashes, control characters and U+202E become "-". The patient ID is
  // placed in parentheses.
  for (const Case& c : cases) EXPECT_EQ(suggested(c.name, c.id), c.file) << c.name;
  // "a" and 100 two-byte letters: 195 bytes of them stay, since one more would pass 200 with ".txt".
  std::string letters = "a";
  for (int i = 0; i < 100; ++i) letters += "\xC3\xA9";
  // The expected name also has no " (1)" part.
  EXPECT_EQ(suggested(letters, "1"), L"a" + std::wstring(97, L'\u00E9') + L".txt");
  m_DataSet.AttachTag(MakeElement(0x0010, 0x0010, L"PN", "DOE^JOHN"));
  m_DataSet.AttachTag(MakeElement(0x0010, 0x0020, L"LO", "123"));
  CDlgDicomHeader dialog(&m_DataSet);
  dialog.show();
  // Answers the prompt with no path, as a cancel would.
  Export(dialog, std::nullopt);
  EXPECT_EQ(m_OfferedName, L"DOE JOHN (123).txt");
  EXPECT_EQ(m_OfferedFolder, DesktopFolder());
  EXPECT_TRUE(m_Messages.empty()) << "cancel ends the export quietly";
}

TEST_F(HeaderExportTest, AReadOnlyFileIsReplacedAndAFileThatCannotBeMadeIsReported) {
  m_DataSet.AttachTag(MakeElement(0x0010, 0x0010, L"PN", "DOE^JOHN"));
  const std::string expected = Utf16File("(0010,0010)\t" + Padded("Patient's Name") + "\tVR: PN\tLength: 8\t Value: DOE^JOHN\r\n");
  const std::wstring target = m_Folder + L"/header.txt";
  {
    QFile old(QString::fromStdWString(target));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is longer than the new export, so any leftover tail would show in the
    // comparison below.
    old.write("an older export that is much longer than the new one ...........................................");
  }
  // Makes the target read-only before the export writes over it.
  ASSERT_EQ(chmod(Utf8FromWide(target).c_str(), 0444), 0);
  CDlgDicomHeader dialog(&m_DataSet);
  dialog.show();
  Export(dialog, target);
  EXPECT_TRUE(m_Messages.empty());
  EXPECT_EQ(ReadAll(target), expected);
  struct stat info {};
  ASSERT_EQ(stat(Utf8FromWide(target).c_str(), &info), 0);
  // The replacing file carries the owner's write bit.
  EXPECT_NE(info.st_mode & S_IWUSR, 0u) << "the new file is writable";

  // A path inside a folder that does not exist must give exactly one error message.
  Export(dialog, m_Folder + L"/no such folder/header.txt");
  ASSERT_EQ(m_Messages.size(), 1u);
  EXPECT_EQ(m_Messages[0].text, L"The file could not be created");
  EXPECT_EQ(m_Messages[0].icon, MessageIcon::Error);
}

}  // namespace
