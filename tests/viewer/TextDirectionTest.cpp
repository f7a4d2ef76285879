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

// A value in UTF-8 ("ISO_IR 192"), with the control(s) after its first component.
struct Hostile {
  const char* what;
  std::string value;
};
const Hostile kHostile[] = {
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

// Whether the characters from..to-1 stand left to right where the layout puts them.
bool LeftToRight(const QTextLayout& layout, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i + 1 < to; ++i) {
    const QTextLine a = layout.lineForTextPosition(static_cast<int>(i));
    const QTextLine b = layout.lineForTextPosition(static_cast<int>(i + 1));
    if (!a.isValid() || !b.isValid()) return false;
    if (a.lineNumber() == b.lineNumber() && !(a.cursorToX(static_cast<int>(i)) < b.cursorToX(static_cast<int>(i + 1))))
      return false;
  }
  return true;
}

// The line as one paragraph in the font; whether `after`, found in it, stands left to right.
testing::AssertionResult AfterInOrder(const QString& line, const QString& after) {
  const qsizetype at = line.lastIndexOf(after);
  if (at < 0) return testing::AssertionFailure() << "\"" << after.toStdString() << "\" not in the line";
  QTextLayout layout(line, TextFont());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  if (LeftToRight(layout, at, at + after.size())) return testing::AssertionSuccess();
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
      if (text.text.endsWith(after)) line = &text;
    ASSERT_NE(line, nullptr);
    const qsizetype at = line->text.size() - after.size();
    EXPECT_TRUE(LeftToRight(*line->shaped, at, line->text.size())) << line->text.toStdString();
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
    const QString cut = ShortenedText(QString::fromUtf8(h.value), metrics, 80);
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
