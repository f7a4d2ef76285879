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
#include "imaging/FrameAccess.h"
#include "imaging/GreyPipeline.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

const QColor kTextColour = QColor::fromRgbF(1.0f, 0.6f, 0.2f);
const QColor kShadowColour = QColor::fromRgbF(0.25f, 0.15f, 0.05f);
const QColor kRulerUpperColour = QColor::fromRgbF(1.0f, 0.25f, 0.25f);
const QColor kRulerLowerColour = QColor::fromRgbF(0.5f, 0.125f, 0.125f);

// Wider lines than this give the font fit nothing new: the probe has 34 characters.
const wchar_t kFontProbe[] = L"Anonymous^Anonymous, M, 01/01/2000";

constexpr double kRulerStroke = 1.5;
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

std::wstring ValueText(const CDicomHeader& dataSet, uint16_t group, uint16_t element) {
  const CDicomTag* tag = dataSet.FindTag(group, element);
  return tag ? tag->GetValueText(dataSet.GetSpecificCharacterSet(), kShownValueStart) : std::wstring();
}

// Manufacturer and model when they are short enough together, else the model; either alone.
std::wstring ManufacturerText(const CDicomHeader& dataSet) {
  const std::wstring manufacturer = ValueText(dataSet, 0x0008, 0x0070);
  const std::wstring model = ValueText(dataSet, 0x0008, 0x1090);
  if (manufacturer.empty()) return ShownValueText(model);
  if (model.empty()) return ShownValueText(manufacturer);
  if (Utf16Length(manufacturer) + Utf16Length(model) > 30) return ShownValueText(model);
  return ShownValueText(manufacturer) + L" " + ShownValueText(model);
}

// The displayed field of view: Reconstruction Diameter, else the frame's width in mm.
std::wstring FieldOfViewText(const CDicomHeader& dataSet, uint32_t frameInImage, const AnnotationDetailItem& item) {
  std::wstring value;
  if (dataSet.FindTag(0x0018, 0x1100)) {
    value = ValueText(dataSet, 0x0018, 0x1100);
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

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// A text shaped once and broken into lines at word boundaries within the width, each line on
// a whole pixel and one leading below the one before; its size is that of its widest line
// (trailing blanks not counted) by the lines' height. Drawing it needs no further layout.
struct ShapedText {
  std::shared_ptr<const QTextLayout> layout;
  QSize size;  // rounded up to whole pixels
};

ShapedText ShapeText(const QString& text, const QFont& font, qreal width) {
  const QFontMetricsF metrics(font);
  auto layout = std::make_shared<QTextLayout>(text, font);
  if (text.isEmpty()) return ShapedText{std::move(layout), QSize(0, static_cast<int>(std::ceil(metrics.height())))};
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WordWrap);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  qreal height = -metrics.leading(), widest = 0;
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(width);
    height = std::ceil(height + metrics.leading());
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout->endLayout();
  return ShapedText{std::move(layout), QSize(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height)))};
}

}  // namespace

std::wstring AnnotationDetailsSection(const CDicomHeader& dataSet) {
  const std::wstring modality = ValueText(dataSet, 0x0008, 0x0060);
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
  std::wstring value;
  if (forFontFit) {
    value = element->GetValueText(dataSet.GetSpecificCharacterSet(), kShownValueStart);
    if (value.empty()) return {};
    if (IsDecimalStringVR(vr) || IsFloat64VR(vr) || IsFloat32VR(vr))
      value = WholeOrTwoDecimals(ParseDoublePrefix(value));
  } else {
    value = IsNumericVR(vr) ? element->GetFormattedValueText(kShownValueStart)
                            : element->GetValueText(dataSet.GetSpecificCharacterSet(), kShownValueStart);
    if (value.empty()) return {};
  }
  if (IsDateVR(vr)) value = FormatDicomDate(value);
  else if (IsTimeVR(vr)) value = FormatDicomTime(value);
  else if (IsPersonNameVR(vr)) value = WithBlanksForCarets(std::move(value));
  return item.m_Prefix + ShownValueText(TrimWhite(value)) + item.m_Suffix;
}

std::wstring AnnotationPatientLine(const CDicomHeader& dataSet, bool keepCarets) {
  std::wstring line = ShownValueText(dataSet.GetPatientName(kShownValueStart));
  AppendPart(line, ShownValueText(dataSet.GetPatientSex()));
  const std::wstring birthDate = dataSet.GetPatientBirthDate(kShownValueStart);
  if (!birthDate.empty()) AppendPart(line, ShownValueText(FormatDicomDate(birthDate)));
  if (!keepCarets) line = WithBlanksForCarets(std::move(line));
  return line;
}

std::wstring AnnotationDescriptionLine(const CDicomHeader& dataSet) {
  std::wstring line = ShownValueText(dataSet.GetSeriesDescription(kShownValueStart));
  std::wstring date = dataSet.GetSeriesDate(kShownValueStart);
  if (date.empty()) date = dataSet.GetStudyDate(kShownValueStart);
  if (!date.empty()) AppendPart(line, ShownValueText(FormatDicomDate(date)));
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
  return ShapeText(text, font, box.width()).size;
}

int FitAnnotationFontSize(const CDicomHeader* dataSet, uint32_t frameInImage) {
  if (!dataSet) return 0;
  if (dataSet->m_Rows == 0 || dataSet->m_Columns == 0) return 12;
  std::vector<std::wstring> texts;
  CollectAnnotationTexts(*dataSet, frameInImage, texts);
  // The longest line by characters; the earlier one of equal lengths.
  const std::wstring* longest = &texts.front();
  size_t longestLength = Utf16Length(*longest);
  for (const std::wstring& text : texts) {
    const size_t length = Utf16Length(text);
    if (length > longestLength) longest = &text, longestLength = length;
  }
  const QString line = ToQString(*longest);
  const QSizeF box(dataSet->m_Columns - 1.0, dataSet->m_Rows - 1.0);
  const uint64_t wanted = uint64_t{dataSet->m_Columns} * 33 / 100;
  for (int size = 4; size <= 17; ++size)
    if (static_cast<uint64_t>(MeasureAnnotationText(box, line, AnnotationFont(size)).width()) >= wanted) return size;
  return 18;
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

  // The texts wrap within the box they are drawn in: the font is scaled to the view, so the
  // frame's own size in frame pixels would break the lines of an enlarged frame into pieces
  // that overlap each other.
  const int left = textBox.x(), top = textBox.y(), width = textBox.width(), height = textBox.height();
  const int bottom = top + height;
  auto shape = [&](const QString& text) { return ShapeText(text, layout.font, std::max(width, 0)); };
  auto add = [&](const QString& text, int x, int y, const ShapedText& shaped) {
    layout.texts.push_back(AnnotationText{text, QRect(QPoint(x, y), shaped.size), shaped.layout});
  };

  // The orientation letters in the middle of each edge.
  int cornerTop = top;
  std::wstring labels[4];  // left, right, top, bottom
  if (data.GetOrientationLabels(frameInImage, labels)) {
    const int letterHeight = shape(QStringLiteral("W")).size.height();
    for (int edge = 0; edge < 4; ++edge) {
      if (labels[edge].empty()) continue;
      const QString label = ToQString(labels[edge]);
      const ShapedText shaped = shape(label);
      const QSize s = shaped.size;
      const int centreX = left + (width - s.width()) / 2, centreY = top + (height - s.height()) / 2;
      if (edge == 0) add(label, left + 8, centreY, shaped);
      else if (edge == 1) add(label, left + width - s.width(), centreY, shaped);
      else if (edge == 2) add(label, centreX, top, shaped);
      else add(label, centreX, bottom - 8 - s.height(), shaped);
    }
    if (!labels[2].empty()) cornerTop = top + letterHeight;
  }

  // Top left: three lines at fixed places, each only when it has text.
  const std::wstring topLeft[3] = {
      AnnotationPatientLine(data, false), AnnotationDescriptionLine(data),
      FormatCW("Fr: %llu, WL: %d, WW: %d", static_cast<unsigned long long>(frameIndex), windowCenter, windowWidth)};
  for (int line = 0; line < 3; ++line) {
    if (TrimWhite(topLeft[line]).empty()) continue;
    const QString text = ToQString(topLeft[line]);
    const ShapedText shaped = shape(text);
    add(text, left, cornerTop + line * shaped.size.height(), shaped);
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
  // right corner goes downward from the top.
  auto stack = [&](std::initializer_list<int> numbers, int y, bool upward, bool rightAligned) {
    for (int number : numbers) {
      const std::wstring& slot = slotTexts[number - 1];
      if (slot.empty()) continue;
      const QString text = ToQString(slot);
      const ShapedText shaped = shape(text);
      if (upward) y -= shaped.size.height();
      add(text, rightAligned ? left + width - shaped.size.width() : left, y, shaped);
      if (!upward) y += shaped.size.height();
    }
  };
  stack({8, 7, 6, 5, 4}, bottom, true, false);
  stack({14, 13, 12, 11, 10, 9}, bottom, true, true);
  stack({1, 2, 3}, cornerTop, false, true);
  return layout;
}

void DrawImageAnnotations(QPainter& painter, uint64_t frameIndex, uint32_t frameInImage, const CDicomHeader* dataSet,
                          int32_t windowCenter, int32_t windowWidth, const QRect& textBox, double zoom, double fitZoom,
                          int fontIncrement) {
  const AnnotationLayout layout = LayoutImageAnnotations(frameIndex, frameInImage, dataSet, windowCenter, windowWidth,
                                                         textBox, zoom, fitZoom, fontIncrement);
  if (layout.texts.empty()) return;
  painter.save();
  for (const AnnotationText& text : layout.texts) {
    painter.setPen(kShadowColour);
    text.shaped->draw(&painter, text.rect.topLeft() + QPointF(1, 1));
    painter.setPen(kTextColour);
    text.shaped->draw(&painter, text.rect.topLeft());
  }
  painter.restore();
}

void AnnotationWindow(const CDicomFile& image, const MCImage* frame, int32_t& windowCenter, int32_t& windowWidth) {
  if (frame && frame->GetBuffer()) {
    const VoiWindow window = WindowInUse(&image, *frame->GetBuffer());
    windowCenter = TruncateToInt32(window.centre);
    windowWidth = TruncateToInt32(window.width);
    return;
  }
  // Without a decoded frame: the default window the data set keeps, its centre a modality value.
  windowCenter = TruncateToInt32(ModalityStepOf(&image)(image.m_WindowCenter));
  windowWidth = Saturate32(image.m_WindowWidth);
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

void DrawCentimetreRuler(QPainter& painter, const QRect& destination, double zoom, const CDicomHeader& dataSet,
                         uint32_t frameInImage, uint32_t frameWidth, uint32_t frameHeight) {
  if (frameWidth == 0 || frameHeight == 0) return;
  double spacingX = 0, spacingY = 0;
  if (!dataSet.GetPixelSpacing(frameInImage, spacingX, spacingY)) return;
  ScaleRulerFit fit;
  if (!FitScaleRuler(zoom, spacingX, spacingY, destination.width(), destination.height(), fit)) return;

  const int n = fit.centimetres;
  const double x = destination.x(), y = destination.y();
  const double y0 = y + (destination.height() - fit.lengthY) / 2.0, y1 = y0 + fit.lengthY;
  const double yb = y + destination.height() - 1;
  const double x0 = x + (destination.width() - fit.lengthX) / 2.0, x1 = x0 + fit.lengthX;
  // The lower layer lies one pixel right of and below the upper one.
  std::vector<QLineF> lower{QLineF(x, y0, x, y1), QLineF(x0, yb, x1 + 1, yb)};
  std::vector<QLineF> upper{QLineF(x + 1, y0, x + 1, y1), QLineF(x0, yb - 1, x1, yb - 1)};
  for (int i = 0; i <= n; ++i) {
    const double yi = y0 + static_cast<double>(i) * fit.lengthY / n;
    const double xi = x0 + static_cast<double>(i) * fit.lengthX / n;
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

  const int labelSize =
      std::min(OverlayFontSize(FitAnnotationFontSize(&dataSet, frameInImage), zoom, 0), kRulerLabelMaximum);
  if (labelSize >= 1) {
    const QFont font = AnnotationFont(labelSize);
    const QString length = ToQString(FormatCW("%dcm", n));
    const QString number = ToQString(FormatCW("%d", n));
    const QString unit = QStringLiteral("cm");
    const ShapedText lengthText = ShapeText(length, font, frameWidth - 1.0);
    const double w = lengthText.size.width(), h = lengthText.size.height();
    const ShapedText numberText = ShapeText(number, font, w), unitText = ShapeText(unit, font, w);
    painter.setPen(kRulerLowerColour);
    lengthText.layout->draw(&painter, QPointF(x1 + 4, yb - h + 3));
    numberText.layout->draw(&painter, QPointF(x, y1 + 4));
    unitText.layout->draw(&painter, QPointF(x, y1 + h));
    painter.setPen(kRulerUpperColour);
    lengthText.layout->draw(&painter, QPointF(x1 + 3, yb - h + 2));
    numberText.layout->draw(&painter, QPointF(x + 1, y1 + 3));
    unitText.layout->draw(&painter, QPointF(x + 1, y1 + h - 1));
  }
  painter.restore();
}
