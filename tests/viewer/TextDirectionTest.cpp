// Direction controls in a received value reorder nothing beside it: the overlay's patient
// line, the series caption, a thumbnail line, the header dialog's title and a line of the
// report viewer, each laid out by Qt as it is drawn; the text after the value must stand left
// to right, glyph after glyph.
#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "ViewerTestEnvironment.h"
#include "ViewerTestSupport.h"
#include "common/ElementBuilders.h"
#include "common/ImageObjects.h"
#include "download/SeriesList.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"
#include "viewer/ImageAnnotations.h"
#include "viewer/ViewThumbnail.h"

namespace {

// A value in UTF-8 ("ISO_IR 192"): right-to-left letters, or direction controls after its
// first component.
struct Hostile {
  const char* what;
  std::string value;
};
const Hostile kHostile[] = {
    {"a Hebrew name", "\u05DB\u05D4\u05DF^\u05D3\u05D5\u05D3 \u05D0\u05DC\u05DB\u05E1\u05E0\u05D3\u05E8"},
    {"an Arabic name", "\u0627\u0644\u0639\u0644\u064A^\u0645\u062D\u0645\u062F \u0623\u062D\u0645\u062F"},
    {"an override left open", "DOE\u202E^JOHNATHAN ALEXANDER"},
    {"an embedding left open", "DOE\u202B^JOHNATHAN ALEXANDER"},
    {"a pop with nothing to close, then an override", "DOE\u2069\u202E^JOHNATHAN ALEXANDER"},
    {"an isolate left open", "DOE\u2067^JOHNATHAN ALEXANDER"},
    {"a paragraph break, then an override", "DOE\u2029\u202E^JOHNATHAN ALEXANDER"},
};

QFont TextFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(12);
  return font;
}

// Whether the characters from..to-1 stand left to right where the layout puts them; the
// direction isolates, which take no room, are passed over.
bool LeftToRight(const QTextLayout& layout, qsizetype from, qsizetype to) {
  std::vector<int> shown;
  for (qsizetype i = from; i < to; ++i)
    if (layout.text()[i].unicode() < 0x2066 || layout.text()[i].unicode() > 0x2069) shown.push_back(static_cast<int>(i));
  for (size_t k = 0; k + 1 < shown.size(); ++k) {
    const QTextLine a = layout.lineForTextPosition(shown[k]);
    const QTextLine b = layout.lineForTextPosition(shown[k + 1]);
    if (!a.isValid() || !b.isValid()) return false;
    if (a.lineNumber() == b.lineNumber() && !(a.cursorToX(shown[k]) < b.cursorToX(shown[k + 1]))) return false;
  }
  return true;
}

bool IsIsolateMark(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; }

// Where the line ends in `after`, read without the direction isolates: the first and the end
// position in the line; {-1, -1} when it does not.
std::pair<qsizetype, qsizetype> EndingIn(const QString& line, const QString& after) {
  qsizetype at = line.size(), wanted = after.size();
  while (at > 0 && IsIsolateMark(line[at - 1])) --at;
  const qsizetype end = at;
  while (wanted > 0 && at > 0) {
    --at;
    if (IsIsolateMark(line[at])) continue;
    if (line[at] != after[--wanted]) return {-1, -1};
  }
  return wanted == 0 ? std::pair(at, end) : std::pair<qsizetype, qsizetype>(-1, -1);
}

// The line as one paragraph in the font; whether its end `after` (isolates aside) stands left
// to right.
testing::AssertionResult AfterInOrder(const QString& line, const QString& after) {
  const auto [at, end] = EndingIn(line, after);
  if (at < 0) return testing::AssertionFailure() << "\"" << after.toStdString() << "\" does not end the line";
  QTextLayout layout(line, TextFont());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  if (LeftToRight(layout, at, end)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "reordered: \"" << line.toStdString() << "\"";
}

// Dates month first: the birth date reads 01/02/1970.
class TextDirection : public CLocaleViewTest {
protected:
  static std::unique_ptr<CDicomFile> Patient(const std::string& name) {
    ImageObject object(512, 512, 16, "MONOCHROME2");
    object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
        .Text(0x0008, 0x0060, "CS", "CT")
        .Text(0x0010, 0x0010, "PN", name)
        .Text(0x0010, 0x0020, "LO", "ID1")
        .Text(0x0010, 0x0030, "DA", "19700102")
        .Text(0x0010, 0x0040, "CS", "M");
    return object.Read();
  }
};

}  // namespace

TEST_F(TextDirection, TheOverlayLineAfterTheName) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    const std::unique_ptr<CDicomFile> object = Patient(h.value);
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, object.get(), 40, 400, QRect(0, 0, 764, 764), 1.49,
                                                           1.49, 0);
    const QString after = QStringLiteral(", M, 01/02/1970");
    const AnnotationText* line = nullptr;
    for (const AnnotationText& text : layout.texts)
      if (EndingIn(text.text, after).first >= 0) line = &text;
    ASSERT_NE(line, nullptr);
    const auto [at, end] = EndingIn(line->text, after);
    EXPECT_TRUE(LeftToRight(*line->shaped, at, end)) << line->text.toStdString();
  }
}

// The x range of the visible characters from..to-1 where the layout puts them.
std::pair<qreal, qreal> XRange(const QTextLayout& layout, qsizetype from, qsizetype to) {
  qreal low = 1e9, high = -1e9;
  for (qsizetype i = from; i < to; ++i) {
    if (layout.text()[i].unicode() >= 0x2066 && layout.text()[i].unicode() <= 0x2069) continue;
    const QTextLine line = layout.lineForTextPosition(static_cast<int>(i));
    low = std::min({low, line.cursorToX(static_cast<int>(i)), line.cursorToX(static_cast<int>(i + 1))});
    high = std::max({high, line.cursorToX(static_cast<int>(i)), line.cursorToX(static_cast<int>(i + 1))});
  }
  return {low, high};
}

// A Hebrew series description keeps the date after it: right of it, left to right; cut, the
// "..." after it stays right of what is kept of it.
TEST_F(TextDirection, TheOverlayDateStaysAfterAHebrewDescription) {
  const std::string heart = "\u05D1\u05D3\u05D9\u05E7\u05EA \u05DC\u05D1";  // "heart examination"
  struct Case {
    const char* what;
    std::string description;
    bool cut;
  };
  std::string longer;
  while (longer.size() < 400) longer += heart + " ";
  const Case cases[] = {{"whole", heart, false}, {"cut", longer, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object(512, 512, 16, "MONOCHROME2");
    object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
        .Text(0x0008, 0x0060, "CS", "CT")
        .Text(0x0008, 0x103E, "LO", c.description)
        .Text(0x0008, 0x0021, "DA", "20240315");
    const std::unique_ptr<CDicomFile> data = object.Read();
    const AnnotationLayout layout = LayoutImageAnnotations(0, 0, data.get(), 40, 400, QRect(0, 0, 764, 764), 1.49,
                                                           1.49, 0);
    const AnnotationText* line = nullptr;
    for (const AnnotationText& text : layout.texts)
      if (text.text.contains(QChar(0x05D1))) line = &text;
    ASSERT_NE(line, nullptr);
    const QString& shown = line->text;
    // The description: from its first Hebrew letter to its last.
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < shown.size(); ++i)
      if (shown[i].unicode() >= 0x05D0 && shown[i].unicode() <= 0x05EA) last = i, first = first < 0 ? i : first;
    ASSERT_GE(first, 0);
    const auto description = XRange(*line->shaped, first, last + 1);
    if (c.cut) {
      ASSERT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("03/15/2024")));
      const auto dots = XRange(*line->shaped, shown.size() - 3, shown.size());
      EXPECT_GE(dots.first, description.second) << shown.toStdString();
    } else {
      const qsizetype at = shown.indexOf(QStringLiteral("03/15/2024"));
      ASSERT_GT(at, last) << shown.toStdString();
      const auto date = XRange(*line->shaped, at, at + 10);
      EXPECT_GE(date.first, description.second) << shown.toStdString();
      EXPECT_TRUE(LeftToRight(*line->shaped, at, at + 10)) << shown.toStdString();
    }
  }
}

TEST_F(TextDirection, TheCaptionAfterTheName) {
  for (const Hostile& h : kHostile) {
    const QString caption = QString::fromStdWString(BuildSeriesCaption(*Patient(h.value), 2024));
    EXPECT_TRUE(AfterInOrder(caption, QStringLiteral(" (ID1), M, 01/02/1970 (55Y)"))) << h.what;
  }
}

TEST_F(TextDirection, TheEllipsisOfAThumbnailLine) {
  const QFontMetrics metrics(TextFont());
  for (const Hostile& h : kHostile) {
    const QString cut = ShortenedText(QString::fromStdWString(ShownValueText(WideFromUtf8(h.value))), metrics, 80);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("..."))) << h.what;
    EXPECT_TRUE(AfterInOrder(cut, QStringLiteral("..."))) << h.what;
  }
}

TEST_F(TextDirection, TheHeaderDialogsTitleAfterTheName) {
  for (const Hostile& h : kHostile) {
    const std::unique_ptr<CDicomFile> object = Patient(h.value);
    CDlgDicomHeader dialog(object.get());
    dialog.show();
    EXPECT_TRUE(AfterInOrder(dialog.windowTitle(), QStringLiteral(" ()"))) << h.what;
  }
}

TEST_F(TextDirection, AReportLineAfterTheModel) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    CDicomFile report(nullptr, 0);
    report.AttachTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 192"));
    report.AttachTag(MakeElement(0x0008, 0x0060, L"CS", "SR"));
    report.AttachTag(MakeElement(0x0008, 0x0070, L"LO", "ACME"));
    report.AttachTag(MakeElement(0x0008, 0x1090, L"LO", h.value));
    SeriesRecord series;
    series.m_Images = {&report};
    CDlgSR dialog(&series, nullptr);
    dialog.show();
    QTextDocument& document = *dialog.m_RichEdit->document();
    const QString after = QStringLiteral(" / ACME");
    QTextBlock block = document.begin();
    while (block.isValid() && !block.text().contains(after)) block = block.next();
    ASSERT_TRUE(block.isValid());
    document.documentLayout()->blockBoundingRect(block);  // lays the line out
    const qsizetype at = block.text().lastIndexOf(after);
    EXPECT_TRUE(LeftToRight(*block.layout(), at, at + after.size())) << block.text().toStdString();
    series.m_Images.clear();
  }
}
