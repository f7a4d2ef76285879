#include "viewer/ImageAnnotations.h"

#include <QColor>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "dicom/DateTimeText.h"
#include "dicom/DicomFile.h"
#include "dicom/DicomHeader.h"
#include "dicom/DicomVR.h"
#include "dicom/ShownText.h"
#include "imaging/FrameAccess.h"
#include "imaging/GreyPipeline.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "viewer/LineFit.h"

namespace {

const QColor kTextColour = QColor::fromRgbF(1.0f, 0.6f, 0.2f);
const QColor kShadowColour = QColor::fromRgbF(0.25f, 0.15f, 0.05f);
const QColor kRulerUpperColour = QColor::fromRgbF(1.0f, 0.25f, 0.25f);
const QColor kRulerLowerColour = QColor::fromRgbF(0.5f, 0.125f, 0.125f);

// Wider lines than this give the font fit nothing new: the probe has 34 characters.
const wchar_t kFontProbe[] = L"Anonymous^Anonymous, M, 01/01/2000";

constexpr double kRulerStroke = 1.5;
// Wider than any line: a line is never broken.
constexpr qreal kUnlimitedLineWidth = 1e6;
// The least room between a text of the left half and one of the right half.
constexpr int kCornerGap = 4;
constexpr int kRulerTick = 6;
constexpr int kRulerLabelMaximum = 10;
// The free pixels at least between the ruler and a text (with its shadow): it touches none and
// stands apart from it, as the letter at the bottom edge stands above the ruler's ticks.
constexpr int kRulerClearance = 2;
// The band the overlay's size at Font Increment 0 is held in, in the view's (device-independent)
// pixels: the fit to the frame scales with the zoom, from letters too small to read on a large
// frame shown small to letters that cover a small frame shown large.
constexpr int kOverlayFontFloor = 9;
constexpr int kOverlayFontCeiling = 14;

// A number as "%d" when it is whole, else "%.2f".
std::wstring WholeOrTwoDecimals(double value) {
  if (value == std::trunc(value)) return FormatCW("%d", TruncateToInt32(value));
  return FormatCW("%.2f", value);
}

// Appends a part of a line after ", " (without it when the line is still empty).
void AppendPart(std::wstring& line, const std::wstring& part) {
  if (part.empty()) return;
  if (!line.empty()) line += L", ";
  line += part;
}

bool IsCodeString(std::wstring_view text) {
  if (text.size() > 16) return false;
  return std::all_of(text.begin(), text.end(), [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L' ' || c == L'_';
  });
}

// The text before the next "|", cutting through it; without one the field is empty and the
// rest stays whole.
std::wstring_view CutField(std::wstring_view& rest) {
  const size_t bar = rest.find(L'|');
  if (bar == std::wstring_view::npos) return {};
  const std::wstring_view field = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  return field;
}

// A group or element number written in decimal; 0 for any other text.
uint16_t ParseTagNumber(std::wstring_view text) {
  const std::string digits = NarrowLatin1(TrimWhite(text));
  uint16_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// The display text of the first top-level element of the tag, as far as its first `longest`
// characters.
std::wstring ValueText(const CDicomHeader& dataSet, uint16_t group, uint16_t element, size_t longest) {
  const CDicomTag* tag = dataSet.FindTag(group, element);
  return tag ? tag->GetValueText(dataSet.GetSpecificCharacterSet(), longest) : std::wstring();
}

std::wstring ShownValue(const CDicomHeader& dataSet, uint16_t group, uint16_t element) {
  return ShownText(kLongestShownValue, [&](size_t n) { return ValueText(dataSet, group, element, n); });
}

// Manufacturer and model when they are short enough together, else the model; either alone.
std::wstring ManufacturerText(const CDicomHeader& dataSet) {
  // 31 characters of each tell whether the two exceed 30.
  const size_t manufacturer = Utf16Length(ValueText(dataSet, 0x0008, 0x0070, 31));
  const size_t model = Utf16Length(ValueText(dataSet, 0x0008, 0x1090, 31));
  if (manufacturer == 0) return ShownValue(dataSet, 0x0008, 0x1090);
  if (model == 0 || manufacturer + model > 30)
    return ShownValue(dataSet, 0x0008, model == 0 ? 0x0070 : 0x1090);
  return ShownValue(dataSet, 0x0008, 0x0070) + L" " + ShownValue(dataSet, 0x0008, 0x1090);
}

// The displayed field of view: Reconstruction Diameter, else the frame's width in mm.
std::wstring FieldOfViewText(const CDicomHeader& dataSet, uint32_t frameInImage, const AnnotationDetailItem& item) {
  std::wstring value;
  if (dataSet.FindTag(0x0018, 0x1100)) {
    value = ValueText(dataSet, 0x0018, 0x1100, kShownValueStart);  // its first number is shown
  } else {
    double horizontal = 0, vertical = 0;
    if (dataSet.GetPixelSpacing(frameInImage, horizontal, vertical))
      value = FormatCW("%.2f", dataSet.m_Columns * horizontal);
  }
  if (value.empty()) return {};
  return item.m_Prefix + WholeOrTwoDecimals(ParseDoublePrefix(value)) + item.m_Suffix;
}

// A built-in line: the item's tag, and its prefix and suffix where they are given.
struct DefaultDetail {
  size_t number;
  uint16_t group;
  uint16_t element;
  const wchar_t* prefix;  // null: the item keeps its own
  const wchar_t* suffix;
};

const DefaultDetail kCommonDefaults[] = {
    {1, 0x0008, 0x0080, nullptr, nullptr},  // Institution Name
    {2, 0x0008, 0x0090, nullptr, nullptr},  // Referring Physician's Name
    {3, 0x0008, 0x0070, nullptr, nullptr},  // Manufacturer
};
const DefaultDetail kCtDefaults[] = {
    {5, 0x0018, 0x0060, L"kV: ", nullptr},    // KVP
    {6, 0x0018, 0x1151, L"mA: ", nullptr},    // X-Ray Tube Current
    {7, 0x0018, 0x0050, nullptr, L" mm"},     // Slice Thickness
    {8, 0x0018, 0x1120, L"Tilt: ", nullptr},  // Gantry/Detector Tilt
    {9, 0x0018, 0x1150, nullptr, L" ms"},     // Exposure Time
    {10, 0x0018, 0x1100, L"DFOV: ", L" mm"},  // Reconstruction Diameter
};
const DefaultDetail kMrDefaults[] = {
    {4, 0x0018, 0x1030, L"", L""},                   // Protocol Name
    {5, 0x0018, 0x0080, L"TR: ", L" ms"},            // Repetition Time
    {6, 0x0018, 0x0081, L"TE: ", L" ms"},            // Echo Time
    {7, 0x0018, 0x0087, L"Field: ", L" T"},          // Magnetic Field Strength
    {8, 0x0018, 0x1314, L"Flip Angle: ", L"\u00B0"},  // Flip Angle
    {9, 0x0018, 0x0050, L"Slice Thk: ", L" mm"},     // Slice Thickness
    {10, 0x0018, 0x1120, L"Tilt: ", L""},            // Gantry/Detector Tilt
    {11, 0x0018, 0x1100, L"DFOV: ", L" mm"},         // Reconstruction Diameter
};

template <size_t N>
void ApplyDefaults(const DefaultDetail (&defaults)[N], AnnotationDetailSet& items) {
  for (const DefaultDetail& line : defaults) {
    AnnotationDetailItem& item = items[line.number - 1];
    item.m_Group = line.group;
    item.m_Element = line.element;
    if (line.prefix) item.m_Prefix = line.prefix;
    if (line.suffix) item.m_Suffix = line.suffix;
  }
}

// int(base x fitZoom + 0.5) held within the band, then the increment added (without limits,
// within the int range).
int OverlayFontSize(int base, double fitZoom, int increment) {
  const double fitted =
      std::clamp(std::trunc(base * fitZoom + 0.5), double{kOverlayFontFloor}, double{kOverlayFontCeiling});
  return TruncateToInt32(fitted + increment);
}

// An overlay text on its one line (every line break a blank).
QString ToQString(const std::wstring& text) { return QString::fromStdWString(WithBlanksForLineBreaks(text)); }

// A text shaped once on one line, left to right (its values are isolates that keep their own
// direction); its size is its width without trailing blanks by the line's height. Drawing it
// needs no further layout. Boxed gives it the box it is stacked in.
struct ShapedText {
  std::shared_ptr<const QTextLayout> layout;
  QSize size;       // rounded up to whole pixels
  int drawTop = 0;  // where the layout is drawn below the top of its box
  QRectF ink;       // where its glyphs are, from where the layout is drawn (set by Boxed)
};

ShapedText ShapeText(const QString& text, const QFont& font) {
  const QFontMetricsF metrics(font);
  auto layout = std::make_shared<QTextLayout>(text, font);
  if (text.isEmpty())
    return ShapedText{std::move(layout), QSize(0, static_cast<int>(std::ceil(metrics.height()))), 0, {}};
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  line.setLineWidth(kUnlimitedLineWidth);
  line.setPosition(QPointF(0, 0));
  layout->endLayout();
  const QSize size(static_cast<int>(std::ceil(line.naturalTextWidth())), static_cast<int>(std::ceil(line.height())));
  return ShapedText{std::move(layout), size, 0, {}};
}

// A font of a glyph run at a large size, where hinting moves no glyph's outline by more than a
// fraction of a pixel of the overlay's sizes, so that its glyphs' extents are the same at every
// screen scale (each scale hints its glyphs to its own pixels). Kept for the program's run, one
// per face and size shown; the overlay is laid out on the user-interface thread only.
constexpr qreal kOutlineSize = 256;

QRawFont OutlineFont(const QRawFont& font) {
  // Keyed by the shown font itself, compared cheaply by its engine, which holding it keeps
  // alive. Few sizes are shown; the cache starts afresh should they ever be many.
  static std::vector<std::pair<QRawFont, QRawFont>> outlines;
  for (const auto& [shown, outline] : outlines)
    if (shown == font) return outline;
  if (outlines.size() >= 64) outlines.clear();
  QRawFont outline = font;
  outline.setPixelSize(kOutlineSize);
  outlines.emplace_back(font, outline);
  return outline;
}

// The glyphs' extent from the line's top, as the outlines of its fonts (those of a fallback
// font's letters and marks too) give it; empty for a text without ink.
QRectF InkOf(const QTextLine& line) {
  QRectF ink;
  for (const QGlyphRun& run : line.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const QRawFont outline = OutlineFont(font);
    const qreal scale = font.pixelSize() / kOutlineSize;
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
      const QRectF glyph = outline.boundingRect(glyphs[i]);
      if (!glyph.isEmpty())
        ink |= QRectF(glyph.x() * scale, glyph.y() * scale, glyph.width() * scale, glyph.height() * scale)
                   .translated(positions[i]);
    }
  }
  return ink;
}

// The shaped line in the box it is stacked in: as high as the line's spacing (its fonts'
// height and leading), or more where its glyphs reach past it, with the box's first row kept
// free of them. Boxes stacked edge to edge keep every glyph of one line off the next, whatever
// script or fallback font a line uses (a glyph's shadow, a pixel below it, may take the free
// row of the box below).
ShapedText Boxed(ShapedText shaped) {
  if (!shaped.layout || shaped.layout->lineCount() == 0) return shaped;
  const QTextLine line = shaped.layout->lineAt(0);
  int height = static_cast<int>(std::ceil(line.ascent() + line.descent() + std::max<qreal>(line.leading(), 0)));
  const QRectF ink = shaped.ink = InkOf(line);
  if (!ink.isEmpty()) {
    shaped.drawTop = std::max(0, static_cast<int>(std::ceil(1 - ink.top())));
    height = std::max(height, shaped.drawTop + static_cast<int>(std::ceil(ink.bottom())));
  }
  shaped.size.setHeight(height);
  return shaped;
}

// The text shaped, cut with "..." to fit `share` pixels when it is wider (CutLineToFit). The
// search starts at the part of the width that fits, and the start shown is the last one tried
// that fitted, shaped as it was tried.
ShapedText ShapeWithin(const QString& text, const QFont& font, int share) {
  ShapedText whole = ShapeText(text, font);
  if (whole.size.width() <= share) return whole;
  ShapedText fitting;
  const auto fits = [&](const QString& line) {
    if (line == text) return false;  // shaped above
    ShapedText shaped = ShapeText(line, font);
    if (shaped.size.width() > share) return false;
    fitting = std::move(shaped);
    return true;
  };
  const QString shown = CutLineToFit(text, fits, 0, static_cast<double>(share) / whole.size.width());
  if (fitting.layout && fitting.layout->text() == shown) return fitting;
  return ShapeText(shown, font);
}

// A text of a corner. A name or a description is cut with "..." to its share; a text that
// carries a measured value is never cut: wider than its share, it goes on to further lines
// after its breaks, and when a part between them is still wider, it is left out.
struct CornerText {
  std::wstring text;
  bool measured = false;
  std::vector<size_t> breaks;  // where a measured text may go on to the next line
};

// A measured text of parts, each a place to go on to the next line.
CornerText MeasuredText(std::initializer_list<std::wstring> parts) {
  CornerText text{{}, true, {}};
  for (const std::wstring& part : parts) {
    if (!text.text.empty() && !part.empty()) text.breaks.push_back(text.text.size());
    text.text += part;
  }
  return text;
}

std::wstring WithoutTrailingBlanks(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// The lines of a corner text within `share` pixels, each in its box; none when a measured
// text does not fit even part by part. The parts go on one line as far as they fit.
std::vector<ShapedText> ShapeCornerText(const CornerText& corner, const QFont& font, int share) {
  const QString whole = ToQString(corner.text);
  if (!corner.measured) return {Boxed(ShapeWithin(whole, font, share))};
  ShapedText shaped = ShapeText(whole, font);
  if (shaped.size.width() <= share) return {Boxed(std::move(shaped))};
  std::vector<size_t> ends = corner.breaks;
  ends.push_back(corner.text.size());
  std::vector<ShapedText> lines;
  size_t start = 0;
  for (size_t next = 0; next < ends.size();) {
    ShapedText fitting;
    size_t fittingEnd = next;
    for (size_t end = next; end < ends.size(); ++end) {
      ShapedText line = ShapeText(ToQString(WithoutTrailingBlanks(corner.text.substr(start, ends[end] - start))), font);
      if (line.size.width() > share) break;
      fitting = std::move(line);
      fittingEnd = end;
    }
    if (!fitting.layout) return {};
    lines.push_back(Boxed(std::move(fitting)));
    start = ends[fittingEnd];
    next = fittingEnd + 1;
  }
  return lines;
}

// A detail item's text; for a measured value (a number, date, time, age or code, not a name
// or other free text) where its value begins after the prefix.
struct DetailLine {
  std::wstring text;
  bool measured = false;
  size_t valueAt = 0;
};

// Free text and names, cut with "..." where they do not fit: not measured values.
bool IsFreeTextVR(const std::wstring& vr) {
  static const wchar_t* const kFreeText[] = {L"AE", L"LO", L"LT", L"PN", L"SH", L"ST",
                                             L"UC", L"UI", L"UN", L"UR", L"UT"};
  return vr.empty() ||
         std::any_of(std::begin(kFreeText), std::end(kFreeText), [&](const wchar_t* code) { return vr == code; });
}

CornerText ToCornerText(const DetailLine& line) {
  CornerText text{line.text, line.measured, {}};
  if (line.measured && line.valueAt > 0 && line.valueAt < line.text.size()) text.breaks.push_back(line.valueAt);
  return text;
}

DetailLine MakeDetailLine(const CDicomHeader& dataSet, uint32_t frameInImage, const AnnotationDetailItem& item,
                          bool forFontFit) {
  if (item.IsLiteral()) return {item.m_Suffix};
  const uint32_t tag = uint32_t{item.m_Group} << 16 | item.m_Element;
  if (tag == 0x00080070 || tag == 0x00081090) return {ManufacturerText(dataSet)};
  if (tag == 0x00181100) {
    std::wstring text = FieldOfViewText(dataSet, frameInImage, item);
    return {std::move(text), true, item.m_Prefix.size()};
  }
  if (tag == 0) return {};
  const CDicomTag* element = dataSet.FindTag(item.m_Group, item.m_Element);
  if (!element) return {};
  // The VR as the element states it: a guessed one does not count.
  const std::wstring& vr = element->m_Representation.m_VR;
  const std::wstring& characterSet = dataSet.GetSpecificCharacterSet();
  bool empty = false;
  const std::wstring value = ShownText(kLongestShownValue, [&](size_t n) {
    std::wstring text = forFontFit || !IsNumericVR(vr) ? element->GetValueText(characterSet, n)
                                                       : element->GetFormattedValueText(n);
    empty = text.empty();
    if (forFontFit && !empty && (IsDecimalStringVR(vr) || IsFloat64VR(vr) || IsFloat32VR(vr)))
      text = WholeOrTwoDecimals(ParseDoublePrefix(text));
    if (IsDateVR(vr)) text = FormatDicomDate(text);
    else if (IsTimeVR(vr)) text = FormatDicomTime(text);
    else if (IsPersonNameVR(vr)) text = WithBlanksForCarets(std::move(text));
    return TrimmedShownStart(std::move(text), n);
  });
  if (empty) return {};
  return {item.m_Prefix + value + item.m_Suffix, !IsFreeTextVR(vr), item.m_Prefix.size()};
}

}  // namespace

std::wstring AnnotationDetailsSection(const CDicomHeader& dataSet) {
  const std::wstring modality = ValueText(dataSet, 0x0008, 0x0060, 17);  // one past a code string's 16
  if (modality.empty() || !IsCodeString(modality)) return {};
  return modality + L"Details";
}

void ReadAnnotationDetailItems(const CDicomHeader& dataSet, AnnotationDetailSet& items) {
  items.fill(AnnotationDetailItem{});
  const std::wstring section = AnnotationDetailsSection(dataSet);
  if (section.empty()) return;
  std::vector<std::wstring> names;
  for (size_t n = 1; n <= items.size(); ++n) names.push_back(FormatCW("%zu", n));
  const std::vector<std::wstring> values = GetProfileStrings(section, names);
  for (size_t n = 1; n <= items.size(); ++n) {
    const std::wstring& value = values[n - 1];
    if (value.empty()) continue;
    std::wstring_view rest = value;
    const std::wstring_view prefix = CutField(rest);
    const std::wstring_view group = CutField(rest);
    const std::wstring_view element = CutField(rest);
    if (group.empty() || element.empty()) continue;
    AnnotationDetailItem& item = items[n - 1];
    item.m_Prefix = prefix;
    item.m_Group = ParseTagNumber(group);
    item.m_Element = ParseTagNumber(element);
    item.m_Suffix = rest;
    if (item.m_Group == 0 && item.m_Element == 0 && item.m_Suffix.empty()) item = AnnotationDetailItem{};
  }
}

void BuildAnnotationDetailItems(const CDicomHeader& dataSet, AnnotationDetailSet& items) {
  items.fill(AnnotationDetailItem{});
  const std::wstring section = AnnotationDetailsSection(dataSet);
  if (!section.empty()) {
    ReadAnnotationDetailItems(dataSet, items);
    if (std::any_of(items.begin(), items.end(), [](const AnnotationDetailItem& item) { return item.IsInUse(); }))
      return;
  }
  ApplyDefaults(kCommonDefaults, items);
  if (section == L"CTDetails") ApplyDefaults(kCtDefaults, items);
  else if (section == L"MRDetails") ApplyDefaults(kMrDefaults, items);
}

std::wstring AnnotationDetailText(const CDicomHeader& dataSet, uint32_t frameInImage, const AnnotationDetailItem& item,
                                  bool forFontFit) {
  return MakeDetailLine(dataSet, frameInImage, item, forFontFit).text;
}

std::wstring AnnotationPatientLine(const CDicomHeader& dataSet, bool keepCarets) {
  std::wstring line = ShownAttribute(dataSet, &CTagArray::GetPatientName, kLongestShownValue);
  AppendPart(line, ShownValueText(dataSet.GetPatientSex()));
  AppendPart(line, ShownDate(dataSet, &CTagArray::GetPatientBirthDate, kLongestShownValue));
  if (!keepCarets) line = WithBlanksForCarets(std::move(line));
  return line;
}

std::wstring AnnotationDescriptionLine(const CDicomHeader& dataSet) {
  std::wstring line = ShownAttribute(dataSet, &CTagArray::GetSeriesDescription, kLongestShownValue);
  AppendPart(line, ShownDate(dataSet, SeriesOrStudyDate(dataSet), kLongestShownValue));
  return line;
}

void CollectAnnotationTexts(const CDicomHeader& dataSet, uint32_t frameInImage, std::vector<std::wstring>& texts) {
  texts.push_back(kFontProbe);
  texts.push_back(AnnotationPatientLine(dataSet, true));
  texts.push_back(AnnotationDescriptionLine(dataSet));
  AnnotationDetailSet items;
  BuildAnnotationDetailItems(dataSet, items);
  for (const AnnotationDetailItem& item : items) texts.push_back(AnnotationDetailText(dataSet, frameInImage, item, true));
}

QFont AnnotationFont(int pixelSize) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(std::max(pixelSize, 1));
  font.setWeight(QFont::DemiBold);
  font.setStyle(QFont::StyleNormal);
  font.setStretch(QFont::Unstretched);
  return font;
}

QSize MeasureAnnotationText(const QSizeF& box, const QString& text, const QFont& font) {
  if (!(box.width() >= 0 && box.height() >= 0)) return QSize(1, 1);
  return ShapeText(text, font).size;
}

int FitAnnotationFontSize(const CDicomHeader* dataSet, uint32_t frameInImage) {
  if (!dataSet) return 0;
  if (dataSet->m_Rows == 0 || dataSet->m_Columns == 0) return 12;
  std::vector<std::wstring> texts;
  CollectAnnotationTexts(*dataSet, frameInImage, texts);
  // The longest line by the characters it shows; the earlier one of equal lengths.
  const std::wstring* longest = &texts.front();
  size_t longestLength = ShownLength(*longest);
  for (const std::wstring& text : texts) {
    const size_t length = ShownLength(text);
    if (length > longestLength) longest = &text, longestLength = length;
  }
  const QSizeF box(dataSet->m_Columns - 1.0, dataSet->m_Rows - 1.0);
  const uint64_t wanted = uint64_t{dataSet->m_Columns} * 33 / 100;
  const auto fitted = [&](const std::wstring& text) {
    const QString line = ToQString(text);
    for (int size = 4; size <= 17; ++size)
      if (static_cast<uint64_t>(MeasureAnnotationText(box, line, AnnotationFont(size)).width()) >= wanted) return size;
    return 18;
  };
  // A long name or institution would take the size down to letters a few pixels high: the
  // lines that do not fit are cut instead, and the size is never below the probe's.
  const int size = fitted(*longest);
  return longest == &texts.front() ? size : std::max(size, fitted(texts.front()));
}

AnnotationLayout LayoutImageAnnotations(uint64_t frameIndex, uint32_t frameInImage, const CDicomHeader* dataSet,
                                        int32_t windowCenter, int32_t windowWidth, const QRect& textBox, double zoom,
                                        double fitZoom, int fontIncrement) {
  AnnotationLayout layout;
  if (!dataSet) return layout;
  const CDicomHeader& data = *dataSet;
  const std::wstring modality = data.GetModality();
  if (modality == L"US" || modality == L"OT" || data.m_Rows == 0 || data.m_Columns == 0) return layout;
  const int base = FitAnnotationFontSize(dataSet, frameInImage);
  if (base < 1) return layout;
  const int size = OverlayFontSize(base, fitZoom, fontIncrement);
  if (size < 1) return layout;
  layout.font = AnnotationFont(size);

  // Every line stays within its share of the box, so that no two texts cover each other: the
  // texts are placed in the box the frame is drawn in, a corner's lines kept to half its width
  // (names cut with "...", measured values whole on further lines), and a corner's block ends
  // where the other corner's on that side, or the letter between them, begins. Lines are
  // stacked box to box (Boxed), so that no glyph of one touches the next.
  const int left = textBox.x(), top = textBox.y(), width = textBox.width(), height = textBox.height();
  const int right = left + width, bottom = top + height;
  // A text is placed only inside the box and clear of every text placed before it: a box
  // too small for the corners and letters keeps those placed first. The lines of one text
  // are placed all or none.
  const auto clear = [&](const QRect& rect) {
    if (!textBox.contains(rect)) return false;
    return std::none_of(layout.texts.begin(), layout.texts.end(),
                        [&](const AnnotationText& placed) { return rect.intersects(placed.rect); });
  };
  const auto add = [&](const QRect& rect, const ShapedText& shaped) {
    layout.texts.push_back(
        AnnotationText{shaped.layout->text(), rect, QPointF(rect.x(), rect.y() + shaped.drawTop), shaped.layout});
  };
  // The lines one under the other from `y`, at x = `left` or ending at `right`; false when
  // one of them has no room.
  const auto addLines = [&](const std::vector<ShapedText>& lines, int y, int pitch, bool rightAligned) {
    std::vector<QRect> rects;
    for (const ShapedText& line : lines) {
      const QSize size(line.size.width(), std::max(pitch, line.size.height()));
      rects.emplace_back(QPoint(rightAligned ? right - size.width() : left, y), size);
      if (!clear(rects.back())) return false;
      y += size.height();
    }
    for (size_t i = 0; i < lines.size(); ++i) add(rects[i], lines[i]);
    return true;
  };

  // The orientation letters in the middle of each edge: those at the top and bottom within
  // the middle third of the width, those at the sides within a quarter.
  enum Edge { kLeft, kRight, kTop, kBottom };
  std::wstring labels[4];
  QRect labelRects[4];
  if (data.GetOrientationLabels(frameInImage, labels)) {
    for (int edge = 0; edge < 4; ++edge) {
      if (labels[edge].empty()) continue;
      const QString label = ToQString(labels[edge]);
      const ShapedText shaped =
          Boxed(ShapeWithin(label, layout.font, edge == kTop || edge == kBottom ? width / 3 : width / 4));
      const QSize s = shaped.size;
      const int centreX = left + (width - s.width()) / 2, centreY = top + (height - s.height()) / 2;
      const QPoint at = edge == kLeft    ? QPoint(left + 8, centreY)
                        : edge == kRight ? QPoint(right - s.width(), centreY)
                        : edge == kTop   ? QPoint(centreX, top)
                                         : QPoint(centreX, bottom - 8 - s.height());
      const QRect rect(at, s);
      if (!clear(rect)) continue;
      add(rect, shaped);
      labelRects[edge] = rect;
    }
  }
  const int cornerTop = labelRects[kTop].isNull() ? top : labelRects[kTop].bottom() + 1;
  // Where the upper corner of a side ends and the lower one begins: at the side's letter,
  // else at the middle of the box.
  const auto upperEnd = [&](Edge side) { return labelRects[side].isNull() ? top + height / 2 : labelRects[side].top(); };
  const auto lowerStart = [&](Edge side) {
    return labelRects[side].isNull() ? top + height / 2 : labelRects[side].bottom() + 1;
  };
  const int half = (width - kCornerGap) / 2;
  // The lower corners stand beside the bottom letter.
  const int lowerHalf =
      labelRects[kBottom].isNull() ? half : std::min(half, (width - labelRects[kBottom].width()) / 2 - kCornerGap);

  // Top left: the patient, description and frame lines at fixed places, each only when it has
  // text, a line apart (the tallest of them: a letter of another script may need a taller
  // one); the frame line goes on below where it is split. A text that would reach the lower
  // corner, or meet a text there, is left out, and so are those after it.
  const CornerText topLeft[3] = {
      {AnnotationPatientLine(data, false), false, {}},
      {AnnotationDescriptionLine(data), false, {}},
      MeasuredText({FormatCW("Fr: %llu, ", static_cast<unsigned long long>(frameIndex)),
                    FormatCW("WL: %d, ", windowCenter), FormatCW("WW: %d", windowWidth)})};
  std::vector<ShapedText> topLeftLines[3];
  int pitch = 0;
  for (int line = 0; line < 3; ++line) {
    if (TrimWhite(topLeft[line].text).empty()) continue;
    topLeftLines[line] = ShapeCornerText(topLeft[line], layout.font, half);
    for (const ShapedText& shaped : topLeftLines[line]) pitch = std::max(pitch, shaped.size.height());
  }
  for (int line = 0, y = cornerTop; line < 3; ++line) {
    const int rows = std::max<int>(1, static_cast<int>(topLeftLines[line].size()));
    if (y + rows * pitch > upperEnd(kLeft)) break;
    if (!addLines(topLeftLines[line], y, pitch, false)) break;
    y += rows * pitch;
  }

  // Slots 1 to 13 (indexes 0 to 12): the detail lines; slot 14: the zoom.
  std::array<CornerText, 14> slotTexts;
  AnnotationDetailSet items;
  BuildAnnotationDetailItems(data, items);
  for (size_t i = 0; i < items.size(); ++i)
    slotTexts[i] = ToCornerText(MakeDetailLine(data, frameInImage, items[i], false));
  if (zoom > 0) {
    slotTexts[13] = MeasuredText({L"Zoom: ", FormatCW("%d%%", TruncateToInt32(zoom * 100 + 0.5))});
  } else if (zoom < -0.01) {
    for (size_t i = 3; i < 13; ++i) slotTexts[i] = CornerText{};
    slotTexts[13] = MeasuredText({L"Zoom: ", FormatCW("%d%%", TruncateToInt32(0.5 - zoom * 100))});
  }

  // The bottom corners stack upward from the box's bottom, the first slot lowest; the top
  // right corner goes downward from the top. A block ends with the last text that stays
  // within its corner clear of the other texts; a measured value that does not fit its share
  // even line by line is left out.
  auto stack = [&](std::initializer_list<int> numbers, bool upward, bool rightAligned, int share, int limit) {
    int y = upward ? bottom : cornerTop;
    for (int number : numbers) {
      const CornerText& slot = slotTexts[number - 1];
      if (slot.text.empty()) continue;
      const std::vector<ShapedText> lines = ShapeCornerText(slot, layout.font, share);
      if (lines.empty()) continue;
      int linesHeight = 0;
      for (const ShapedText& line : lines) linesHeight += line.size.height();
      const int linesTop = upward ? y - linesHeight : y;
      if (upward ? linesTop < limit : linesTop + linesHeight > limit) return;
      if (!addLines(lines, linesTop, 0, rightAligned)) return;
      y = upward ? linesTop : linesTop + linesHeight;
    }
  };
  stack({8, 7, 6, 5, 4}, true, false, lowerHalf, lowerStart(kLeft));
  stack({14, 13, 12, 11, 10, 9}, true, true, lowerHalf, lowerStart(kRight));
  stack({1, 2, 3}, false, true, half, upperEnd(kRight));
  return layout;
}

std::vector<QRect> DrawImageAnnotations(QPainter& painter, uint64_t frameIndex, uint32_t frameInImage,
                                        const CDicomHeader* dataSet, int32_t windowCenter, int32_t windowWidth,
                                        const QRect& textBox, double zoom, double fitZoom, int fontIncrement) {
  const AnnotationLayout layout = LayoutImageAnnotations(frameIndex, frameInImage, dataSet, windowCenter, windowWidth,
                                                         textBox, zoom, fitZoom, fontIncrement);
  std::vector<QRect> drawn;
  for (const AnnotationText& text : layout.texts) drawn.push_back(text.rect.adjusted(0, 0, 1, 1));  // with the shadow
  if (layout.texts.empty()) return drawn;
  painter.save();
  for (const AnnotationText& text : layout.texts) {
    painter.setPen(kShadowColour);
    text.shaped->draw(&painter, text.origin + QPointF(1, 1));
    painter.setPen(kTextColour);
    text.shaped->draw(&painter, text.origin);
  }
  painter.restore();
  return drawn;
}

void AnnotationWindow(const CDicomFile& image, const MCImage* frame, int32_t& windowCenter, int32_t& windowWidth) {
  const VoiWindow window =
      frame && frame->GetBuffer() ? WindowInUse(&image, *frame->GetBuffer()) : DefaultWindowInUse(image);
  windowCenter = TruncateToInt32(window.centre);
  windowWidth = TruncateToInt32(window.width);
}

namespace {

int RulerLength(int centimetres, double zoom, double spacing) {
  return TruncateToInt32(centimetres * 10 * zoom / spacing);
}

// The ruler's three labels in their boxes: "<n>cm" after the horizontal ruler, "<n>" and "cm"
// below the vertical one.
struct RulerLabels {
  ShapedText lengthCm, length, cm;
};

RulerLabels ShapeRulerLabels(int centimetres, const QFont& font) {
  return {Boxed(ShapeText(ToQString(FormatCW("%dcm", centimetres)), font)),
          Boxed(ShapeText(ToQString(FormatCW("%d", centimetres)), font)), Boxed(ShapeText(QStringLiteral("cm"), font))};
}

// Where a label's two layers are drawn: the light one, and the dark one a pixel below it (and
// right of it after the horizontal ruler, left of it below the vertical one).
struct LabelAt {
  QPointF upper, lower;
};

// The places of the three labels, in the order of RulerLabels: "cm" a line below "<n>".
std::array<LabelAt, 3> LabelPlaces(const ScaleRulerPlace& place) {
  const double h = place.labelHeight, cmTop = place.y1 + 3 + place.labelPitch;
  return {{{QPointF(place.x1 + 3, place.yb - h + 2), QPointF(place.x1 + 4, place.yb - h + 3)},
           {QPointF(place.x + 1, place.y1 + 3), QPointF(place.x, place.y1 + 4)},
           {QPointF(place.x + 1, cmTop), QPointF(place.x, cmTop + 1)}}};
}

// Where a label's glyphs are, in both its layers.
QRect LabelRect(const ShapedText& label, const LabelAt& at) {
  return (label.ink.translated(at.upper) | label.ink.translated(at.lower)).toAlignedRect();
}

// What the lines and ticks of the vertical ruler cover, and those of the horizontal one
// (strokes of 1.5; the lower layer a pixel below and beside the upper one).
QRect VerticalRulerRect(const ScaleRulerPlace& place) {
  return QRectF(place.x - 0.75, place.y0 - 0.75, kRulerTick + 0.75, place.fit.lengthY + 2.5).toAlignedRect();
}
QRect HorizontalRulerRect(const ScaleRulerPlace& place) {
  return QRectF(place.x0 - 0.75, place.yb - kRulerTick, place.fit.lengthX + 2.5, kRulerTick + 0.75).toAlignedRect();
}

// The position nearest to `centred`, in steps of a pixel from `low` to `high`, that `fits`.
template <typename Fits>
bool NearestFit(double centred, double low, double high, const Fits& fits, double& at) {
  for (int step = 0; centred - step >= low || centred + step <= high; ++step)
    for (const double candidate : {centred - step, centred + step})
      if (candidate >= low && candidate <= high && fits(candidate)) {
        at = candidate;
        return true;
      }
  return false;
}

}  // namespace

bool FitScaleRuler(double zoom, double spacingX, double spacingY, int width, int height, ScaleRulerFit& fit) {
  fit = ScaleRulerFit{};
  if (!(spacingX > 0 && spacingY > 0)) return false;
  const int64_t halfWidth = std::max(width, 0) / 2, halfHeight = std::max(height, 0) / 2;
  int centimetres = 10;
  auto length = [&](double spacing) { return RulerLength(centimetres, zoom, spacing); };
  int lengthX = length(spacingX), lengthY = length(spacingY);
  for (int step = 0; step < 10 && (lengthX > halfWidth || lengthY > halfHeight); ++step) {
    --centimetres;
    lengthX = length(spacingX);
    lengthY = length(spacingY);
  }
  if (centimetres < 2) return false;
  fit = ScaleRulerFit{centimetres, lengthX, lengthY};
  return true;
}

namespace {

// PlaceScaleRuler, with the labels shaped for the length it chose.
bool PlaceRuler(const QRect& destination, double zoom, const CDicomHeader& dataSet, uint32_t frameInImage,
                uint32_t frameWidth, uint32_t frameHeight, int fittedSize, const std::vector<QRect>& overlayTexts,
                ScaleRulerPlace& place, RulerLabels& labels) {
  place = ScaleRulerPlace{};
  if (frameWidth == 0 || frameHeight == 0) return false;
  double spacingX = 0, spacingY = 0;
  if (!dataSet.GetPixelSpacing(frameInImage, spacingX, spacingY)) return false;
  ScaleRulerFit longest;
  if (!FitScaleRuler(zoom, spacingX, spacingY, destination.width(), destination.height(), longest)) return false;
  const QFont labelFont = AnnotationFont(std::min(OverlayFontSize(fittedSize, zoom, 0), kRulerLabelMaximum));
  // A part of the ruler stays on the frame (a pixel's stroke aside) and kRulerClearance pixels
  // or more off every text.
  const QRect within = destination.adjusted(-1, -1, 1, 1);
  const auto clear = [&](const QRect& part) {
    const auto tooClose = [&](const QRect& text) {
      return text.adjusted(-kRulerClearance, -kRulerClearance, kRulerClearance, kRulerClearance).intersects(part);
    };
    return within.contains(part) && std::none_of(overlayTexts.begin(), overlayTexts.end(), tooClose);
  };
  const double left = destination.x(), top = destination.y();
  const double width = destination.width(), height = destination.height();
  for (int n = longest.centimetres; n >= 2; --n) {
    ScaleRulerPlace candidate;
    candidate.fit = ScaleRulerFit{n, RulerLength(n, zoom, spacingX), RulerLength(n, zoom, spacingY)};
    candidate.x = left;
    candidate.yb = top + height - 1;
    candidate.labelFont = labelFont;
    labels = ShapeRulerLabels(n, labelFont);
    candidate.labelHeight = static_cast<int>(std::ceil(labels.lengthCm.layout->lineAt(0).height()));
    candidate.labelPitch = labels.length.size.height() - labels.length.drawTop + labels.cm.drawTop;
    const double lengthX = candidate.fit.lengthX, lengthY = candidate.fit.lengthY;
    // Centred on its edge where that leaves the texts clear, else as near to it as it does.
    const auto verticalFits = [&](double y0) {
      candidate.y0 = y0;
      candidate.y1 = y0 + lengthY;
      const std::array<LabelAt, 3> at = LabelPlaces(candidate);
      return clear(VerticalRulerRect(candidate)) && clear(LabelRect(labels.length, at[1])) &&
             clear(LabelRect(labels.cm, at[2]));
    };
    const auto horizontalFits = [&](double x0) {
      candidate.x0 = x0;
      candidate.x1 = x0 + lengthX;
      return clear(HorizontalRulerRect(candidate)) && clear(LabelRect(labels.lengthCm, LabelPlaces(candidate)[0]));
    };
    double y0 = 0, x0 = 0;
    if (!NearestFit(top + (height - lengthY) / 2, top, top + height - lengthY, verticalFits, y0) ||
        !NearestFit(left + (width - lengthX) / 2, left, left + width - lengthX, horizontalFits, x0))
      continue;
    verticalFits(y0);
    horizontalFits(x0);
    place = candidate;
    return true;
  }
  return false;
}

}  // namespace

bool PlaceScaleRuler(const QRect& destination, double zoom, const CDicomHeader& dataSet, uint32_t frameInImage,
                     uint32_t frameWidth, uint32_t frameHeight, int fittedSize, const std::vector<QRect>& overlayTexts,
                     ScaleRulerPlace& place) {
  RulerLabels labels;
  return PlaceRuler(destination, zoom, dataSet, frameInImage, frameWidth, frameHeight, fittedSize, overlayTexts, place,
                    labels);
}

std::vector<QRect> ScaleRulerLabelRects(const ScaleRulerPlace& place) {
  if (place.labelHeight == 0) return {};
  const RulerLabels labels = ShapeRulerLabels(place.fit.centimetres, place.labelFont);
  const std::array<LabelAt, 3> at = LabelPlaces(place);
  return {LabelRect(labels.lengthCm, at[0]), LabelRect(labels.length, at[1]), LabelRect(labels.cm, at[2])};
}

void DrawCentimetreRuler(QPainter& painter, const QRect& destination, double zoom, const CDicomHeader& dataSet,
                         uint32_t frameInImage, uint32_t frameWidth, uint32_t frameHeight,
                         const std::vector<QRect>& overlayTexts) {
  ScaleRulerPlace place;
  RulerLabels labels;
  if (!PlaceRuler(destination, zoom, dataSet, frameInImage, frameWidth, frameHeight,
                  FitAnnotationFontSize(&dataSet, frameInImage), overlayTexts, place, labels))
    return;
  const int n = place.fit.centimetres;
  const double x = place.x, y0 = place.y0, y1 = place.y1, yb = place.yb, x0 = place.x0, x1 = place.x1;
  // The lower layer lies one pixel right of and below the upper one.
  std::vector<QLineF> lower{QLineF(x, y0, x, y1), QLineF(x0, yb, x1 + 1, yb)};
  std::vector<QLineF> upper{QLineF(x + 1, y0, x + 1, y1), QLineF(x0, yb - 1, x1, yb - 1)};
  for (int i = 0; i <= n; ++i) {
    const double yi = y0 + static_cast<double>(i) * place.fit.lengthY / n;
    const double xi = x0 + static_cast<double>(i) * place.fit.lengthX / n;
    lower.emplace_back(x, yi + 1, x + kRulerTick, yi + 1);
    lower.emplace_back(xi + 1, yb, xi + 1, yb - kRulerTick);
    upper.emplace_back(x + 1, yi, x + kRulerTick, yi);
    upper.emplace_back(xi, yb - 1, xi, yb - kRulerTick);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(kRulerLowerColour, kRulerStroke, Qt::SolidLine, Qt::FlatCap);
  painter.setPen(pen);
  painter.drawLines(lower.data(), static_cast<int>(lower.size()));
  pen.setColor(kRulerUpperColour);
  painter.setPen(pen);
  painter.drawLines(upper.data(), static_cast<int>(upper.size()));

  const std::array<LabelAt, 3> at = LabelPlaces(place);
  const ShapedText* shaped[] = {&labels.lengthCm, &labels.length, &labels.cm};
  for (size_t i = 0; i < at.size(); ++i) {
    painter.setPen(kRulerLowerColour);
    shaped[i]->layout->draw(&painter, at[i].lower);
    painter.setPen(kRulerUpperColour);
    shaped[i]->layout->draw(&painter, at[i].upper);
  }
  painter.restore();
}
