// The annotation overlay offscreen: the detail lines from the settings groups and their
// built-in defaults, the texts of each kind of value, the font fit, the corners and the
// orientation letters, the window of the frame on screen, and the centimetre ruler.
#include "viewer/ImageAnnotations.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "OverlayColours.h"
#include "OverlayScenes.h"
#include "ViewerTestEnvironment.h"
#include "common/ElementBuilders.h"
#include "common/ImageObjects.h"
#include "common/MadeFixtures.h"
#include "common/PydicomOracle.h"
#include "common/ScratchFolder.h"
#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "platform/Settings.h"

namespace {

// A data set of rows x columns without pixel data, with the modality given.
ImageObject Object(const std::string& modality, uint16_t rows = 512, uint16_t columns = 512) {
  ImageObject object(rows, columns, 16, "MONOCHROME2");
  object.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
  if (!modality.empty()) object.Text(0x0008, 0x0060, "CS", modality);
  return object;
}

// A CT data set with a value for every built-in CT line.
ImageObject FullCt() {
  ImageObject object = Object("CT");
  object.Text(0x0008, 0x0080, "LO", "JFK IMAGING CENTER")
      .Text(0x0008, 0x0090, "PN", "WHO^JOHN")
      .Text(0x0008, 0x0070, "LO", "GE MEDICAL SYSTEMS")
      .Text(0x0008, 0x1090, "LO", "LightSpeed")
      .Text(0x0018, 0x0060, "DS", "120")
      .Text(0x0018, 0x1151, "IS", "200")
      .Text(0x0018, 0x0050, "DS", "5.000000")
      .Text(0x0018, 0x1120, "DS", "0.000000")
      .Text(0x0018, 0x1150, "IS", "1000")
      .Text(0x0018, 0x1100, "DS", "338.671600");
  return object;
}

// The texts of the 13 detail lines as the overlay shows them.
std::vector<std::wstring> DetailTexts(const CDicomHeader& data) {
  AnnotationDetailSet items;
  BuildAnnotationDetailItems(data, items);
  std::vector<std::wstring> texts;
  for (const AnnotationDetailItem& item : items) texts.push_back(Unisolated(AnnotationDetailText(data, 0, item, false)));
  return texts;
}

std::wstring DetailText(const CDicomHeader& data, const std::wstring& prefix, uint16_t group, uint16_t element,
                        const std::wstring& suffix, bool forFontFit = false) {
  AnnotationDetailItem item;
  item.m_Prefix = prefix;
  item.m_Group = group;
  item.m_Element = element;
  item.m_Suffix = suffix;
  return Unisolated(AnnotationDetailText(data, 0, item, forFontFit));
}

std::optional<QRect> Where(const AnnotationLayout& layout, const QString& text) {
  for (const AnnotationText& shown : layout.texts)
    if (Unisolated(shown.text) == text) return shown.rect;
  return std::nullopt;
}

// The dates of these tests come out month first, whatever the machine's locale.
class Annotations : public CLocaleViewTest {
protected:
  static void Setting(const std::wstring& section, int number, const std::wstring& value) {
    ASSERT_TRUE(WriteProfileString(section, std::to_wstring(number), value));
  }
};

// A German LC_NUMERIC ("," before the decimals) for this process: the installed locale, else
// one compiled by localedef into the scratch folder.
bool UseGermanNumbers(const ScratchFolder& scratch) {
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  const std::string command = "localedef -i de_DE -f UTF-8 '" + scratch.Sub("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  setenv("LOCPATH", scratch.Path().c_str(), 1);
  const bool set = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return set;
}

}  // namespace

TEST_F(Annotations, SettingsValuesBecomeDetailLines) {
  struct Case {
    const char* what;
    std::wstring value;  // value "1" of "CTDetails"
    std::wstring shown;  // the text of item 1
    bool defaultsShown;  // item 5 shows the built-in "kV: 120"
  };
  const Case cases[] = {
      {"a literal", L"|0|0|Hello", L"Hello", false},
      {"a literal hides its prefix", L"Hi |0|0|Hello", L"Hello", false},
      {"prefix, tag and suffix", L"Slice: |24|80| mm", L"Slice: 5 mm", false},
      {"the suffix keeps further bars", L"|24|80| mm|x", L"5 mm|x", false},
      {"hexadecimal counts as 0", L"|0x0018|0x0050|", L"JFK IMAGING CENTER", true},
      {"two bars are ignored", L"a|8|128", L"JFK IMAGING CENTER", true},
      {"an empty group is ignored", L"a||128|b", L"JFK IMAGING CENTER", true},
      {"a number past 16 bits counts as 0; the prefix stays", L"x|70000|80|", L"xJFK IMAGING CENTER", true},
      {"an absent tag shows nothing", L"Tag: |24|4660|", L"", false},
  };
  const std::unique_ptr<CDicomFile> data = FullCt().Read();
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteProfileString(L"CTDetails", L"1", c.value));
    const std::vector<std::wstring> texts = DetailTexts(*data);
    EXPECT_EQ(texts[0], c.shown) << c.what;
    EXPECT_EQ(texts[4], c.defaultsShown ? L"kV: 120" : L"") << c.what;
    EXPECT_EQ(texts[1], c.defaultsShown ? L"WHO JOHN" : L"") << c.what;
  }
}

TEST_F(Annotations, ItemsAreReadIntoTheirNumbers) {
  Setting(L"MRDetails", 13, L"TR=|24|128| ms");
  Setting(L"MRDetails", 2, L"|0|0|Second");
  Setting(L"MRDetails", 14, L"|0|0|Not an item");
  const std::unique_ptr<CDicomFile> data = Object("MR").Read();
  AnnotationDetailSet items;
  ReadAnnotationDetailItems(*data, items);
  EXPECT_EQ(items[12].m_Prefix, L"TR=");
  EXPECT_EQ(items[12].m_Group, 0x0018);
  EXPECT_EQ(items[12].m_Element, 0x0080);
  EXPECT_EQ(items[12].m_Suffix, L" ms");
  EXPECT_TRUE(items[1].IsLiteral());
  for (size_t i : {0, 2, 3, 11}) EXPECT_FALSE(items[i].IsInUse()) << i;
}

TEST_F(Annotations, OnlyACodeStringModalityNamesASettingsGroup) {
  struct Case {
    const char* what;
    std::string modality;
    std::wstring section;
  };
  const Case cases[] = {
      {"a plain code", "CT", L"CTDetails"},
      {"digits, space and underscore", "A_1 B", L"A_1 B Details"},  // the padding blank stays
      {"16 characters", "ABCDEFGHIJKLMNOP", L"ABCDEFGHIJKLMNOPDetails"},
      {"17 characters", "ABCDEFGHIJKLMNOPQ", L""},
      {"lower case", "ct", L""},
      {"a path", "CT/../Settings", L""},
      {"a backslash", "C\\T", L""},
      {"a bracket", "CT]", L""},
      {"no modality", "", L""},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<CDicomFile> data = Object(c.modality).Read();
    EXPECT_EQ(AnnotationDetailsSection(*data), c.section) << c.what;
  }
  // The group a lower-case modality would name is never read.
  ASSERT_TRUE(WriteProfileString(L"ctDetails", L"1", L"|0|0|Hello"));
  ImageObject lower = FullCt();
  lower.Text(0x0008, 0x0060, "CS", "ct");
  const std::unique_ptr<CDicomFile> data = lower.Read();
  const std::vector<std::wstring> texts = DetailTexts(*data);
  EXPECT_EQ(texts[0], L"JFK IMAGING CENTER");
  EXPECT_EQ(texts[4], L"");  // no CT lines either: the modality is not "CT"
}

TEST_F(Annotations, BuiltInLinesByModality) {
  const std::unique_ptr<CDicomFile> ct = FullCt().Read();
  EXPECT_EQ(DetailTexts(*ct),
            (std::vector<std::wstring>{L"JFK IMAGING CENTER", L"WHO JOHN", L"GE MEDICAL SYSTEMS LightSpeed", L"",
                                       L"kV: 120", L"mA: 200", L"5 mm", L"Tilt: 0", L"1000 ms", L"DFOV: 338.67 mm", L"",
                                       L"", L""}));

  ImageObject mrObject = Object("MR");
  mrObject.Text(0x0008, 0x0080, "LO", "TOSHIBA")
      .Text(0x0018, 0x1030, "LO", "T2 AX")
      .Text(0x0018, 0x0080, "DS", "4000")
      .Text(0x0018, 0x0081, "DS", "102.5")
      .Text(0x0018, 0x0087, "DS", "1.5")
      .Text(0x0018, 0x1314, "DS", "90")
      .Text(0x0018, 0x0050, "DS", "0.8")
      .Text(0x0018, 0x1100, "DS", "200");
  const std::unique_ptr<CDicomFile> mr = mrObject.Read();
  EXPECT_EQ(DetailTexts(*mr),
            (std::vector<std::wstring>{L"TOSHIBA", L"", L"", L"T2 AX", L"TR: 4000 ms", L"TE: 102.50 ms", L"Field: 1.50 T",
                                       L"Flip Angle: 90\u00B0", L"Slice Thk: 0.80 mm", L"", L"DFOV: 200 mm", L"", L""}));

  ImageObject nmObject = FullCt();
  nmObject.Text(0x0008, 0x0060, "CS", "NM");
  const std::unique_ptr<CDicomFile> nm = nmObject.Read();
  EXPECT_EQ(DetailTexts(*nm), (std::vector<std::wstring>{L"JFK IMAGING CENTER", L"WHO JOHN",
                                                          L"GE MEDICAL SYSTEMS LightSpeed", L"", L"", L"", L"", L"", L"",
                                                          L"", L"", L"", L""}));
}

TEST_F(Annotations, ManufacturerAndModelShareOneLine) {
  struct Case {
    const char* what;
    std::string manufacturer, model;  // empty: absent
    std::wstring shown;
  };
  const Case cases[] = {
      {"both", "ACME", "Scanner 9", L"ACME Scanner 9"},
      {"30 characters together", "ACME MEDICAL SYSTEMS", "Scanner 10", L"ACME MEDICAL SYSTEMS Scanner 10"},
      {"31 characters together", "ACME MEDICAL SYSTEMS", "Scanner 100", L"Scanner 100"},
      {"the model alone", "", "Scanner 9", L"Scanner 9"},
      {"the manufacturer alone", "ACME", "", L"ACME"},
      {"neither", "", "", L""},
  };
  for (const Case& c : cases) {
    ImageObject object = Object("CT");
    if (!c.manufacturer.empty()) object.Set(0x0008, 0x0070, "LO", c.manufacturer);
    if (!c.model.empty()) object.Set(0x0008, 0x1090, "LO", c.model);
    const std::unique_ptr<CDicomFile> data = object.Read();
    EXPECT_EQ(DetailText(*data, L"M: ", 0x0008, 0x0070, L" x"), c.shown) << c.what;
    EXPECT_EQ(DetailText(*data, L"", 0x0008, 0x1090, L""), c.shown) << c.what;
  }
}

TEST_F(Annotations, FieldOfViewFromTheFrameWidth) {
  struct Case {
    const char* what;
    std::string diameter;  // empty: absent
    std::string spacing;   // empty: absent
    std::wstring shown;
  };
  const Case cases[] = {
      {"512 columns at 0.683 mm", "", "0.683\\0.683", L"DFOV: 349.70 mm"},
      {"exactly 350 mm", "", "0.68359375\\0.68359375", L"DFOV: 350 mm"},
      {"the column spacing counts", "", "0.5\\0.683", L"DFOV: 349.70 mm"},
      {"the stated diameter", "338.671600", "0.683\\0.683", L"DFOV: 338.67 mm"},
      {"a whole stated diameter", "250.0", "", L"DFOV: 250 mm"},
      {"no spacing", "", "", L""},
  };
  ScratchFolder scratch;
  const bool german = UseGermanNumbers(scratch);
  EXPECT_TRUE(german) << "no German locale: the numbers are not shown to ignore it";
  if (german) {
    EXPECT_STREQ(localeconv()->decimal_point, ",");
  }
  for (const Case& c : cases) {
    ImageObject object = Object("CT");
    if (!c.diameter.empty()) object.Text(0x0018, 0x1100, "DS", c.diameter);
    if (!c.spacing.empty()) object.Text(0x0028, 0x0030, "DS", c.spacing);
    const std::unique_ptr<CDicomFile> data = object.Read();
    EXPECT_EQ(DetailText(*data, L"DFOV: ", 0x0018, 0x1100, L" mm"), c.shown) << c.what;
    EXPECT_EQ(DetailText(*data, L"DFOV: ", 0x0018, 0x1100, L" mm", true), c.shown) << c.what;
  }
  setlocale(LC_NUMERIC, "C");
}

TEST_F(Annotations, ValuesOfEachKind) {
  ImageObject object = Object("CT");
  object.Text(0x0008, 0x0021, "DA", "20230115")
      .Text(0x0008, 0x0031, "TM", "143005.25")
      .Text(0x0010, 0x0010, "PN", "DOE^JOHN^^DR")
      .Text(0x0018, 0x0050, "DS", " 0.5\\0.7 ")
      .Text(0x0020, 0x0013, "IS", " 7 ")
      .Set(0x0018, 0x9305, "FD", std::string("\0\0\0\0\0\0\x04\x40", 8))  // 2.5
      .Set(0x0028, 0x0102, "US", ImageObject::Words({15}))
      .Text(0x0008, 0x1030, "LO", "  Head  ")
      .Text(0x0008, 0x103E, "LO", std::string(130, 'x'));
  const std::unique_ptr<CDicomFile> data = object.Read();
  struct Case {
    const char* what;
    uint16_t group, element;
    std::wstring shown, fitted;  // as shown, as the font fit measures it
  };
  const Case cases[] = {
      {"a date in the user's order", 0x0008, 0x0021, L"<01/15/2023>", L"<01/15/2023>"},
      {"a time", 0x0008, 0x0031, L"<14:30:05>", L"<14:30:05>"},
      {"a person name", 0x0010, 0x0010, L"<DOE JOHN  DR>", L"<DOE JOHN  DR>"},
      {"decimals, the fit's first number", 0x0018, 0x0050, L"<0.50\\0.70>", L"<0.50>"},
      {"an integer string", 0x0020, 0x0013, L"<7>", L"<7>"},
      {"a double", 0x0018, 0x9305, L"<2.50>", L"<2.50>"},
      {"a binary integer", 0x0028, 0x0102, L"<15>", L"<15>"},
      {"text is trimmed", 0x0008, 0x1030, L"<Head>", L"<Head>"},
      {"a long text", 0x0008, 0x103E, L"<(Long Size Data)>", L"<(Long Size Data)>"},
      {"an absent element", 0x0008, 0x1040, L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetailText(*data, L"<", c.group, c.element, L">"), c.shown) << c.what;
    EXPECT_EQ(DetailText(*data, L"<", c.group, c.element, L">", true), c.fitted) << c.what;
  }
  EXPECT_EQ(DetailText(*data, L"<", 0, 0, L""), L"");  // neither a tag nor a literal
}

TEST_F(Annotations, PatientAndDescriptionLines) {
  struct Case {
    const char* what;
    std::string name, sex, birth, description, seriesDate, studyDate;
    std::wstring patient, described;
  };
  const Case cases[] = {
      {"name and sex", "DOE^JOHN", "M", "", "", "", "", L"DOE JOHN, M", L""},
      {"only a sex", "", "F", "", "", "", "", L"F", L""},
      {"everything", "DOE^JOHN", "M", "19700102", "CHEST", "20230115", "20220101", L"DOE JOHN, M, 01/02/1970",
       L"CHEST, 01/15/2023"},
      {"the study date stands in", "DOE", "", "19700102", "CHEST", "", "20220101", L"DOE, 01/02/1970",
       L"CHEST, 01/01/2022"},
      {"only a date", "", "", "", "", "20230115", "", L"", L"01/15/2023"},
  };
  for (const Case& c : cases) {
    ImageObject object = Object("CT");
    if (!c.name.empty()) object.Text(0x0010, 0x0010, "PN", c.name);
    if (!c.sex.empty()) object.Text(0x0010, 0x0040, "CS", c.sex);
    if (!c.birth.empty()) object.Text(0x0010, 0x0030, "DA", c.birth);
    if (!c.description.empty()) object.Text(0x0008, 0x103E, "LO", c.description);
    if (!c.seriesDate.empty()) object.Text(0x0008, 0x0021, "DA", c.seriesDate);
    if (!c.studyDate.empty()) object.Text(0x0008, 0x0020, "DA", c.studyDate);
    const std::unique_ptr<CDicomFile> data = object.Read();
    EXPECT_EQ(Unisolated(AnnotationPatientLine(*data, false)), c.patient) << c.what;
    EXPECT_EQ(Unisolated(AnnotationDescriptionLine(*data)), c.described) << c.what;
  }
  ImageObject object = Object("CT");
  object.Text(0x0010, 0x0010, "PN", "DOE^JOHN");
  EXPECT_EQ(Unisolated(AnnotationPatientLine(*object.Read(), true)), L"DOE^JOHN");
}

// The patient and description lines show a value whole up to the longest person name (three
// component groups of 64 characters and two "="), cut past it; a megabyte's value is not
// laid out whole. Laid out, the line is cut further with "..." to the half of the box its
// corner has, and stays one line high. (The detail lines show "(Long Size Data)" for any
// value of 128 bytes or more.)
TEST_F(Annotations, LongValuesAreCutAtTheLongestPersonName) {
  struct Case {
    const char* what;
    uint16_t group, element;
    const wchar_t* vr;
    size_t length;
    bool whole;
  };
  const Case cases[] = {
      {"a name of three full groups", 0x0010, 0x0010, L"PN", 194, true},
      {"a name one longer", 0x0010, 0x0010, L"PN", 195, false},
      {"a name of a megabyte", 0x0010, 0x0010, L"PN", 1 << 20, false},
      {"a description of a megabyte", 0x0008, 0x103E, L"LO", 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string value;
    while (value.size() < c.length) value += value.size() % 64 == 59 ? "=" : "WORD ";
    value.resize(c.length);
    if (value.back() == ' ') value.back() = 'X';  // kept by the trim
    // Set in the data set, as an implicit VR stream would bring it: its 16-bit length field
    // would not hold it in explicit VR.
    const std::unique_ptr<CDicomFile> data = Object("CT").Read();
    data->SetTag(MakeElement(c.group, c.element, c.vr, value).get());
    const std::wstring line = Unisolated(c.group == 0x0010 ? AnnotationPatientLine(*data, true)
                                                           : AnnotationDescriptionLine(*data));
    EXPECT_EQ(line, WidenLatin1(c.whole ? value : value.substr(0, 191) + "..."));

    const QRect box(0, 0, 764, 764);
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
    const auto frameLine = Where(layout, QStringLiteral("Fr: 0, WL: 40, WW: 400"));
    ASSERT_TRUE(frameLine);
    const AnnotationText& shown = layout.texts.front();  // the first line of the top left corner
    const QString kept = Unisolated(shown.text);
    ASSERT_TRUE(kept.endsWith(QStringLiteral("..."))) << kept.toStdString();
    EXPECT_TRUE(QString::fromStdWString(WithBlanksForCarets(line)).startsWith(kept.chopped(3))) << kept.toStdString();
    EXPECT_EQ(shown.rect.topLeft(), QPoint(0, frameLine->y() - (c.group == 0x0010 ? 2 : 1) * frameLine->height()));
    EXPECT_LE(shown.rect.width(), (764 - 4) / 2);
    EXPECT_EQ(shown.rect.height(), frameLine->height());
  }
}

// Names of about 4 KB that pydicom wrote in four character sets (Latin-1; UTF-8 with 4-byte
// characters; ISO 2022 IR 87 with an escape sequence before each run of kanji and of letters;
// GB 18030 with characters of one, two and four bytes), each begun by as many letters as
// bring every byte of its repeated piece once to where the reading of a long value's start
// ends: the patient line shows the first 191 characters of pydicom's reading of the whole
// name and "...".
TEST_F(Annotations, ALongNameShowsTheStartOfItsWholeReadingInEveryCharacterSet) {
  ASSERT_FALSE(MadeFixturesBase().empty());
  const std::string folder = MadeFixture("");
  std::string listing;
  ASSERT_TRUE(ReadCommandOutput(PydicomFixturesScript() + " long-names '" + folder + "' </dev/null", listing));
  std::istringstream lines(listing);
  size_t names = 0;
  for (std::string line; std::getline(lines, line); ++names) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string file = line.substr(0, tab);
    SCOPED_TRACE(file);
    const Bytes utf8 = FromHex(line.substr(tab + 1));
    const std::wstring whole = WideFromUtf8(std::string(utf8.begin(), utf8.end()));
    ASSERT_GT(whole.size(), kLongestShownValue);
    const Bytes bytes = ReadFileBytes(folder + file);
    const CDicomFile data(bytes.data(), bytes.size());
    ASSERT_EQ(data.GetPatientName(kWholeValue), whole);
    EXPECT_EQ(Unisolated(AnnotationPatientLine(data, true)), whole.substr(0, kLongestShownValue - 3) + L"...");
  }
  EXPECT_EQ(names, 1u + 7 + 12 + 11);  // one Latin-1 name, one for each byte of the other pieces
}

TEST_F(Annotations, FontFitCollectsTheProbeTheLinesAndTheDetails) {
  ImageObject object = FullCt();
  object.Text(0x0010, 0x0010, "PN", "DOE^JOHN").Text(0x0008, 0x103E, "LO", "CHEST");
  const std::unique_ptr<CDicomFile> data = object.Read();
  std::vector<std::wstring> texts{L"already there"};
  CollectAnnotationTexts(*data, 0, texts);
  ASSERT_EQ(texts.size(), 17u);
  EXPECT_EQ(texts[0], L"already there");
  EXPECT_EQ(texts[1], L"Anonymous^Anonymous, M, 01/01/2000");
  EXPECT_EQ(texts[2], L"\u2068DOE^JOHN\u2069");
  EXPECT_EQ(texts[3], L"\u2068CHEST\u2069");
  EXPECT_EQ(texts[4], L"\u2068JFK IMAGING CENTER\u2069");
  EXPECT_EQ(texts[13], L"DFOV: 338.67 mm");
}

TEST_F(Annotations, FontSizeFitsAThirdOfTheFrameWidth) {
  EXPECT_EQ(FitAnnotationFontSize(nullptr, 0), 0);
  EXPECT_EQ(FitAnnotationFontSize(Object("CT", 0, 0).Read().get(), 0), 12);
  EXPECT_EQ(FitAnnotationFontSize(Object("CT", 8, 8).Read().get(), 0), 4);
  EXPECT_EQ(FitAnnotationFontSize(Object("CT", 4000, 4000).Read().get(), 0), 18);

  // At the fitted size the probe is a third of the width wide, one size less it is not.
  const QString probe = QStringLiteral("Anonymous^Anonymous, M, 01/01/2000");
  for (uint16_t columns : {256, 512, 768}) {
    const int size = FitAnnotationFontSize(Object("CT", 512, columns).Read().get(), 0);
    ASSERT_GT(size, 4) << columns;
    ASSERT_LT(size, 18) << columns;
    const double third = columns * 33 / 100;
    EXPECT_GE(std::ceil(QFontMetricsF(AnnotationFont(size)).horizontalAdvance(probe)), third) << columns;
    EXPECT_LT(std::ceil(QFontMetricsF(AnnotationFont(size - 1)).horizontalAdvance(probe)), third) << columns;
  }
  // A line longer than the probe (a 52-character institution, a 62-character name) does not
  // take the size below the probe's: it is cut instead.
  const int probeSize = FitAnnotationFontSize(Object("CT").Read().get(), 0);
  ImageObject longer = Object("CT");
  longer.Text(0x0008, 0x0080, "LO", "Universitaetsklinikum Schleswig-Holstein, Campus Kiel")
      .Text(0x0010, 0x0010, "PN", "Hohenzollern-Sigmaringen^Maximiliane^Alexandra^^Prof. Dr. med.");
  EXPECT_EQ(FitAnnotationFontSize(longer.Read().get(), 0), probeSize);
  // A line of more characters that is narrower than the probe still needs a larger size.
  ImageObject narrow = Object("CT");
  narrow.Text(0x0008, 0x0080, "LO", std::string(40, 'i'));
  EXPECT_GT(FitAnnotationFontSize(narrow.Read().get(), 0), probeSize);
}

// The overlay's size over frames and zooms: the fit to the frame at the fit zoom, held within
// 9 to 14 pixels of the view, then the Font Increment added without limits; the ruler's labels
// of that size at Font Increment 0, 9 or 10 pixels.
TEST_F(Annotations, FontSizeIsHeldWithinItsBand) {
  struct Case {
    uint16_t columns;
    double zoom;
    int increment;
    int fitted;     // FitAnnotationFontSize
    int size;       // the overlay's; below 1: no overlay
    int labelSize;  // the ruler's
  };
  const Case cases[] = {
      {512, 0.66, 0, 9, 9, 9},       // the 512 x 512 CT in the main window: 6 raised to 9
      {512, 1.0, 0, 9, 9, 9},
      {512, 1.2, 0, 9, 11, 10},      // within the band
      {512, 1.5, 0, 9, 14, 10},
      {512, 2.0, 0, 9, 14, 10},      // 18 held at 14
      {64, 5.28, 0, 4, 14, 10},      // the 64 x 64 MR in the main window: 21 held at 14
      {64, 1.0, 0, 4, 9, 9},
      {256, 2.0, 0, 5, 10, 10},
      {256, 2.984, 0, 5, 14, 10},
      {1024, 0.5, 0, 18, 9, 9},
      {2048, 0.25, 0, 18, 9, 9},
      {512, 0.66, 3, 9, 12, 9},      // the increment is added to the band's size
      {64, 5.28, 12, 4, 26, 10},     // beyond the band
      {512, 0.66, -3, 9, 6, 9},      // below it
      {512, 0.66, -9, 9, 0, 9},      // no text, the ruler's labels stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns at " + std::to_string(c.zoom) + ", increment " +
                 std::to_string(c.increment));
    ImageObject object = Object("CT", c.columns, c.columns);
    object.Text(0x0028, 0x0030, "DS", "0.5\\0.5");
    const std::unique_ptr<CDicomFile> data = object.Read();
    const int fitted = FitAnnotationFontSize(data.get(), 0);
    EXPECT_EQ(fitted, c.fitted);
    const AnnotationLayout layout =
        LayoutImageAnnotations(0, 0, data.get(), 40, 400, QRect(0, 0, 2000, 2000), c.zoom, c.zoom, c.increment);
    if (c.size < 1) {
      EXPECT_TRUE(layout.texts.empty());
    } else {
      EXPECT_FALSE(layout.texts.empty());
      EXPECT_EQ(layout.font.pixelSize(), c.size);
    }
    ScaleRulerPlace place;
    ASSERT_TRUE(PlaceScaleRuler(QRect(0, 0, 2000, 2000), c.zoom, *data, 0, c.columns, c.columns, fitted, {}, place));
    EXPECT_EQ(place.labelFont.pixelSize(), c.labelSize);
  }
}

TEST_F(Annotations, TextIsMeasuredOnOneLine) {
  const QFont font = AnnotationFont(12);
  const QString text = QStringLiteral("Institution of imaging");
  const QSize whole = MeasureAnnotationText(QSizeF(1000, 1000), text, font);
  EXPECT_EQ(whole.width(), std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
  EXPECT_EQ(whole.height(), std::ceil(QFontMetricsF(font).height()));
  // A narrower box does not break it.
  EXPECT_EQ(MeasureAnnotationText(QSizeF(whole.width() / 2.0, 1000), text, font), whole);
  EXPECT_EQ(MeasureAnnotationText(QSizeF(-1, 10), text, font), QSize(1, 1));
}

TEST_F(Annotations, CornersOfTheOverlay) {
  ImageObject object = FullCt();
  object.Text(0x0010, 0x0010, "PN", "DOE^JOHN")
      .Text(0x0010, 0x0040, "CS", "M")
      .Text(0x0008, 0x103E, "LO", "CHEST")
      .Text(0x0008, 0x0021, "DA", "20230115")
      .Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  const std::unique_ptr<CDicomFile> data = object.Read();
  const QRect box(120, 32, 760, 760);
  const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
  const int size = static_cast<int>(FitAnnotationFontSize(data.get(), 0) * 1.5 + 0.5);
  EXPECT_EQ(layout.font.pixelSize(), size);
  EXPECT_EQ(layout.font.family(), QStringLiteral("Liberation Sans"));
  // Lines stand a line spacing apart (the font's height and leading): Latin glyphs stay within it.
  const int letterHeight = static_cast<int>(std::ceil(QFontMetricsF(layout.font).lineSpacing()));
  const int right = box.x() + box.width(), bottom = box.y() + box.height();

  // Top left, below the top letter: three lines at fixed places.
  const auto patient = Where(layout, "DOE JOHN, M");
  const auto description = Where(layout, "CHEST, 01/15/2023");
  const auto frameLine = Where(layout, "Fr: 0, WL: 40, WW: 400");
  ASSERT_TRUE(patient && description && frameLine);
  EXPECT_EQ(patient->topLeft(), QPoint(120, 32 + letterHeight));
  EXPECT_EQ(description->topLeft(), QPoint(120, 32 + letterHeight + patient->height()));
  EXPECT_EQ(frameLine->topLeft(), QPoint(120, 32 + letterHeight + 2 * patient->height()));

  // Top right, right-aligned, downward from the same line.
  int y = 32 + letterHeight;
  for (const char* text : {"JFK IMAGING CENTER", "WHO JOHN", "GE MEDICAL SYSTEMS LightSpeed"}) {
    const auto at = Where(layout, text);
    ASSERT_TRUE(at) << text;
    EXPECT_EQ(at->x() + at->width(), right) << text;
    EXPECT_EQ(at->y(), y) << text;
    y += at->height();
  }
  // Bottom left, upward from the box's bottom: item 8 lowest.
  y = bottom;
  for (const char* text : {"Tilt: 0", "5 mm", "mA: 200", "kV: 120"}) {
    const auto at = Where(layout, text);
    ASSERT_TRUE(at) << text;
    EXPECT_EQ(at->x(), 120) << text;
    EXPECT_EQ(at->y() + at->height(), y) << text;
    y = at->y();
  }
  // Bottom right, upward: the zoom lowest.
  y = bottom;
  for (const char* text : {"Zoom: 150%", "DFOV: 338.67 mm", "1000 ms"}) {
    const auto at = Where(layout, text);
    ASSERT_TRUE(at) << text;
    EXPECT_EQ(at->x() + at->width(), right) << text;
    EXPECT_EQ(at->y() + at->height(), y) << text;
    y = at->y();
  }
  EXPECT_EQ(layout.texts.size(), 4u + 3u + 3u + 4u + 3u);  // letters, top left, top right, bottom left, bottom right
}

TEST_F(Annotations, TextsAreCutToHalfTheirBoxNotToTheFrameSize) {
  // A 128 x 128 frame enlarged 5.5 times: its lines are far wider than 127 pixels.
  ImageObject object = FullCt();
  object.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2").US(0x0010, 128).US(0x0011, 128);
  const std::unique_ptr<CDicomFile> data = object.Read();
  const AnnotationLayout wide = LayoutImageAnnotations(0, 0, data.get(), 40, 400, QRect(150, 32, 700, 700), 5.5, 5.5, 0);
  const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(wide.font).lineSpacing()));
  const auto institution = Where(wide, "JFK IMAGING CENTER");
  ASSERT_TRUE(institution);
  EXPECT_GT(institution->width(), 127);
  EXPECT_EQ(institution->height(), lineHeight);
  // In a box narrower than twice the line, it is cut to half the box, less the gap between
  // the halves, and stays one line.
  const AnnotationLayout narrow = LayoutImageAnnotations(0, 0, data.get(), 40, 400, QRect(150, 32, 200, 700), 5.5, 5.5, 0);
  const AnnotationText* cut = nullptr;
  for (const AnnotationText& text : narrow.texts)
    if (Unisolated(text.text).startsWith(QStringLiteral("JFK"))) cut = &text;
  ASSERT_NE(cut, nullptr);
  EXPECT_TRUE(cut->text.endsWith(QStringLiteral("..."))) << cut->text.toStdString();
  EXPECT_LE(cut->rect.width(), (200 - 4) / 2);
  EXPECT_EQ(cut->rect.height(), lineHeight);
  EXPECT_EQ(cut->rect.x() + cut->rect.width(), 350);
}

// A text that carries a measured value is never cut: the frame line whole on its line, split
// after a comma into whole parts on lines of their own, or left out whole; a detail value
// whole, its value on the line after its prefix, or left out. Names and descriptions are still
// cut with "...".
TEST_F(Annotations, MeasuredValuesAreNeverCut) {
  const std::unique_ptr<CDicomFile> data = overlay_scenes::SmallMr(overlay_scenes::kLongName).Read();
  struct Case {
    const char* what;
    int width;
    int increment;
    std::vector<QString> frameLines;  // one under the other; none: left out
  };
  const Case cases[] = {
      {"on one line", 700, 0, {"Fr: 0, WL: 500, WW: 1000"}},
      {"split after a comma", 334, 0, {"Fr: 0, WL: 500,", "WW: 1000"}},
      {"a part on each line", 190, 0, {"Fr: 0,", "WL: 500,", "WW: 1000"}},
      {"a part wider than its share", 120, 0, {}},
      {"larger, split after a comma", 450, 6, {"Fr: 0, WL: 500,", "WW: 1000"}},
  };
  const QString values[] = {"TR: 4000 ms", "TE: 102.50 ms", "Field: 3 T", "Flip Angle: 150\u00B0", "Slice Thk: 3 mm",
                            "DFOV: 230 mm", "Zoom: 528%"};
  const QString names[] = {"Hohenzollern", "Series number", "Test Hospital", "Weber Anna", "MAGNETOM", "t2_tse"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnnotationLayout layout =
        LayoutImageAnnotations(0, 0, data.get(), 500, 1000, QRect(0, 0, c.width, 700), 5.28, 5.28, c.increment);
    std::vector<QString> shown;
    for (const AnnotationText& text : layout.texts) shown.push_back(Unisolated(text.text));
    // Lines i and i + 1 of the layout, the second right below the first.
    const auto below = [&](size_t i) {
      return i + 1 < shown.size() && layout.texts[i + 1].rect.top() == layout.texts[i].rect.bottom() + 1;
    };
    size_t first = 0;
    while (first < shown.size() && !shown[first].startsWith(QStringLiteral("Fr: "))) ++first;
    std::vector<QString> frameLines;
    for (size_t i = first; i < shown.size() && frameLines.size() < c.frameLines.size(); ++i) {
      if (i > first) {
        EXPECT_TRUE(below(i - 1)) << shown[i].toStdString();
      }
      EXPECT_EQ(layout.texts[i].rect.left(), 0);
      frameLines.push_back(shown[i]);
    }
    EXPECT_EQ(frameLines, c.frameLines);
    for (const QString& text : shown) EXPECT_FALSE(c.frameLines.empty() && text.contains(QStringLiteral("WW: 1000")));

    for (const QString& value : values) {
      const qsizetype colon = value.indexOf(QStringLiteral(": ")) + 1;
      const QString prefix = value.left(colon), rest = value.mid(colon + 1);
      const auto at = std::find(shown.begin(), shown.end(), prefix) - shown.begin();
      if (std::find(shown.begin(), shown.end(), value) != shown.end()) continue;
      if (at < static_cast<qsizetype>(shown.size())) {
        EXPECT_TRUE(below(at) && shown[at + 1] == rest) << value.toStdString();
        continue;
      }
      for (const QString& text : shown)
        EXPECT_FALSE(text.startsWith(prefix) || text == rest) << value.toStdString() << ": " << text.toStdString();
    }
    for (const QString& text : shown) {
      if (!text.endsWith(QStringLiteral("..."))) continue;
      EXPECT_TRUE(std::any_of(std::begin(names), std::end(names), [&](const QString& name) {
        return name.startsWith(text.chopped(3)) || text.startsWith(name);
      })) << text.toStdString();
    }
  }
}

// No glyph of a line touches the line below it, whatever script the lines are written in:
// Latin with capitals that carry marks and letters that reach below the line, Hebrew, Arabic
// with its vowel marks above and below the letters, Japanese, each the patient, description,
// institution and physician lines, at either end of the size band and at the screen scales 1
// and 2.
TEST_F(Annotations, LinesNeverTouchInAnyScript) {
  struct Script {
    const char* what;
    std::string text;  // UTF-8
  };
  const Script scripts[] = {
      {"Latin", "\xC3\x84RZTEKAMMER \xC3\x96STERREICH \xC3\x9C^Gjy, Qu\xC3\xA4lit\xC3\xA4t"},
      {"Hebrew", overlay_scenes::kHebrewHeart},
      {"Arabic", overlay_scenes::kArabicHeart},
      {"Japanese", overlay_scenes::kJapaneseName},
  };
  for (const Script& script : scripts) {
    ImageObject object = Object("CT");
    object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
        .Text(0x0010, 0x0010, "PN", script.text)
        .Text(0x0008, 0x103E, "LO", script.text)
        .Text(0x0008, 0x0080, "LO", script.text)
        .Text(0x0008, 0x0090, "PN", script.text)
        .Text(0x0018, 0x0060, "DS", "120")
        .Text(0x0018, 0x1151, "IS", "300")
        .Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    const std::unique_ptr<CDicomFile> data = object.Read();
    for (const double zoom : {0.66, 1.5}) {
      const QRect box(10, 10, 600, 600);
      const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, box, zoom, zoom, 0);
      // The letters, top left, top right, bottom left and the zoom.
      ASSERT_EQ(layout.texts.size(), 4u + 3u + 2u + 2u + 1u) << script.what;
      std::vector<std::string> names;
      for (const AnnotationText& text : layout.texts) names.push_back(Unisolated(text.text).toStdString());
      std::vector<OverlayText> texts;
      for (size_t i = 0; i < layout.texts.size(); ++i) texts.push_back({names[i].c_str(), layout.texts[i].rect});
      for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(std::string(script.what) + " at " + std::to_string(layout.font.pixelSize()) + " pixels, scale " +
                     std::to_string(scale));
        QImage image((QSizeF(620, 620) * scale).toSize(), QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        {
          QPainter painter(&image);
          DrawImageAnnotations(painter, 0, 0, data.get(), 40, 400, box, zoom, zoom, 0);
        }
        for (const std::string& fault : OverlayDrawingFaults(image, texts, IsOverlayOrange, scale))
          ADD_FAILURE() << fault;
        for (const std::string& fault : TouchingLines(image, texts, scale)) ADD_FAILURE() << fault;
      }
    }
  }
}

TEST_F(Annotations, WithoutATopLetterTheCornersStartAtTheTop) {
  ImageObject object = FullCt();
  object.Text(0x0020, 0x0020, "CS", "L");  // Patient Orientation of the rows only: no top letter
  const std::unique_ptr<CDicomFile> data = object.Read();
  const AnnotationLayout layout = LayoutImageAnnotations(3, 0, data.get(), 40, 400, QRect(10, 20, 500, 500), 1, 1, 0);
  EXPECT_TRUE(Where(layout, "L"));
  EXPECT_TRUE(Where(layout, "R"));
  const auto frameLine = Where(layout, "Fr: 3, WL: 40, WW: 400");
  const auto institution = Where(layout, "JFK IMAGING CENTER");
  ASSERT_TRUE(frameLine && institution);
  EXPECT_EQ(frameLine->y(), 20 + 2 * frameLine->height());  // the empty lines above keep their places
  EXPECT_EQ(institution->y(), 20);
}

TEST_F(Annotations, OrientationLettersOnTheirEdges) {
  struct Case {
    const char* what;
    std::string cosines;
    const char* left;
    const char* right;
    const char* top;
    const char* bottom;
  };
  const Case cases[] = {
      {"axial", "1\\0\\0\\0\\1\\0", "R", "L", "A", "P"},
      {"sagittal", "0\\1\\0\\0\\0\\-1", "A", "P", "H", "F"},
      {"coronal", "1\\0\\0\\0\\0\\-1", "R", "L", "H", "F"},
  };
  const QRect box(100, 50, 600, 400);
  for (const Case& c : cases) {
    ImageObject object = Object("MR");
    object.Text(0x0020, 0x0037, "DS", c.cosines);
    const std::unique_ptr<CDicomFile> data = object.Read();
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 0, 0, box, 1, 1, 0);
    const auto left = Where(layout, c.left), right = Where(layout, c.right);
    const auto top = Where(layout, c.top), bottom = Where(layout, c.bottom);
    ASSERT_TRUE(left && right && top && bottom) << c.what;
    EXPECT_EQ(left->topLeft(), QPoint(108, 50 + (400 - left->height()) / 2)) << c.what;
    EXPECT_EQ(right->topLeft(), QPoint(700 - right->width(), 50 + (400 - right->height()) / 2)) << c.what;
    EXPECT_EQ(top->topLeft(), QPoint(100 + (600 - top->width()) / 2, 50)) << c.what;
    EXPECT_EQ(bottom->topLeft(), QPoint(100 + (600 - bottom->width()) / 2, 450 - 8 - bottom->height())) << c.what;
  }
}

TEST_F(Annotations, WhatTheOverlayLeavesOut) {
  struct Case {
    const char* what;
    std::string modality;
    uint16_t rows;
    int increment;
    bool shown;
  };
  const Case cases[] = {
      {"a CT", "CT", 512, 0, true},
      {"ultrasound", "US", 512, 0, false},
      {"other", "OT", 512, 0, false},
      {"ultrasound padded", "US ", 512, 0, false},
      {"no rows", "CT", 0, 0, false},
      {"a large negative font increment", "CT", 512, -40, false},
  };
  for (const Case& c : cases) {
    ImageObject object = Object(c.modality, c.rows, 512);
    object.Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    const std::unique_ptr<CDicomFile> data = object.Read();
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 0, 0, QRect(0, 0, 600, 600), 1, 1, c.increment);
    EXPECT_EQ(!layout.texts.empty(), c.shown) << c.what;
  }
  EXPECT_TRUE(LayoutImageAnnotations(0, 0, nullptr, 0, 0, QRect(0, 0, 600, 600), 1, 1, 0).texts.empty());
}

TEST_F(Annotations, ZoomLine) {
  struct Case {
    const char* what;
    double zoom;
    const char* shown;  // null: no zoom line
    bool detailsBelowThree;
  };
  const Case cases[] = {
      {"a fitted 256 frame", 2.984, "Zoom: 298%", true},
      {"rounded to the nearest", 0.995, "Zoom: 100%", true},
      {"a negative zoom keeps only three details", -1.5, "Zoom: 150%", false},
      {"zero", 0.0, nullptr, true},
      {"just below zero", -0.005, nullptr, true},
  };
  const std::unique_ptr<CDicomFile> data = FullCt().Read();
  for (const Case& c : cases) {
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 0, 0, QRect(0, 0, 800, 800), c.zoom, 1, 0);
    bool zoomShown = false;
    for (const AnnotationText& text : layout.texts) zoomShown = zoomShown || text.text.startsWith("Zoom:");
    EXPECT_EQ(zoomShown, c.shown != nullptr) << c.what;
    if (c.shown) {
      EXPECT_TRUE(Where(layout, c.shown)) << c.what;
    }
    EXPECT_TRUE(Where(layout, "JFK IMAGING CENTER")) << c.what;
    EXPECT_EQ(Where(layout, "kV: 120").has_value(), c.detailsBelowThree) << c.what;
  }
}

TEST_F(Annotations, WindowOfTheFrameOnScreen) {
  // Window 40/400 in Hounsfield units is 1064/400 in stored values.
  ImageObject ct(2, 2, 16, "MONOCHROME2");
  ct.Text(0x0008, 0x0060, "CS", "CT").Window("40", "400").Rescale("-1024", "1");
  ct.Pixels(ImageObject::Words({900, 1000, 1100, 1300}));
  const std::unique_ptr<CDicomFile> data = ct.Read();
  int32_t centre = 0, width = 0;
  AnnotationWindow(*data, GetFrame(*data, 0), centre, width);
  EXPECT_EQ(GetFrame(*data, 0)->GetBuffer()->m_WindowCenter, 1064);
  EXPECT_EQ(centre, 40);
  EXPECT_EQ(width, 400);
  const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), centre, width, QRect(0, 0, 300, 300), 1, 1, 0);
  EXPECT_TRUE(Where(layout, "Fr: 0, WL: 40, WW: 400"));

  // A slice of air under the series window shows that window, not one made up for its range.
  ImageObject air(2, 2, 16, "MONOCHROME2");
  air.Text(0x0008, 0x0060, "CS", "CT").Window("40", "400").Rescale("-1024", "1");
  air.Pixels(ImageObject::Words({0, 20, 40, 60}));
  const std::unique_ptr<CDicomFile> airData = air.Read();
  AnnotationWindow(*airData, GetFrame(*airData, 0), centre, width);
  EXPECT_EQ(centre, 40);
  EXPECT_EQ(width, 400);

  // Without a window each frame of a multi-frame object shows the window of its own range,
  // centre (min + max + 1) / 2 and width max - min + 1, whichever frame was decoded last.
  ImageObject frames(2, 2, 16, "MONOCHROME2");
  frames.Text(0x0008, 0x0060, "CS", "MR").Frames(2);
  frames.Pixels(ImageObject::Words({0, 100, 200, 999, 1000, 2000, 2500, 3000}));
  const std::unique_ptr<CDicomFile> multi = frames.Read();
  ASSERT_TRUE(GetFrame(*multi, 0) && GetFrame(*multi, 1));
  AnnotationWindow(*multi, GetFrame(*multi, 0), centre, width);
  EXPECT_EQ(centre, 500);  // the range 0..999
  EXPECT_EQ(width, 1000);
  AnnotationWindow(*multi, GetFrame(*multi, 1), centre, width);
  EXPECT_EQ(centre, 2000);  // the range 1000..3000
  EXPECT_EQ(width, 2001);
  // A frame that cannot be decoded shows the window of the one decoded last.
  AnnotationWindow(*multi, GetFrame(*multi, 5), centre, width);
  EXPECT_EQ(centre, 2000);
  EXPECT_EQ(width, 2001);
}

TEST_F(Annotations, FrameThatCannotBeDecodedShowsTheWindowOfTheOthers) {
  // Two RLE frames of 2 x 2 16-bit samples, the second one no RLE data: the frame line of the
  // first (decoded) frame and that of the second show one window, in modality values, before
  // the first is decoded and after; the data set keeps the stated window as it is sent.
  const auto rle = [](const std::vector<uint16_t>& samples) {
    std::string high(1, static_cast<char>(samples.size() - 1)), low = high;
    for (uint16_t v : samples) high += static_cast<char>(v >> 8), low += static_cast<char>(v & 0xFF);
    std::string header =
        ImageObject::Long(2) + ImageObject::Long(64) + ImageObject::Long(static_cast<uint32_t>(64 + high.size()));
    header.resize(64, '\0');
    return header + high + low;
  };
  const struct Case {
    const char* what;
    const char* centre;  // with the width: the stated window, none when null
    const char* width;
    const char* intercept;
    const char* slope;
    int32_t shownCentre, shownWidth;
    bool shownBeforeDecoding;  // only a stated window is known before a frame is decoded
  } cases[] = {
      {"CT 40/400 in Hounsfield units", "40", "400", "-1024", "1", 40, 400, true},
      {"decimal window of scaled data", "1.5", "1.2", "0", "0.001", 1, 1, true},
      {"a window under slope 2", "40", "400", "-1024", "2", 40, 400, true},
      {"no window: the range of the decoded frame's modality values", nullptr, nullptr, "-1024", "2", 2076, 5801,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object(2, 2, 16, "MONOCHROME2", 1, "1.2.840.10008.1.2.5");
    object.Text(0x0008, 0x0060, "CS", "CT").Frames(2).Rescale(c.intercept, c.slope);
    if (c.centre) object.Window(c.centre, c.width);
    const std::unique_ptr<CDicomFile> data = object.Fragments({rle({100, 1000, 2000, 3000}), "no"}).Read();
    int32_t centre = 0, width = 0;
    const auto frameLine = [&](uint64_t frame, const MCImage* decoded) {
      AnnotationWindow(*data, decoded, centre, width);
      const AnnotationLayout layout = LayoutImageAnnotations(frame, static_cast<uint32_t>(frame), data.get(), centre,
                                                             width, QRect(0, 0, 300, 300), 1, 1, 0);
      for (const AnnotationText& text : layout.texts)
        if (text.text.startsWith("Fr:")) return Unisolated(text.text).toStdString();
      return std::string();
    };
    const std::string window = ", WL: " + std::to_string(c.shownCentre) + ", WW: " + std::to_string(c.shownWidth);
    const std::string first = "Fr: 0" + window, second = "Fr: 1" + window;
    if (c.shownBeforeDecoding) {
      EXPECT_EQ(frameLine(1, nullptr), second) << "before any frame is decoded";
    }
    ASSERT_NE(GetFrame(*data, 0), nullptr);
    ASSERT_EQ(GetFrame(*data, 1), nullptr);
    EXPECT_EQ(frameLine(0, GetFrame(*data, 0)), first);
    EXPECT_EQ(frameLine(1, GetFrame(*data, 1)), second);
    if (!c.centre) continue;
    EXPECT_EQ(data->m_StatedWindowCenter, std::atoi(c.centre));
    EXPECT_EQ(data->m_StatedWindowWidth, std::atoi(c.width));
  }
}

TEST_F(Annotations, OverlayIsDrawnInItsColoursWhereItIsLaidOut) {
  ImageObject object = FullCt();
  object.Text(0x0010, 0x0010, "PN", "DOE^JOHN").Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  const std::unique_ptr<CDicomFile> data = object.Read();
  const QRect box(120, 32, 760, 760);
  QImage image(1000, 800, QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    DrawImageAnnotations(painter, 0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
  }
  const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
  const QColor orange = kOverlayOrange;
  const QColor shadow(64, 38, 13);
  int orangeInside = 0, orangeOutside = 0, shadowSeen = 0, otherOutside = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      bool inside = false, nearText = false;
      for (const AnnotationText& text : layout.texts) {
        inside = inside || text.rect.contains(x, y);
        nearText = nearText || text.rect.adjusted(-2, -2, 3, 3).contains(x, y);
      }
      if (colour == orange) ++(inside ? orangeInside : orangeOutside);
      if (colour == shadow) ++shadowSeen;
      if (!nearText && colour != QColor(Qt::black)) ++otherOutside;
    }
  EXPECT_GT(orangeInside, 500);
  EXPECT_EQ(orangeOutside, 0);
  EXPECT_GT(shadowSeen, 50);
  EXPECT_EQ(otherOutside, 0);
}

TEST_F(Annotations, RulerLengthFitsHalfTheFrame) {
  struct Case {
    const char* what;
    double zoom, spacingX, spacingY;
    int width, height;
    bool drawn;
    ScaleRulerFit fit;
  };
  const Case cases[] = {
      {"10 cm at 0.5 mm", 1.0, 0.5, 0.5, 512, 512, true, {10, 200, 200}},
      {"the zoom lengthens", 1.5, 0.5, 0.5, 768, 768, true, {10, 300, 300}},
      {"half the width is the limit", 1.0, 0.5, 0.5, 399, 512, true, {9, 180, 180}},
      {"exactly half fits", 1.0, 0.5, 0.5, 400, 400, true, {10, 200, 200}},
      {"either axis may shorten it", 1.0, 0.5, 1.0, 1000, 100, true, {5, 100, 50}},
      {"2 cm still fits", 1.0, 1.0, 1.0, 40, 40, true, {2, 20, 20}},
      {"shorter than 2 cm: none", 1.0, 1.0, 1.0, 39, 39, false, {}},
  };
  for (const Case& c : cases) {
    ScaleRulerFit fit;
    EXPECT_EQ(FitScaleRuler(c.zoom, c.spacingX, c.spacingY, c.width, c.height, fit), c.drawn) << c.what;
    if (!c.drawn) continue;
    EXPECT_EQ(fit.centimetres, c.fit.centimetres) << c.what;
    EXPECT_EQ(fit.lengthX, c.fit.lengthX) << c.what;
    EXPECT_EQ(fit.lengthY, c.fit.lengthY) << c.what;
  }
}

namespace {

// The runs of ruler red along a row or a column of the picture.
int RedRuns(const QImage& image, QPoint from, QPoint step, int count) {
  int runs = 0;
  bool inRun = false;
  for (int i = 0; i < count; ++i, from += step) {
    const bool red = IsRulerRed(image.pixelColor(from));
    if (red && !inRun) ++runs;
    inRun = red;
  }
  return runs;
}

}  // namespace

TEST_F(Annotations, TenCentimetreRulerHasElevenTicks) {
  ImageObject object = Object("CT");
  object.Text(0x0028, 0x0030, "DS", "0.5\\0.5");
  const std::unique_ptr<CDicomFile> data = object.Read();
  QImage image(600, 600, QImage::Format_RGB32);
  image.fill(Qt::black);
  const QRect destination(44, 44, 512, 512);
  {
    QPainter painter(&image);
    DrawCentimetreRuler(painter, destination, 1.0, *data, 0, 512, 512);
  }
  // The horizontal ruler from x = 200 to 400 along y = 555; its ticks reach 6 pixels up.
  EXPECT_EQ(RedRuns(image, QPoint(190, 551), QPoint(1, 0), 212), 11);
  EXPECT_EQ(RedRuns(image, QPoint(190, 554), QPoint(1, 0), 212), 1);  // the line itself
  EXPECT_FALSE(IsRulerRed(image.pixelColor(300, 545)));
  // The vertical ruler from y = 200 to 400 along x = 44.
  EXPECT_EQ(RedRuns(image, QPoint(48, 190), QPoint(0, 1), 212), 11);
  EXPECT_TRUE(IsRulerRed(image.pixelColor(45, 300)));
  // The labels: "10cm" after the horizontal ruler, "10" and "cm" below the vertical one.
  int labelPixels = 0, belowPixels = 0;
  for (int y = 530; y < 560; ++y)
    for (int x = 402; x < 440; ++x) labelPixels += IsRulerRed(image.pixelColor(x, y));
  for (int y = 402; y < 440; ++y)
    for (int x = 44; x < 70; ++x) belowPixels += IsRulerRed(image.pixelColor(x, y));
  EXPECT_GT(labelPixels, 20);
  EXPECT_GT(belowPixels, 20);
  // Nothing anywhere else.
  EXPECT_FALSE(IsRulerRed(image.pixelColor(300, 300)));
  EXPECT_FALSE(IsRulerRed(image.pixelColor(100, 100)));
}

// No line, tick or label of the ruler touches a text of the overlay, and two pixels at least
// lie between them: where a text stands on its place in the middle of its edge, the ruler
// stands as near to the middle as leaves the text clear, else both rulers are shortened;
// without room for 2 cm there is none. The overlay tells where its texts were drawn.
TEST_F(Annotations, RulerKeepsClearOfTheOverlaysTexts) {
  ImageObject object = Object("CT");
  object.Text(0x0028, 0x0030, "DS", "0.5\\0.5");
  const std::unique_ptr<CDicomFile> data = object.Read();
  const int fitted = FitAnnotationFontSize(data.get(), 0);
  const QRect destination(44, 44, 512, 512);
  ScaleRulerPlace centred;
  ASSERT_TRUE(PlaceScaleRuler(destination, 1.0, *data, 0, 512, 512, fitted, {}, centred));
  EXPECT_EQ(centred.fit.centimetres, 10);
  EXPECT_EQ(centred.y0, 200);
  EXPECT_EQ(centred.x0, 200);
  const std::vector<QRect> labels = ScaleRulerLabelRects(centred);
  ASSERT_EQ(labels.size(), 3u);
  struct Case {
    const char* what;
    QRect text;
    int centimetres;  // 0: no ruler
    bool movedUpOrDown, movedAside;
  };
  const Case cases[] = {
      {"over the length below the vertical ruler", QRect(labels[1].topLeft(), QSize(2, 2)), 10, true, false},
      {"over the unit below the vertical ruler", QRect(labels[2].bottomRight(), QSize(2, 2)), 10, true, false},
      {"over the label after the horizontal ruler", QRect(labels[0].topLeft(), QSize(2, 2)), 10, false, true},
      {"a line across the vertical ruler", QRect(46, 290, 150, 17), 10, true, false},
      {"a line a pixel right of its ticks", QRect(51, 290, 150, 17), 10, true, false},
      {"a line two pixels right of its ticks", QRect(52, 290, 150, 17), 10, false, false},
      {"a line over the horizontal ruler", QRect(250, 540, 40, 16), 10, false, true},
      {"a line too wide for 10 cm beside it", QRect(250, 540, 100, 16), 9, false, true},
      {"a block down the left edge", QRect(46, 46, 150, 300), 9, true, false},
      {"the whole left edge", QRect(46, 46, 100, 508), 0, false, false},
  };
  const auto redIn = [](const QImage& image, const QRect& rect) {
    int red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) red += IsRulerRed(image.pixelColor(x, y));
    return red;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScaleRulerPlace place;
    const bool placed = PlaceScaleRuler(destination, 1.0, *data, 0, 512, 512, fitted, {c.text}, place);
    EXPECT_EQ(placed, c.centimetres > 0);
    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      DrawCentimetreRuler(painter, destination, 1.0, *data, 0, 512, 512, {c.text});
    }
    EXPECT_EQ(redIn(image, c.text.adjusted(-2, -2, 2, 2)), 0);
    if (!placed) {
      EXPECT_EQ(redIn(image, image.rect()), 0);
      continue;
    }
    EXPECT_EQ(place.fit.centimetres, c.centimetres);
    // Compared with the middle of its edge for its length.
    EXPECT_EQ(place.y0 != 44 + (512 - place.fit.lengthY) / 2, c.movedUpOrDown) << place.y0;
    EXPECT_EQ(place.x0 != 44 + (512 - place.fit.lengthX) / 2, c.movedAside) << place.x0;
    for (const QRect& label : ScaleRulerLabelRects(place)) EXPECT_GT(redIn(image, label), 3);
    EXPECT_TRUE(IsRulerRed(image.pixelColor(45, static_cast<int>(place.y0 + place.y1) / 2)));
  }
  // The overlay's texts as drawn, with their shadows.
  QImage image(1000, 800, QImage::Format_RGB32);
  QPainter painter(&image);
  const QRect box(120, 32, 760, 760);
  const std::vector<QRect> drawn = DrawImageAnnotations(painter, 0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
  const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, box, 1.5, 1.5, 0);
  ASSERT_EQ(drawn.size(), layout.texts.size());
  for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], layout.texts[i].rect.adjusted(0, 0, 1, 1));
}

TEST_F(Annotations, NoRulerWithoutSpacingOrSize) {
  struct Case {
    const char* what;
    std::string spacing;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"no pixel spacing", "", 512, 512},
      {"a frame width of 0", "0.5\\0.5", 0, 512},
      {"a spacing out of range", "0\\0", 512, 512},
  };
  for (const Case& c : cases) {
    ImageObject object = Object("CT");
    if (!c.spacing.empty()) object.Text(0x0028, 0x0030, "DS", c.spacing);
    const std::unique_ptr<CDicomFile> data = object.Read();
    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      DrawCentimetreRuler(painter, QRect(44, 44, 512, 512), 1.0, *data, 0, c.width, c.height);
    }
    int red = 0;
    for (int y = 0; y < 600; y += 1)
      for (int x = 0; x < 600; x += 1) red += IsRulerRed(image.pixelColor(x, y));
    EXPECT_EQ(red, 0) << c.what;
  }
}

TEST_F(Annotations, RulerLabelsNeverExceedTenPixels) {
  ImageObject object = Object("CT", 64, 64);
  object.Text(0x0028, 0x0030, "DS", "4\\4");
  const std::unique_ptr<CDicomFile> data = object.Read();
  QImage image(900, 900, QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    DrawCentimetreRuler(painter, QRect(10, 10, 768, 768), 12.0, *data, 0, 64, 64);  // 10 cm: 300 px
  }
  // "10" and "cm" below the vertical ruler, which ends at y = 544: glyphs of a 10-pixel font
  // (the fit alone would give 48 at this zoom).
  int lowest = 0, highest = 900;
  for (int y = 546; y < 620; ++y)
    for (int x = 10; x < 40; ++x)
      if (IsRulerRed(image.pixelColor(x, y))) lowest = std::max(lowest, y), highest = std::min(highest, y);
  ASSERT_LT(highest, lowest);
  const int tenPixels = MeasureAnnotationText(QSizeF(63, 63), QStringLiteral("10cm"), AnnotationFont(10)).height();
  EXPECT_LE(lowest - highest, 2 * tenPixels);
  EXPECT_GE(lowest - highest, tenPixels);
}

// The length and the unit below the vertical ruler stand on two lines that do not touch, at
// the labels' sizes 9 and 10 and at the screen scales 1 and 2, also where the fit alone would
// give letters of 6 pixels (a 512 x 512 frame shown at 66 %).
TEST_F(Annotations, RulerLengthAndUnitStandOnTwoLines) {
  struct Case {
    uint16_t columns;
    double zoom;
    const char* spacing;
    int labelSize;
  };
  const Case cases[] = {
      {512, 0.66, "0.5\\0.5", 9}, {512, 1.0, "0.5\\0.5", 9}, {64, 5.28, "3.6\\3.6", 10}, {256, 2.984, "0.9\\0.9", 10}};
  for (const Case& c : cases) {
    ImageObject object = Object("CT", c.columns, c.columns);
    object.Text(0x0028, 0x0030, "DS", c.spacing);
    const std::unique_ptr<CDicomFile> data = object.Read();
    const int side = static_cast<int>(c.columns * c.zoom);
    const QRect destination(20, 20, side, side);
    ScaleRulerPlace place;
    const int fitted = FitAnnotationFontSize(data.get(), 0);
    ASSERT_TRUE(PlaceScaleRuler(destination, c.zoom, *data, 0, c.columns, c.columns, fitted, {}, place));
    EXPECT_EQ(place.labelFont.pixelSize(), c.labelSize);
    for (const double scale : {1.0, 2.0}) {
      SCOPED_TRACE(std::to_string(c.columns) + " columns at " + std::to_string(c.zoom) + ", scale " +
                   std::to_string(scale));
      QImage image((QSizeF(side + 40, side + 40) * scale).toSize(), QImage::Format_RGB32);
      image.setDevicePixelRatio(scale);
      image.fill(Qt::black);
      {
        QPainter painter(&image);
        DrawCentimetreRuler(painter, destination, c.zoom, *data, 0, c.columns, c.columns);
      }
      // The rows with red below the ruler's end, left of its ticks' end: two runs, a row apart
      // at least.
      int runs = 0;
      bool inRun = false;
      for (int y = static_cast<int>(std::ceil((place.y1 + 2.75) * scale)); y < image.height(); ++y) {
        bool red = false;
        for (int x = 0; x < static_cast<int>((place.x + 20) * scale); ++x)
          red = red || IsRulerRed(image.pixelColor(x, y));
        runs += red && !inRun;
        inRun = red;
      }
      EXPECT_EQ(runs, 2);
    }
  }
}
