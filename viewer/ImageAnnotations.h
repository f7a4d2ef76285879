#pragma once
// The annotation overlay of a frame: the patient and series lines, the frame and window line,
// 13 configurable acquisition lines from the settings group "<Modality>Details", the zoom,
// the patient-orientation letters on the four edges and the centimetre ruler along the left
// and bottom edges. Everything is built anew from the data set on every call, so a changed
// setting shows at the next paint. Numbers are written in the "C" locale.
#include <QFont>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDicomFile;
class CDicomHeader;
class MCImage;
class QPainter;
class QTextLayout;

// One configurable acquisition line: a prefix, the tag whose value it shows and a suffix.
struct AnnotationDetailItem {
  // Shows something: a tag (group and element both non-zero) or a non-empty suffix.
  bool IsInUse() const { return (m_Group != 0 && m_Element != 0) || !m_Suffix.empty(); }
  // Group and element 0 with a suffix: the suffix is shown as it stands.
  bool IsLiteral() const { return m_Group == 0 && m_Element == 0 && !m_Suffix.empty(); }

  std::wstring m_Prefix;
  uint16_t m_Group = 0;
  uint16_t m_Element = 0;
  std::wstring m_Suffix;
};

// Items 1 to 13 at indexes 0 to 12; an item's number fixes its corner.
using AnnotationDetailSet = std::array<AnnotationDetailItem, 13>;

// The settings group of the data set's first top-level Modality: its display text followed by
// "Details" ("CTDetails"). Empty without a Modality, and when its text is not a code string
// (A-Z, 0-9, space and "_", at most 16 characters), so that no value from a file names a
// group of its choosing.
std::wstring AnnotationDetailsSection(const CDicomHeader& dataSet);

// The items of the modality's settings group: values "1" to "13", each
// "prefix|group|element|suffix" with group and element in decimal (the suffix is everything
// after the third "|"). A value without non-empty group and element texts is passed over; a
// group or element text that is not a 16-bit decimal number counts as 0. Every other item is
// empty.
void ReadAnnotationDetailItems(const CDicomHeader& dataSet, AnnotationDetailSet& items);
// The items of the settings group when any of them is in use, else the built-in lines:
// institution, referring physician and manufacturer, and for "CTDetails" or "MRDetails" the
// acquisition values of that modality.
void BuildAnnotationDetailItems(const CDicomHeader& dataSet, AnnotationDetailSet& items);

// The text of one item (empty: nothing shown) from the data set's top-level elements. For the
// font fit every value is its display text, and a DS, FD, FL or OF value its first number.
// Here and in the two lines below, a text of the data set is shown as ShownText makes it: at
// most kLongestShownValue characters long, on one line and isolated as its own direction
// unit; of a longer value no more is read than that takes.
std::wstring AnnotationDetailText(const CDicomHeader& dataSet, uint32_t frameInImage, const AnnotationDetailItem& item,
                                  bool forFontFit);
// "Name, sex, birth date" and "description, series date (else study date)", each part only
// when present; "^" in the patient line becomes a blank unless `keepCarets`.
std::wstring AnnotationPatientLine(const CDicomHeader& dataSet, bool keepCarets);
std::wstring AnnotationDescriptionLine(const CDicomHeader& dataSet);

// Appends the lines the font fit measures: a probe of 34 characters, the patient line (its
// "^" kept), the description line and the texts of the detail items.
void CollectAnnotationTexts(const CDicomHeader& dataSet, uint32_t frameInImage, std::vector<std::wstring>& texts);

// The overlay's font: Liberation Sans, weight 600, at the pixel size (QFont::setPixelSize: the
// em height in the view's device-independent pixels, so that it looks the same at every screen
// scale; a capital letter stands about 0.7 of it high).
QFont AnnotationFont(int pixelSize);
// The size of the text laid out on one line (the box does not break it): its width without
// trailing blanks by the line's height, each rounded up to a whole pixel; 1 x 1 when the box
// cannot hold a layout.
QSize MeasureAnnotationText(const QSizeF& box, const QString& text, const QFont& font);
// The base font size: the first of 4 to 17 at which the longest collected line (by the
// characters it shows) is at least a third (33%) of the frame's width, else 18, but never
// below the size the probe gets that way: a long value is cut rather than letting it shrink
// every text. 12 for a data set without rows or columns, 0 without a data set. The overlay
// shows it scaled by the fit zoom and held within 9 to 14 pixels, and adds Font Increment to
// that.
int FitAnnotationFontSize(const CDicomHeader* dataSet, uint32_t frameInImage);

// One line of the overlay as shown (cut where it is), the box it stands in (its glyphs and
// their shadow within it, a row above the glyphs free), where its line is drawn and the line
// as drawn; its shadow goes one pixel right and down.
struct AnnotationText {
  QString text;
  QRect rect;
  QPointF origin;
  std::shared_ptr<const QTextLayout> shaped;
};

// The overlay's lines in drawing order and their font; empty for "US" and "OT" data sets, a
// data set without rows or columns, and a font size below 1. `frameIndex` counts over the
// series from 0, `frameInImage` within the data set; `textBox` is where the texts go. The size
// is the fitted one at the fit zoom held within 9 to 14 pixels, plus `fontIncrement`. No two
// texts overlap and no glyph of a line touches the next: lines are stacked by their line
// spacing, or further apart where their glyphs reach beyond it. A corner's lines keep to half
// the box's width (less a gap of 4 pixels; beside the bottom letter, to what it leaves), the
// letters at the top and bottom to a third of it and those at the sides to a quarter: names
// and descriptions are cut with "..."; a text that carries a measured value (the frame line,
// a number, date, time or code of a detail line, the zoom) is never cut: it goes on to a
// further line after a ", " between its parts (after its prefix for a detail line) and is
// left out when a part is still too wide. A corner's block ends where the other corner of its
// side, or the letter between them (else the middle of the box), begins, leaving out its last
// texts whole; and a text that would still meet one placed before it, or leave the box, is
// left out. A negative `zoom` (below -0.01) shows only the first three detail lines and the
// zoom.
struct AnnotationLayout {
  QFont font;
  std::vector<AnnotationText> texts;
};
AnnotationLayout LayoutImageAnnotations(uint64_t frameIndex, uint32_t frameInImage, const CDicomHeader* dataSet,
                                        int32_t windowCenter, int32_t windowWidth, const QRect& textBox, double zoom,
                                        double fitZoom, int fontIncrement);
// Draws that layout: each text in its shadow colour, then in orange over it. Returns where
// the texts were drawn, shadows included, for the ruler to keep its labels clear of them.
std::vector<QRect> DrawImageAnnotations(QPainter& painter, uint64_t frameIndex, uint32_t frameInImage,
                                        const CDicomHeader* dataSet, int32_t windowCenter, int32_t windowWidth,
                                        const QRect& textBox, double zoom, double fitZoom, int fontIncrement);

// The window the frame line shows for a frame, in modality values: the one it is shown through
// (WindowInUse: the stated window as sent, else the range window of the frame's modality
// values), truncated toward zero; without a decoded frame, the one a frame of the data set is
// shown through (DefaultWindowInUse: the stated window too).
void AnnotationWindow(const CDicomFile& image, const MCImage* frame, int32_t& windowCenter, int32_t& windowWidth);

// The ruler's length: the most centimetres, 10 down to 2, whose lengths in view pixels at the
// zoom fit within half the destination's width and height; false when even 2 do not.
struct ScaleRulerFit {
  int centimetres = 0;
  int lengthX = 0;
  int lengthY = 0;
};
bool FitScaleRuler(double zoom, double spacingX, double spacingY, int width, int height, ScaleRulerFit& fit);
// Where the ruler of a frame of frameWidth x frameHeight pixels drawn at `destination` with
// `zoom` goes, clear of the overlay's texts (`overlayTexts`: no line, tick or label comes
// within 2 pixels of one): its length, the vertical ruler at x from y0 to y1 along the left
// edge, the horizontal one at yb from x0 to x1 along the bottom edge, its labels' font (of
// the fitted overlay size at the zoom, 9 or 10 pixels), the height of "<n>cm" in it and the
// step from "<n>" down to "cm" below the vertical ruler. The rulers are as long as half the
// destination allows and stand centred on their edges; where that meets a text, each stands
// as near to the middle as leaves the texts clear, else both are shortened until they do.
// False without the frame's pixel spacing, a size, or room for 2 cm.
struct ScaleRulerPlace {
  ScaleRulerFit fit;
  double x = 0, y0 = 0, y1 = 0, yb = 0, x0 = 0, x1 = 0;
  QFont labelFont;
  int labelHeight = 0;
  int labelPitch = 0;
};
bool PlaceScaleRuler(const QRect& destination, double zoom, const CDicomHeader& dataSet, uint32_t frameInImage,
                     uint32_t frameWidth, uint32_t frameHeight, int fittedSize, const std::vector<QRect>& overlayTexts,
                     ScaleRulerPlace& place);
// The rectangles its three labels cover, both layers: "<n>cm" after the horizontal ruler,
// "<n>" and "cm" below the vertical one; none without labels.
std::vector<QRect> ScaleRulerLabelRects(const ScaleRulerPlace& place);
// The centimetre ruler of a frame of frameWidth x frameHeight pixels drawn at `destination`
// with `zoom` where PlaceScaleRuler puts it: along the left and bottom edges, a tick per
// centimetre, labelled "<n>cm". Nothing without the frame's pixel spacing or a size, or where
// no ruler of 2 cm or more keeps clear of the overlay's texts.
void DrawCentimetreRuler(QPainter& painter, const QRect& destination, double zoom, const CDicomHeader& dataSet,
                         uint32_t frameInImage, uint32_t frameWidth, uint32_t frameHeight,
                         const std::vector<QRect>& overlayTexts = {});
