/*
 * Checks the structured-report viewer CDlgSR against DCMTK's own reading of the same reports, and
 * checks its copy to the clipboard. DsrdumpLines turns dsrdump's listing into expected lines, with
 * ValueLine giving each value type its expected text. The fixture forces the "C" locale, builds
 * reports with xml2dsr in a scratch folder, and shows the viewer on a series that holds the one
 * object. Hand-built reports give an exact expected text, a content tree too deep to show in full,
 * and a report long enough to scroll. A last test checks DocumentToRtf's escapes for characters
 * past ASCII.
 */
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <cstdlib>

#include "ViewerTestSupport.h"
#include "common/ElementBuilders.h"
#include "common/ScratchFolder.h"
#include "download/SeriesList.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"
#include "viewer/RtfWriter.h"

namespace {

// A line the viewer must show for a content item: exactly this text, or text beginning so.
struct ExpectedLine {
  // The line without indentation; DsrdumpLines prefixes the tabs once it knows the item's depth.
  std::string text;
  // False where only the start can be predicted, such as coordinates and unknown value types; the
  // order test then uses startsWith.
  bool exact = true;
};

std::string Unquoted(const std::string& value) {
  // Strips one pair of double quotes only when both ends carry one, so a lone quote or an unquoted
  // value comes back as it is: "\"abc\"" gives abc.
  return value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value;
}

// DICOM DA and TM text as the viewer shows it in the "C" locale.
std::string CDate(const std::string& da) { return da.substr(4, 2) + "/" + da.substr(6, 2) + "/" + da.substr(0, 4); }
// Both read fixed positions: CDate("20240305") is 03/05/2024 and CTime("102030") is 10:20:30.
std::string CTime(const std::string& tm) { return tm.substr(0, 2) + ":" + tm.substr(2, 2) + ":" + tm.substr(4, 2); }

// The whole text matched by the pattern; its groups, or nothing.
std::optional<QRegularExpressionMatch> Match(const QRegularExpression& pattern, const std::string& text) {
  QRegularExpressionMatch m = pattern.match(QString::fromStdString(text));
  // A failed match gives nullopt, so callers can test and bind the match in one if.
  if (!m.hasMatch()) return std::nullopt;
  return m;
}

// captured gives an empty string for a group that took no part, so callers check hasCaptured where
// an absent group matters.
std::string Group(const QRegularExpressionMatch& m, int n) { return m.captured(n).toStdString(); }

// The value part after a concept name, from dsrdump's notation of the item's value.
ExpectedLine ValueLine(const std::string& type, const std::string& meaning, const std::string& value) {
  // dsrdump's code notation (value,scheme,"meaning"); group 3 is the meaning, and that is all the
  // viewer is expected to show.
  static const QRegularExpression code(R"re(^\(([^,]*),([^,]*),"(.*)"\)$)re");
  // A quoted number, optionally followed by a unit code; group 1 is the number and group 2 the
  // unit's code value, not its meaning.
  static const QRegularExpression number(R"re(^"([^"]*)"(?: \(([^,]*),[^,]*,"[^"]*"\))?$)re");
  // A container shows only its concept name.
  if (type == "CONTAINER") return {meaning};
  if (type == "TEXT" || type == "PNAME" || type == "UIDREF") {
    // dsrdump writes line breaks as \r and \n; the viewer's first line ends at the first.
    const std::string text = Unquoted(value);
    // The escapes are two literal characters each; if neither is found, both finds give npos and
    // substr keeps the whole text, so "a\\nb" gives a.
    const size_t escape = std::min(text.find("\\r"), text.find("\\n"));
    return {meaning + ": " + text.substr(0, escape)};
  }
  // A CODE or NUM value that does not match its pattern falls through to the inexact prefix at the
  // end.
  if (type == "CODE")
    if (const auto m = Match(code, value)) return {meaning + ": " + Group(*m, 3)};
  if (type == "NUM")
    if (const auto m = Match(number, value))
      return {meaning + ": " + Group(*m, 1) + (m->hasCaptured(2) ? " " + Group(*m, 2) : "")};
  if (type == "DATE") return {meaning + ": " + CDate(Unquoted(value))};
  if (type == "TIME") return {meaning + ": " + CTime(Unquoted(value))};
  if (type == "DATETIME") {
    const std::string text = Unquoted(value);
    // The first eight characters are the date and the rest the time: 20240305102030 gives
    // "03/05/2024, 10:20:30".
    return {meaning + ": " + CDate(text.substr(0, 8)) + ", " + CTime(text.substr(8))};
  }
  // Only the opening parenthesis and the text before the first comma are predicted; without a
  // comma, find gives npos and substr runs to the end.
  if (type == "SCOORD" || type == "TCOORD") return {meaning + ": (" + value.substr(1, value.find(',') - 1), false};
  // Any other value type is checked only up to "meaning: ".
  return {meaning + ": ", false};
}

// DCMTK's reading of the report: the document title first, then every content item that has
// a concept name, at its depth, in dsrdump's order.
std::vector<ExpectedLine> DsrdumpLines(const std::string& file) {
  std::string text;
  // A failed command fails the test but does not stop it; the parse then runs on whatever text was
  // read.
  EXPECT_TRUE(ReadCommandOutput("dsrdump -q -Ee -Ev -Ec -Er +Pl +U8 '" + file + "' 2>/dev/null", text)) << file;
  // Group 1 is the leading blanks, two per level; group 2 the value type; group 3 the concept
  // meaning; group 4 the value notation; a trailing braced part is ignored.
  static const QRegularExpression item(
      R"re(^( *)<(?:[a-z ]+ )?([A-Z]+):(?:\([^,]*,[^,]*,"(.*?)"\))?=?(.*)>(?: \{[^}]*\})?$)re");
  std::vector<ExpectedLine> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const auto m = Match(item, line);
    // Lines that are not content items, and items without a concept name, add nothing.
    if (!m || !m->hasCaptured(3)) continue;
    // Four leading blanks give depth 2.
    const size_t depth = static_cast<size_t>(m->capturedLength(1)) / 2;
    // Depth 0 is the document title, shown with no value part.
    ExpectedLine expected = depth == 0 ? ExpectedLine{Group(*m, 3)} : ValueLine(Group(*m, 2), Group(*m, 3), Group(*m, 4));
    // Depth d gets d - 1 tabs, so top-level items start at the margin and their children get one
    // tab, as the known report's "Findings" and "\tFinding" do.
    expected.text = std::string(depth ? depth - 1 : 0, '\t') + expected.text;
    lines.push_back(expected);
  }
  return lines;
}

// A trailing newline leaves an empty last element.
QStringList Lines(const QString& text) { return text.split(QLatin1Char('\n')); }

class StructuredReportTest : public InspectorTest {
protected:
  void SetUp() override {
    InspectorTest::SetUp();
    // Dates in the "C" locale's month/day/year order.
    if (const char* old = getenv("LC_ALL")) m_OldLocale = old;
    // Overwrites any value the environment already had; TearDown puts it back.
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    // An old value that was unset and one that was empty both end with LC_ALL unset.
    if (m_OldLocale.empty()) unsetenv("LC_ALL");
    else setenv("LC_ALL", m_OldLocale.c_str(), 1);
    // The base is torn down last, the reverse of SetUp.
    InspectorTest::TearDown();
  }
  // A report made by DCMTK from one of tests/viewer/reports/.
  std::string MakeReport(const std::string& xml) {
    // Named after the XML file, so each source gets its own output in the scratch folder.
    const std::string out = m_Scratch.Sub(xml + ".dcm");
    const std::string command = "xml2dsr '" + SourceDir() + "/tests/viewer/reports/" + xml + "' '" + out + "' 2>/dev/null";
    std::string ignored;
    // A failing xml2dsr fails the test, but the path is still returned, and the later load of it
    // is where the test stops.
    EXPECT_TRUE(ReadCommandOutput(command, ignored)) << command;
    return out;
  }
  // The viewer shown on a series of the one object.
  std::unique_ptr<CDlgSR> ShowViewer(CDicomFile& report) {
    // The record holds a raw pointer, so the caller must keep the report alive as long as the
    // dialog; each call replaces the one image.
    m_Record.m_Images = {&report};
    // No parent widget, so the returned unique_ptr alone owns the dialog.
    auto dialog = std::make_unique<CDlgSR>(&m_Record, nullptr);
    dialog->show();
    return dialog;
  }
  // The viewer's whole text for the object.
  QString ViewerText(CDicomFile& report) { return ShowViewer(report)->m_RichEdit->toPlainText(); }
  SeriesRecord m_Record;
  ScratchFolder m_Scratch;
  std::string m_OldLocale;
};

TEST_F(StructuredReportTest, EveryContentItemOfDcmtksReadingIsShownInOrder) {
  const std::string cases[] = {PydicomTestFile("test-SR.dcm"), PydicomTestFile("reportsi.dcm"),
                               PydicomTestFile("reportsi_with_empty_number_tags.dcm"), MakeReport("findings.xml"),
                               MakeReport("nonlatin.xml")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    auto report = LoadDicomFile(path);
    const std::vector<ExpectedLine> expected = DsrdumpLines(path);
    // Guards against a dsrdump listing that parsed to almost nothing, which would let the order
    // check pass without checking anything.
    ASSERT_GE(expected.size(), 3u);
    const QStringList shown = Lines(ViewerText(*report));
    // The search resumes after the last matched line, so expected lines must appear in order,
    // while other viewer lines may lie between them.
    qsizetype at = 0;
    for (const ExpectedLine& line : expected) {
      const QString wanted = QString::fromStdString(line.text);
      while (at < shown.size() && !(line.exact ? shown[at] == wanted : shown[at].startsWith(wanted))) ++at;
      // On failure, the message carries the viewer's whole text.
      ASSERT_LT(at, shown.size()) << "not shown in order: \"" << line.text << "\"\n" << shown.join('\n').toStdString();
      ++at;
    }
  }
}

// Builders that hand over ownership as the item and sequence builders take it.
CDicomTag* Item(std::initializer_list<CDicomTag*> elements) { return MakeItem(elements).release(); }
CDicomTag* Sequence(uint16_t group, uint16_t element, std::initializer_list<CDicomTag*> items) {
  return MakeSequence(group, element, items).release();
}
CDicomTag* Value(uint16_t group, uint16_t element, const wchar_t* vr, const char* bytes) {
  return MakeElement(group, element, vr, bytes).release();
}
// Concept Name Code Sequence with one item holding only Code Meaning.
CDicomTag* ConceptName(const char* meaning) { return Sequence(0x0040, 0xA043, {Item({Value(0x0008, 0x0104, L"LO", meaning)})}); }
// Content Sequence.
CDicomTag* Content(std::initializer_list<CDicomTag*> items) { return Sequence(0x0040, 0xA730, items); }
// Measured Value Sequence with one item.
CDicomTag* Measured(std::initializer_list<CDicomTag*> measurement) { return Sequence(0x0040, 0xA300, {Item(measurement)}); }
// Measurement Units Code Sequence with one item.
CDicomTag* Units(std::initializer_list<CDicomTag*> codes) { return Sequence(0x0040, 0x08EA, {Item(codes)}); }

// A report whose every line is known: the blocks, the value rows and the nesting rules.
std::unique_ptr<CDicomFile> MakeKnownReport() {
  auto report = std::make_unique<CDicomFile>(nullptr, 0);
  report->SetGroupLengthMode(false);
  // Character set, creation date and time, modality, series description, patient name, title and
  // the two flags: what the expected header sections show.
  for (CDicomTag* element :
       {Value(0x0008, 0x0005, L"CS", "ISO_IR 192"), Value(0x0008, 0x0012, L"DA", "20240305"),
        Value(0x0008, 0x0013, L"TM", "102030"),
        Value(0x0008, 0x0060, L"CS", "SR"), Value(0x0008, 0x103E, L"LO", "Findings"),
        Value(0x0010, 0x0010, L"PN", "DOE^JOHN"), ConceptName("Chest Report"), Value(0x0040, 0xA491, L"CS", "PARTIAL"),
        Value(0x0040, 0xA493, L"CS", "UNVERIFIED")})
    report->AttachTag(std::unique_ptr<CDicomTag>(element));
  CDicomTag* findings = Item(
      {ConceptName("Findings"),
       Content({Item({ConceptName("Finding"), Value(0x0040, 0xA160, L"UT", "round lesion")}),
                Item({ConceptName("Diameter"),
                      Measured({Value(0x0040, 0xA30A, L"DS", "12.5"),
                                Units({Value(0x0008, 0x0100, L"SH", "mm"), Value(0x0008, 0x0104, L"LO", "millimeter")})})}),
                // No concept name: nothing of its own, its child one level deeper. Every kind of
                // line break; only a line feed indents the next line.
                Item({Content({Item({ConceptName("Note"),
                                     Value(0x0040, 0xA160, L"UT",
                                           "first line\r\nsecond line\rthird line\nfourth line \xF0\x9F\x98\x80")})})})})});
  // Units with only a meaning, unlike Diameter's code value and meaning: the expected text shows
  // centimeter here and mm there.
  CDicomTag* length = Item({ConceptName("Length"), Measured({Value(0x0040, 0xA30A, L"DS", "3"),
                                                             Units({Value(0x0008, 0x0104, L"LO", "centimeter")})})});
  // No units: the expected line is the number alone.
  CDicomTag* weight = Item({ConceptName("Weight"), Measured({Value(0x0040, 0xA30A, L"DS", "70")})});
  CDicomTag* reported = Item({ConceptName("Reported"), Value(0x0040, 0xA120, L"DT", "20240305102030")});
  // A referenced SOP item with class and instance UIDs; the expected line joins them with two
  // blanks.
  CDicomTag* image = Item({ConceptName("Image"), Sequence(0x0008, 0x1199, {Item({Value(0x0008, 0x1150, L"UI", "1.2.840.10008.5.1.4.1.1.2"),
                                                                                  Value(0x0008, 0x1155, L"UI", "1.2.3")})})});
  // The range type and the two offsets; the expected line keeps the backslash between values.
  CDicomTag* interval = Item({ConceptName("Interval"), Value(0x0040, 0xA130, L"CS", "SEGMENT"),
                              Value(0x0040, 0xA138, L"DS", "1.5\\2.5")});
  CDicomTag* outline = Item({ConceptName("Outline"), Value(0x0070, 0x0023, L"CS", "POINT")});
  // A concept code sequence whose item has no meaning: the line just ends.
  CDicomTag* side = Item({ConceptName("Side"), Sequence(0x0040, 0xA168, {Item({})})});
  // The order of the items here is the order of their lines in the expected text.
  report->AttachTag(std::unique_ptr<CDicomTag>(Content({findings, length, weight, reported, image, interval, outline, side})));
  return report;
}

TEST_F(StructuredReportTest, TheTextOfAKnownReport) {
  // Each top-level item is followed by an empty line, and two empty lines come before the title.
  EXPECT_EQ(ViewerText(*MakeKnownReport()).toStdString(),
            "PATIENT INFORMATION\n"
            "Patient Name: DOE^JOHN\n"
            "\n"
            "STUDY INFORMATION\n"
            "Creation Date: 03/05/2024, 10:20:30\n"
            "Series Description: Findings\n"
            "\n"
            "STRUCTURED REPORT INFORMATION\n"
            "Completion Flag: PARTIAL\n"
            "Verification Flag: UNVERIFIED\n"
            "\n"
            "\n"
            "Chest Report\n"
            "\n"
            "Findings\n"
            "\tFinding: round lesion\n"
            "\tDiameter: 12.5 mm\n"
            "\t\tNote: first line\n"
            "\t\tsecond line\n"
            "third line\n"
            "\t\tfourth line \xF0\x9F\x98\x80\n"
            "\n"
            "Length: 3 centimeter\n"
            "\n"
            "Weight: 70\n"
            "\n"
            "Reported: 03/05/2024, 10:20:30\n"
            "\n"
            "Image: 1.2.840.10008.5.1.4.1.1.2  1.2.3\n"
            "\n"
            "Interval: (SEGMENT, 1.5\\2.5)\n"
            "\n"
            "Outline: (POINT)\n"
            "\n"
            "Side\n"
            "\n");
}

TEST_F(StructuredReportTest, HeadingsLabelsValuesAndTitleHaveTheirFormats) {
  auto report = LoadDicomFile(MakeReport("findings.xml"));
  const std::unique_ptr<CDlgSR> viewer = ShowViewer(*report);
  CDlgSR& dialog = *viewer;
  struct Look { bool bold; double points; QColor colour; };
  // Keyed by fragment text, so a later fragment with the same text overwrites an earlier one.
  std::map<std::string, Look> looks;
  std::map<std::string, Qt::Alignment> alignments;
  const QTextDocument& document = *dialog.m_RichEdit->document();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    EXPECT_EQ(block.blockFormat().lineHeightType(), QTextBlockFormat::ProportionalHeight);
    // Every block, headings included, gets a proportional line height of 125.
    EXPECT_EQ(block.blockFormat().lineHeight(), 125);
    alignments[block.text().toStdString()] = block.blockFormat().alignment();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      looks[it.fragment().text().toStdString()] = {format.fontWeight() >= QFont::Bold, format.fontPointSize(),
                                                   format.foreground().color()};
    }
  }
  struct Case { const char* text; bool bold; double points; QColor colour; };
  // The leading tab is part of the bold label fragment "\tDiameter", and the colon starts the
  // plain value fragment.
  const Case cases[] = {
      {"PATIENT INFORMATION", true, 10, QColor(0, 0, 255)}, {"Patient Name: ", true, 9, Qt::black},
      {"DOE^JOHN", false, 9, Qt::black},                     {"Chest Report", true, 14, QColor(96, 0, 192)},
      {"\tDiameter", true, 9, Qt::black},                    {": 12.5 mm", false, 9, Qt::black},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(looks.count(c.text)) << c.text;
    EXPECT_EQ(looks[c.text].bold, c.bold) << c.text;
    EXPECT_EQ(looks[c.text].points, c.points) << c.text;
    EXPECT_EQ(looks[c.text].colour, c.colour) << c.text;
  }
  EXPECT_EQ(alignments["Chest Report"], Qt::AlignHCenter);
  EXPECT_EQ(alignments["\tDiameter: 12.5 mm"], Qt::AlignLeft);
  EXPECT_EQ(alignments["PATIENT INFORMATION"], Qt::AlignLeft);
  EXPECT_TRUE(dialog.m_RichEdit->isReadOnly());
}

TEST_F(StructuredReportTest, AContentTreeDeeperThanSixtyFourLevelsStopsThere) {
  CDicomFile report(nullptr, 0);
  report.SetGroupLengthMode(false);
  report.AttachTag(MakeElement(0x0008, 0x0060, L"CS", "SR"));
  // Level n holds the concept "Ln" and the content sequence with level n + 1.
  CDicomTag* deepest = nullptr;
  // Built from the deepest level outward, so each pass wraps the previous item and L0 ends
  // outermost.
  for (int level = 99; level >= 0; --level) {
    const std::string name = "L" + std::to_string(level);
    deepest = deepest ? Item({ConceptName(name.c_str()), Content({deepest})}) : Item({ConceptName(name.c_str())});
  }
  report.AttachTag(std::unique_ptr<CDicomTag>(Content({deepest})));
  const QStringList shown = Lines(ViewerText(report));
  // L0 sits at the margin, so L63, the 64th level, carries 63 tabs.
  EXPECT_TRUE(shown.contains(QString(63, QLatin1Char('\t')) + QStringLiteral("L63")));
  // Only L64 is looked for; the deeper levels all lie below it.
  for (const QString& line : shown) EXPECT_FALSE(line.endsWith(QStringLiteral("L64"))) << "a level past 64 is written";
}

TEST_F(StructuredReportTest, OnlyModalitySrIsShown) {
  auto other = LoadDicomFile(PydicomTestFile("test-SR.dcm"));
  other->AttachTag(MakeElement(0x0008, 0x0060, L"CS", "OT"));
  SeriesRecord record;
  record.m_Images = {other.get()};
  struct Case { const char* what; SeriesRecord* series; };
  SeriesRecord empty;
  // A non-SR modality, a series without images and no series at all: in each case exec returns -1
  // and nothing is shown.
  for (const Case& c : {Case{"Modality OT", &record}, Case{"no image", &empty}, Case{"no series", nullptr}}) {
    CDlgSR dialog(c.series, nullptr);
    EXPECT_EQ(dialog.exec(), -1) << c.what;
    EXPECT_FALSE(dialog.isVisible()) << c.what;
  }
}

TEST_F(StructuredReportTest, ViewFileContentsOpensTheHeaderOfTheSameSeriesOverTheViewer) {
  auto report = LoadDicomFile(MakeReport("findings.xml"));
  const std::unique_ptr<CDlgSR> viewer = ShowViewer(*report);
  CDlgSR& dialog = *viewer;
  // The checks run on the dialog that the button click opens modally.
  ModalWatcher watcher([&](QDialog* opened) {
    auto* header = qobject_cast<CDlgDicomHeader*>(opened);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->parentWidget(), &dialog);
    EXPECT_EQ(header->m_pDataSet, report.get());
    // The patient name with its component separator shown as a blank, then the series description
    // in parentheses.
    EXPECT_EQ(Unisolated(header->windowTitle()), QStringLiteral("DOE JOHN (Findings)"));
  });
  dialog.Control<QPushButton>(kIdViewFileContents)->click();
  EXPECT_TRUE(watcher.Seen());
}

// Runs unrtf on the RTF and gives what it prints.
std::string Unrtf(const ScratchFolder& scratch, const QByteArray& rtf, const char* mode) {
  // Each call overwrites the same copy.rtf in the scratch folder.
  const std::string path = scratch.WriteFile("copy.rtf", rtf.toStdString());
  std::string out;
  EXPECT_TRUE(ReadCommandOutput(std::string("unrtf ") + mode + " '" + path + "' 2>/dev/null", out));
  return out;
}

TEST_F(StructuredReportTest, TheCopyIsPlainTextAndRtfThatAnRtfReaderReadsBack) {
  auto report = LoadDicomFile(MakeReport("nonlatin.xml"));
  const std::unique_ptr<CDlgSR> viewer = ShowViewer(*report);
  CDlgSR& dialog = *viewer;
  const QString text = dialog.m_RichEdit->toPlainText();
  ASSERT_TRUE(text.contains(QString::fromUtf8("Patient Name: Παπαδόπουλος^Γιώργος")));
  // Besides Cyrillic, the value holds braces and a backslash, which must be escaped in RTF.
  ASSERT_TRUE(text.contains(QString::fromUtf8("\tЗаключение: Без патологии {контроль} \\ 6 мес.")));
  dialog.Control<QPushButton>(kIdCopyToClipboard)->click();
  EXPECT_FALSE(dialog.m_RichEdit->textCursor().hasSelection()) << "nothing stays selected";

  const QMimeData* copy = QApplication::clipboard()->mimeData();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), text);
  ASSERT_TRUE(copy->hasFormat(QStringLiteral("text/rtf")));
  const QByteArray rtf = copy->data(QStringLiteral("text/rtf"));
  EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
  // Every byte is below 0x80, so all characters past ASCII must travel as escapes.
  for (char byte : rtf) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "RTF is 7-bit text";

  // unrtf's HTML output carries every character: each line with text comes back, white
  // space aside (it writes tabs as blanks and puts blocks around centred paragraphs).
  const auto textLines = [](const QString& all) {
    QStringList lines;
    for (const QString& line : Lines(all))
      if (!line.simplified().isEmpty()) lines.append(line.simplified());
    return lines.join('\n').toStdString();
  };
  QTextDocument html;
  // unrtf's HTML goes through QTextDocument, so entities and markup come back as characters.
  html.setHtml(QString::fromUtf8(Unrtf(m_Scratch, rtf, "--html")));
  EXPECT_EQ(textLines(html.toPlainText()), textLines(text));

  // Its plain-text output is ASCII: there every other character shows as its "?" fallback.
  std::string plain = Unrtf(m_Scratch, rtf, "--text");
  // Keeps what follows the dashed line after unrtf's header; 18 is the 17 dashes plus the newline.
  plain = plain.substr(plain.find("-----------------\n") + 18);
  QString ascii;
  // Each UTF-16 unit at or above 0x80 becomes one "?", so a surrogate pair would give two.
  for (const QChar c : text) ascii += c.unicode() < 0x80 ? c : QLatin1Char('?');
  EXPECT_EQ(QString::fromLatin1(plain).simplified().toStdString(), ascii.simplified().toStdString());
}

// A report of one finding per line, long enough to scroll in the viewer.
std::unique_ptr<CDicomFile> MakeLongReport(int findings) {
  auto report = std::make_unique<CDicomFile>(nullptr, 0);
  report->SetGroupLengthMode(false);
  report->AttachTag(MakeElement(0x0008, 0x0060, L"CS", "SR"));
  CDicomTag* content = Content({});
  for (int n = 1; n <= findings; ++n) {
    const std::string name = "Finding " + std::to_string(n);
    // Items go straight into m_Children because Content takes only a fixed initializer list; the
    // parent link is then set by hand.
    content->m_Children.push_back(MakeItem({ConceptName(name.c_str()), Value(0x0040, 0xA160, L"UT", "no change")}));
    content->m_Children.back()->m_Parent = content;
  }
  report->AttachTag(std::unique_ptr<CDicomTag>(content));
  return report;
}

// The user has scrolled and perhaps selected something when copying: the view stays as it
// was, and the clipboard still gets the whole text.
TEST_F(StructuredReportTest, CopyingLeavesTheViewWhereTheUserHadIt) {
  auto report = MakeLongReport(300);
  const std::unique_ptr<CDlgSR> viewer = ShowViewer(*report);
  QTextEdit& edit = *viewer->m_RichEdit;
  QScrollBar& scroll = *edit.verticalScrollBar();
  // Lets the layout run, so the scroll bar has its full range before it is checked.
  QApplication::processEvents();
  ASSERT_GT(scroll.maximum(), 10 * scroll.pageStep()) << "the report must be many pages long";
  const QString text = edit.toPlainText();
  // word + 7 ends the selection after "Finding".
  const int word = static_cast<int>(text.indexOf(QStringLiteral("Finding 150")));
  ASSERT_GT(word, 0);
  struct Case {
    const char* what;
    int anchor, position;
    int scrolledTo;  // in tenths of the scroll range; -1: where showing the selection left it
  };
  const Case cases[] = {
      {"caret at the start, scrolled to the middle", 0, 0, 5},
      {"a word in the middle selected and shown", word, word + 7, -1},
      {"selected backwards, then scrolled away from it", word + 7, word, 2},
      {"caret at the start, scrolled to the top", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTextCursor cursor(edit.document());
    cursor.setPosition(c.anchor);
    cursor.setPosition(c.position, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    // Tenths of the range: 5 gives maximum * 5 / 10, the middle; -1 leaves the bar where
    // setTextCursor scrolled to show the selection.
    if (c.scrolledTo >= 0) scroll.setValue(scroll.maximum() * c.scrolledTo / 10);
    QApplication::processEvents();
    const int before = scroll.value();
    // Cleared, so the checks below can only see data from this click.
    QApplication::clipboard()->clear();

    viewer->Control<QPushButton>(kIdCopyToClipboard)->click();
    QApplication::processEvents();

    // The scroll value, anchor and position are all those from before the click.
    EXPECT_EQ(scroll.value(), before);
    EXPECT_EQ(edit.textCursor().anchor(), c.anchor);
    EXPECT_EQ(edit.textCursor().position(), c.position);
    const QMimeData* copy = QApplication::clipboard()->mimeData();
    ASSERT_NE(copy, nullptr);
    // Exactly these two formats, in this order.
    EXPECT_EQ(copy->formats(), QStringList({QStringLiteral("text/plain"), QStringLiteral("text/rtf")}));
    EXPECT_EQ(copy->text(), text) << "the whole text, whatever is selected";
    // The RTF is what DocumentToRtf writes for the whole document in the editor's font family.
    EXPECT_EQ(copy->data(QStringLiteral("text/rtf")), DocumentToRtf(*edit.document(), edit.font().family()));
  }
}

}  // namespace

// RTF's \uN takes a signed 16-bit number (RTF 1.5 and later): a UTF-16 unit at or above
// 0x8000 is written negative, and a character past U+FFFF as its two surrogates.
TEST(RtfWriter, CharactersPastAsciiAreSignedUtf16Units) {
  struct Case {
    const char* what;
    char32_t character;
    const char* bytes;
  };
  const Case cases[] = {
      {"Latin-1", U'\u00E9', "\\u233\\'3f"},
      {"CJK below U+8000", U'\u4E2D', "\\u20013\\'3f"},
      {"the last positive unit", U'\u7FFF', "\\u32767\\'3f"},
      {"the first negative unit", U'\u8000', "\\u-32768\\'3f"},
      {"CJK above U+8000", U'\u9AD8', "\\u-25896\\'3f"},
      {"Hangul", U'\uD55C', "\\u-10916\\'3f"},
      {"the replacement character", U'\uFFFD', "\\u-3\\'3f"},
      {"an emoji as two surrogates", U'\U0001F600', "\\u-10179\\'3f\\u-8704\\'3f"},
  };
  for (const Case& c : cases) {
    QTextDocument document;
    // The character sits between a and b, so the check also proves nothing else is written around
    // its escape.
    document.setPlainText(QString::fromStdU32String(std::u32string(U"a") + c.character + U"b"));
    const QByteArray rtf = DocumentToRtf(document, QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(rtf.contains(QByteArray("a") + c.bytes + "b")) << c.what << ": " << rtf.toStdString();
  }
}
