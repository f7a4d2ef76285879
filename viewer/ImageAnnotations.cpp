#include "viewer/ImageAnnotations.h"

#include <QColor>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QTextLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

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

// int(base x fitZoom + 0.5) + increment, held within the int range.
int OverlayFontSize(int base, double fitZoom, int increment) {
  const double scaled = std::trunc(base * fitZoom + 0.5) + increment;
  return TruncateToInt32(scaled);
}

// An overlay text on its one line (every line break a blank).
QString ToQString(const std::wstring& text) { return QString::fromStdWString(WithBlanksForLineBreaks(text)); }

// A text shaped once on one line, left to right (its values are isolates that keep their own
// direction); its size is its width without trailing blanks by the line's height. Drawing it
// needs no further layout.
struct ShapedText {
  std::shared_ptr<const QTextLayout> layout;
  QSize size;  // rounded up to whole pixels
};

ShapedText ShapeText(const QString& text, const QFont& font) {
  const QFontMetricsF metrics(font);
  auto layout = std::make_shared<QTextLayout>(text, font);
  if (text.isEmpty()) return ShapedText{std::move(layout), QSize(0, static_cast<int>(std::ceil(metrics.height())))};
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
  return ShapedText{std::move(layout), QSize(static_cast<int>(std::ceil(line.naturalTextWidth())),
                                             static_cast<int>(std::ceil(line.height())))};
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
  if (item.IsLiteral()) return item.m_Suffix;
  const uint32_t tag = uint32_t{item.m_Group} << 16 | item.m_Element;
  if (tag == 0x00080070 || tag == 0x00081090) return ManufacturerText(dataSet);
  if (tag == 0x00181100) return FieldOfViewText(dataSet, frameInImage, item);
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
  return item.m_Prefix + value + item.m_Suffix;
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

  // Every text stays on one line within its share of the box, so that no two texts cover
  // each other: the texts are placed in the box the frame is drawn in (the font is scaled to
  // the view), a corner's lines cut with "..." to half its width, and a corner's block ends
  // where the other corner's on that side, or the letter between them, begins.
  const int left = textBox.x(), top = textBox.y(), width = textBox.width(), height = textBox.height();
  const int right = left + width, bottom = top + height;
  const int lineHeight = ShapeText(QStringLiteral("W"), layout.font).size.height();
  // A text is placed only inside the box and clear of every text placed before it: a box
  // too small for the corners and letters keeps those placed first.
  auto add = [&](int x, int y, const ShapedText& shaped) {
    const QRect rect(QPoint(x, y), shaped.size);
    if (!textBox.contains(rect)) return false;
    for (const AnnotationText& placed : layout.texts)
      if (rect.intersects(placed.rect)) return false;
    layout.texts.push_back(AnnotationText{shaped.layout->text(), rect, shaped.layout});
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
      const ShapedText shaped = ShapeWithin(label, layout.font, edge == kTop || edge == kBottom ? width / 3 : width / 4);
      const QSize s = shaped.size;
      const int centreX = left + (width - s.width()) / 2, centreY = top + (height - s.height()) / 2;
      const QPoint at = edge == kLeft    ? QPoint(left + 8, centreY)
                        : edge == kRight ? QPoint(right - s.width(), centreY)
                        : edge == kTop   ? QPoint(centreX, top)
                                         : QPoint(centreX, bottom - 8 - s.height());
      if (add(at.x(), at.y(), shaped)) labelRects[edge] = layout.texts.back().rect;
    }
  }
  const int cornerTop = labelRects[kTop].isNull() ? top : top + lineHeight;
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

  // Top left: three lines at fixed places, each only when it has text, a line apart (the
  // tallest of them: a letter of another script may need a taller one); a line that would
  // reach the lower corner, or meet a text there, is left out, and so are those after it.
  const std::wstring topLeft[3] = {
      AnnotationPatientLine(data, false), AnnotationDescriptionLine(data),
      FormatCW("Fr: %llu, WL: %d, WW: %d", static_cast<unsigned long long>(frameIndex), windowCenter, windowWidth)};
  ShapedText topLeftShaped[3];
  int pitch = lineHeight;
  for (int line = 0; line < 3; ++line) {
    if (TrimWhite(topLeft[line]).empty()) continue;
    topLeftShaped[line] = ShapeWithin(ToQString(topLeft[line]), layout.font, half);
    pitch = std::max(pitch, topLeftShaped[line].size.height());
  }
  for (int line = 0; line < 3; ++line) {
    const int y = cornerTop + line * pitch;
    if (y + pitch > upperEnd(kLeft)) break;
    if (topLeftShaped[line].layout && !add(left, y, topLeftShaped[line])) break;
  }

  // Slots 1 to 13 (indexes 0 to 12): the detail lines; slot 14: the zoom.
  std::array<std::wstring, 14> slotTexts;
  AnnotationDetailSet items;
  BuildAnnotationDetailItems(data, items);
  for (size_t i = 0; i < items.size(); ++i) slotTexts[i] = AnnotationDetailText(data, frameInImage, items[i], false);
  if (zoom > 0) {
    slotTexts[13] = FormatCW("Zoom: %d%%", TruncateToInt32(zoom * 100 + 0.5));
  } else if (zoom < -0.01) {
    for (size_t i = 3; i < 13; ++i) slotTexts[i].clear();
    slotTexts[13] = FormatCW("Zoom: %d%%", TruncateToInt32(0.5 - zoom * 100));
  }

  // The bottom corners stack upward from the box's bottom, the first slot lowest; the top
  // right corner goes downward from the top. A block ends with the last line that stays
  // within its corner clear of the other texts.
  auto stack = [&](std::initializer_list<int> numbers, bool upward, bool rightAligned, int share, int limit) {
    int y = upward ? bottom : cornerTop;
    for (int number : numbers) {
      const std::wstring& slot = slotTexts[number - 1];
      if (slot.empty()) continue;
      const ShapedText shaped = ShapeWithin(ToQString(slot), layout.font, share);
      const int lineTop = upward ? y - shaped.size.height() : y;
      if (upward ? lineTop < limit : lineTop + shaped.size.height() > limit) return;
      if (!add(rightAligned ? right - shaped.size.width() : left, lineTop, shaped)) return;
      y = upward ? lineTop : lineTop + shaped.size.height();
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
    text.shaped->draw(&painter, text.rect.topLeft() + QPointF(1, 1));
    painter.setPen(kTextColour);
    text.shaped->draw(&painter, text.rect.topLeft());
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

bool FitScaleRuler(double zoom, double spacingX, double spacingY, int width, int height, ScaleRulerFit& fit) {
  fit = ScaleRulerFit{};
  if (!(spacingX > 0 && spacingY > 0)) return false;
  const int64_t halfWidth = std::max(width, 0) / 2, halfHeight = std::max(height, 0) / 2;
  int centimetres = 10;
  auto length = [&](double spacing) { return TruncateToInt32(centimetres * 10 * zoom / spacing); };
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

bool PlaceScaleRuler(const QRect& destination, double zoom, const CDicomHeader& dataSet, uint32_t frameInImage,
                     uint32_t frameWidth, uint32_t frameHeight, int fittedSize, ScaleRulerPlace& place) {
  place = ScaleRulerPlace{};
  if (frameWidth == 0 || frameHeight == 0) return false;
  double spacingX = 0, spacingY = 0;
  if (!dataSet.GetPixelSpacing(frameInImage, spacingX, spacingY)) return false;
  if (!FitScaleRuler(zoom, spacingX, spacingY, destination.width(), destination.height(), place.fit)) return false;
  place.x = destination.x();
  place.y0 = destination.y() + (destination.height() - place.fit.lengthY) / 2.0;
  place.y1 = place.y0 + place.fit.lengthY;
  place.yb = destination.y() + destination.height() - 1;
  place.x0 = destination.x() + (destination.width() - place.fit.lengthX) / 2.0;
  place.x1 = place.x0 + place.fit.lengthX;
  const int labelSize = std::min(OverlayFontSize(fittedSize, zoom, 0), kRulerLabelMaximum);
  if (labelSize < 1) return true;
  place.labelFont = AnnotationFont(labelSize);
  const QSize length = ShapeText(ToQString(FormatCW("%dcm", place.fit.centimetres)), place.labelFont).size;
  place.labelWidth = length.width();
  place.labelHeight = length.height();
  return true;
}

std::vector<QRect> ScaleRulerLabelRects(const ScaleRulerPlace& place) {
  if (place.labelHeight == 0) return {};
  // Each label's two layers, the lower one a pixel right of and below the upper one.
  const QSize size(place.labelWidth + 1, place.labelHeight + 1);
  const auto at = [&](double x, double y) { return QRect(QPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))), size); };
  const double h = place.labelHeight;
  return {at(place.x1 + 3, place.yb - h + 2), at(place.x, place.y1 + 3), at(place.x, place.y1 + h - 1)};
}

void DrawCentimetreRuler(QPainter& painter, const QRect& destination, double zoom, const CDicomHeader& dataSet,
                         uint32_t frameInImage, uint32_t frameWidth, uint32_t frameHeight,
                         const std::vector<QRect>& overlayTexts) {
  ScaleRulerPlace place;
  if (!PlaceScaleRuler(destination, zoom, dataSet, frameInImage, frameWidth, frameHeight,
                       FitAnnotationFontSize(&dataSet, frameInImage), place))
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

  // The labels in the order of ScaleRulerLabelRects; one that would meet a text of the
  // overlay is left out, as the overlay's texts say more than the ruler's length.
  const std::vector<QRect> labelRects = ScaleRulerLabelRects(place);
  const double h = place.labelHeight;
  const struct {
    QString text;
    QPointF lower, upper;
  } labels[] = {{ToQString(FormatCW("%dcm", n)), QPointF(x1 + 4, yb - h + 3), QPointF(x1 + 3, yb - h + 2)},
                {ToQString(FormatCW("%d", n)), QPointF(x, y1 + 4), QPointF(x + 1, y1 + 3)},
                {QStringLiteral("cm"), QPointF(x, y1 + h), QPointF(x + 1, y1 + h - 1)}};
  for (size_t i = 0; i < labelRects.size(); ++i) {
    if (std::any_of(overlayTexts.begin(), overlayTexts.end(),
                    [&](const QRect& text) { return text.intersects(labelRects[i]); }))
      continue;
    const ShapedText shaped = ShapeText(labels[i].text, place.labelFont);
    painter.setPen(kRulerLowerColour);
    shaped.layout->draw(&painter, labels[i].lower);
    painter.setPen(kRulerUpperColour);
    shaped.layout->draw(&painter, labels[i].upper);
  }
  painter.restore();
}
