/*
 * Turns dialog templates written in dialog units into Qt widgets placed in absolute pixels.
 * DialogFont maps a template's font name and point size to a pixel-sized font. DialogBaseUnitsFor
 * yields the base units, which are either forced or measured once per font, and
 * DialogUnitsToPixels scales each rectangle with MulDiv. BuildDialogFromTemplate creates one
 * widget per template entry in template order, places it and then widens text controls whose text
 * overruns their place. Each template is a function-local static built on its first call.
 */
#include "app/DialogTemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextEdit>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/ButtonColor.h"
#include "app/EditDisabled.h"
#include "app/ListColor.h"

namespace {

// When set, these units replace the measured ones for every dialog; ForceDialogBaseUnits sets or
// clears them.
std::optional<DialogBaseUnits> g_ForcedBaseUnits;

int LogicalDpiY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A missing screen or a non-positive resolution falls back to 96 dots per inch.
  const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 0;
  return dpi > 0 ? dpi : 96;
}

// Creates the widget for one template entry, parented to the dialog so the dialog owns and deletes
// it. The result is null only for a kind the switch does not handle.
QWidget* MakeControl(QWidget* dialog, const ControlTemplate& control) {
  const QString text = QString::fromStdWString(control.text);
  switch (control.kind) {
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(text, dialog);
      button->setDefault(true);
      return button;
    }
    case ControlKind::PushButton: return new QPushButton(text, dialog);
    case ControlKind::CheckBox: return new QCheckBox(text, dialog);
    case ControlKind::Text: {
      auto* label = new QLabel(text, dialog);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ControlKind::CenteredText: {
      auto* label = new QLabel(text, dialog);
      label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      return label;
    }
    case ControlKind::Frame: {
      auto* frame = new QFrame(dialog);
      frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
      return frame;
    }
    case ControlKind::Edit: return new QLineEdit(text, dialog);
    case ControlKind::ReadOnlyBox: {
      auto* box = new MCEditDisabled(dialog);
      box->setPlainText(text);
      return box;
    }
    case ControlKind::OwnerDrawButton: {
      auto* button = new CButtonColor(dialog);
      button->setText(text);
      return button;
    }
    // Icon labels get no text here; during building their place is fixed at 32 x 32 pixels.
    case ControlKind::Icon: return new QLabel(dialog);
    case ControlKind::Link: {
      auto* link = new QLabel(text, dialog);
      link->setTextFormat(Qt::RichText);
      // Clicking a link opens its href through the desktop's URL handler, so a mailto: target
      // opens a mail program.
      link->setOpenExternalLinks(true);
      return link;
    }
    case ControlKind::TabControl: {
      auto* tabs = new QTabBar(dialog);
      // Only the tab strip is made; it draws no base line, and its tabs keep their natural widths
      // instead of stretching.
      tabs->setDrawBase(false);
      tabs->setExpanding(false);
      return tabs;
    }
    case ControlKind::DropDownList: return new QComboBox(dialog);
    case ControlKind::ListView: return new CListColor(dialog);
    case ControlKind::RichEdit: {
      auto* edit = new QTextEdit(dialog);
      edit->setReadOnly(true);
      return edit;
    }
  }
  return nullptr;
}

// Only these kinds take part in widening: each shows one caption that is measured against its
// place.
bool ShowsText(ControlKind kind) {
  return kind == ControlKind::Text || kind == ControlKind::CenteredText || kind == ControlKind::CheckBox ||
         kind == ControlKind::PushButton || kind == ControlKind::DefaultPushButton;
}

// The width of the place where the control draws its text.
int TextRoom(QWidget* widget) {
  // Check boxes and push buttons are measured by their style's contents area, which leaves out the
  // check indicator or the button bevel, so text is judged against the width it actually gets.
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  }
  return widget->contentsRect().width();
}

// Where a control may grow to, sideways: up to the dialog's margin or the nearest control on
// its line (frames, which hold others, do not count).
void RoomBeside(const std::vector<std::pair<const ControlTemplate*, QWidget*>>& made, QWidget* widget, int clientWidth,
                int margin, int& leftLimit, int& rightLimit) {
  const QRect place = widget->geometry();
  // The starting limits are the margin on each side. They never fall inside the control's present
  // edges, so a control already past the margin is not shrunk.
  leftLimit = std::min(margin, place.left());
  rightLimit = std::max(clientWidth - margin, place.right() + 1);
  for (const auto& [control, other] : made) {
    const QRect there = other->geometry();
    // Only controls that overlap this one vertically count as on its line; any lying wholly above
    // or below are ignored.
    if (other == widget || control->kind == ControlKind::Frame || there.bottom() < place.top() ||
        there.top() > place.bottom())
      continue;
    // The right edge may reach the pixel just before a neighbour on the right, while the left edge
    // stops one pixel clear of a neighbour on the left (its right edge + 2).
    if (there.left() >= place.right() + 1) rightLimit = std::min(rightLimit, there.left() - 1);
    if (there.right() < place.left()) leftLimit = std::max(leftLimit, there.right() + 2);
  }
}

// A text wider than its control in our font widens the control (the text is never made
// smaller): to the right, or evenly to both sides for centred text, within the room beside it.
void WidenToFitTexts(QWidget* dialog, const std::vector<std::pair<const ControlTemplate*, QWidget*>>& made,
                     DialogBaseUnits units) {
  // The side margin is 7 horizontal dialog units: with base units 6 x 13 that is MulDiv(7, 6, 4) =
  // 11 pixels, 10.5 rounded away from zero.
  const int margin = MulDiv(7, units.x, 4);
  for (const auto& [control, widget] : made) {
    if (!ShowsText(control->kind) || control->text.empty()) continue;
    // missing is how many pixels the text overruns the widget's text area, measured in the
    // widget's own font.
    const int missing = widget->fontMetrics().horizontalAdvance(QString::fromStdWString(control->text)) - TextRoom(widget);
    if (missing <= 0) continue;
    int leftLimit = 0, rightLimit = 0;
    RoomBeside(made, widget, dialog->width(), margin, leftLimit, rightLimit);
    QRect place = widget->geometry();
    if (control->kind == ControlKind::CenteredText) {
      // Centred text splits the shortfall. The left side takes half, bounded by its room, and the
      // right side takes the rest, bounded by its room. The left then absorbs what the right could
      // not. E.g. missing 10 with 20 pixels free on the left and 3 on the right: left = 5, right =
      // 3, left shift = min(7, 20) = 7, so the full 10 is gained.
      const int left = std::min(missing / 2, place.left() - leftLimit);
      const int right = std::min(missing - left, rightLimit - place.right());
      place.adjust(-std::min(missing - right, place.left() - leftLimit), 0, right, 0);
    } else {
      // Left-aligned kinds grow only to the right and stop at rightLimit, so text can still be cut
      // when the room is too small.
      place.setRight(std::min(place.right() + missing, rightLimit));
    }
    widget->setGeometry(place);
  }
}

}  // namespace

// Rounds the exact quotient half away from zero, using 64-bit intermediates so a * b cannot
// overflow int. E.g. MulDiv(7, 6, 4) = 11 and MulDiv(-7, 6, 4) = -11; a zero divisor gives -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

QFont DialogFont(const std::wstring& fontName, int pointSize) {
  const bool windowsSans = fontName == L"MS Shell Dlg" || fontName == L"MS Shell Dlg 2" ||
                           fontName == L"MS Sans Serif" || fontName == L"Arial";
  QFont font(windowsSans ? QStringLiteral("Liberation Sans") : QString::fromStdWString(fontName));
  font.setStyleHint(QFont::SansSerif);
  // The pixel size is points times logical DPI over 72: 8 points at 96 dpi give MulDiv(8, 96, 72)
  // = 11 pixels, from 10.67 rounded.
  font.setPixelSize(MulDiv(pointSize, LogicalDpiY(), 72));
  return font;
}

DialogBaseUnits MeasureDialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int alphabetWidth =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The alphabet's width over 26 is twice the average letter width, and adding 1 before halving
  // rounds it. E.g. a 338-pixel alphabet gives 13, then (13 + 1) / 2 = 7, which is an average of
  // 6.5 rounded up.
  return {(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

DialogBaseUnits DialogBaseUnitsFor(const QFont& font) {
  if (g_ForcedBaseUnits) return *g_ForcedBaseUnits;
  // Measuring lays text out; a font's units never change, so each is measured once.
  static std::map<QString, DialogBaseUnits> measured;
  // The cache is keyed by QFont::key(), so fonts with the same description share one entry.
  // try_emplace leaves an existing entry untouched and reports whether it added one.
  const auto [at, added] = measured.try_emplace(font.key());
  if (added) at->second = MeasureDialogBaseUnits(font);
  return at->second;
}

void ForceDialogBaseUnits(std::optional<DialogBaseUnits> units) { g_ForcedBaseUnits = units; }

QRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units) {
  // x and width scale by units.x / 4, y and height by units.y / 8. With 6 x 13 units, the About
  // dialog's 267 x 173 units become 401 x 281 pixels.
  return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4), MulDiv(cy, units.y, 8));
}

QSize DialogClientSize(const DialogTemplate& dialog, DialogBaseUnits units) {
  return DialogUnitsToPixels(0, 0, dialog.cx, dialog.cy, units).size();
}

DialogBaseUnits BuildDialogFromTemplate(QWidget* dialog, const DialogTemplate& dialogTemplate) {
  const QFont font = DialogFont(dialogTemplate.fontName, dialogTemplate.pointSize);
  const DialogBaseUnits units = DialogBaseUnitsFor(font);
  dialog->setFont(font);
  dialog->setWindowTitle(QString::fromStdWString(dialogTemplate.caption));
  dialog->setFixedSize(DialogClientSize(dialogTemplate, units));
  std::vector<std::pair<const ControlTemplate*, QWidget*>> made;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = MakeControl(dialog, control);
    // Controls without an id get no object name, so no id lookup can match them.
    if (control.id != kNoControlId) widget->setObjectName(QString::number(control.id));
    QRect place = DialogUnitsToPixels(control.x, control.y, control.cx, control.cy, units);
    // An icon's template size is 0 x 0, so its place takes the fixed 32 x 32 pixels.
    if (control.kind == ControlKind::Icon) place.setSize(QSize(32, 32));
    // The closed box is as high as its font wants; the template's height is the open list's.
    if (control.kind == ControlKind::DropDownList) place.setHeight(widget->sizeHint().height());
    widget->setGeometry(place);
    made.emplace_back(&control, widget);
  }
  // Widening needs every control placed first, since the room beside each depends on its
  // neighbours. Controls widened earlier in the list narrow the room left for later ones.
  WidenToFitTexts(dialog, made, units);
  return units;
}

const DialogTemplate& AboutDialogTemplate() {
  // Fields are id, caption, client width and height in dialog units, font name and point size,
  // then each control as id, kind, x, y, cx, cy, text. The icon's id 128 equals kIconApp, which
  // the About dialog uses to find it.
  static const DialogTemplate dialog{
      100, L"About Tessavo", 267, 173, L"MS Shell Dlg", 8,
      {
          {1, ControlKind::DefaultPushButton, 205, 151, 54, 14, L"OK"},
          {128, ControlKind::Icon, 7, 7, 0, 0, L""},
          {kNoControlId, ControlKind::Text, 38, 7, 114, 8, L"Tessavo"},
          {kNoControlId, ControlKind::Text, 38, 18, 50, 8, L"Version 1.0.6"},
          {1077, ControlKind::Text, 90, 18, 108, 8, L""},
          {kNoControlId, ControlKind::Text, 38, 29, 222, 8, L"Copyright \u00A9 2026 The Tessavo developers"},
          {1901, ControlKind::ReadOnlyBox, 39, 64, 221, 44, L""},
          {300, ControlKind::Link, 37, 118, 112, 13, L""},
          {301, ControlKind::Link, 37, 131, 112, 12, L""},
      }};
  return dialog;
}

const DialogTemplate& MainDialogTemplate() {
  // Owner-drawn controls 1677 and 1676 occupy the same rectangle.
  static const DialogTemplate dialog{
      102, L"Tessavo", 435, 332, L"MS Shell Dlg", 8,
      {
          {1000, ControlKind::Frame, 7, 7, 421, 42, L""},
          {1638, ControlKind::PushButton, 17, 11, 27, 24, L""},
          {1076, ControlKind::CenteredText, 10, 36, 41, 8, L"View Header"},
          {1683, ControlKind::PushButton, 55, 11, 28, 24, L""},
          {1007, ControlKind::CenteredText, 53, 36, 31, 8, L"Options"},
          {1628, ControlKind::PushButton, 93, 11, 28, 24, L""},
          {1019, ControlKind::CenteredText, 91, 36, 31, 8, L"Guide"},
          {1629, ControlKind::PushButton, 131, 11, 28, 24, L""},
          {1008, ControlKind::CenteredText, 129, 36, 31, 8, L"About"},
          {1630, ControlKind::PushButton, 170, 11, 27, 24, L""},
          {1005, ControlKind::CenteredText, 167, 36, 31, 8, L"Exit"},
          {1677, ControlKind::OwnerDrawButton, 7, 55, 117, 13, L""},
          {1676, ControlKind::OwnerDrawButton, 7, 55, 117, 13, L""},
          {1002, ControlKind::Frame, 7, 74, 116, 230, L""},
          {1003, ControlKind::Frame, 129, 55, 299, 249, L""},
          {1623, ControlKind::OwnerDrawButton, 7, 310, 421, 15, L""},
      }};
  return dialog;
}

const DialogTemplate& WaitDialogTemplate() {
  static const DialogTemplate dialog{151, L"Please Wait...", 183, 46, L"MS Shell Dlg", 8,
                                     {
                                         {kNoControlId, ControlKind::Frame, 7, 7, 169, 32, L""},
                                         {1004, ControlKind::CenteredText, 17, 19, 148, 8, L""},
                                     }};
  return dialog;
}

const DialogTemplate& OptionsDialogTemplate() {
  // Button 1 is the default button, which the options dialog connects to its OK handler.
  static const DialogTemplate dialog{
      244, L"Options", 309, 103, L"MS Shell Dlg", 8,
      {
          {1, ControlKind::DefaultPushButton, 252, 82, 50, 14, L"OK"},
          {1078, ControlKind::CheckBox, 7, 7, 93, 10, L"Close after downloading"},
          {1079, ControlKind::CheckBox, 7, 20, 196, 10, L"Open the downloaded zip with the selected application"},
          {kNoControlId, ControlKind::Text, 7, 40, 96, 8, L"Application for zip file opening"},
          {1080, ControlKind::Edit, 7, 50, 242, 14, L""},
          {1081, ControlKind::PushButton, 252, 50, 50, 14, L"Select..."},
          {1082, ControlKind::PushButton, 7, 67, 50, 14, L"Clear"},
      }};
  return dialog;
}

// In these three the frames come first, so that they lie below the controls they surround
// and never take their clicks.
const DialogTemplate& StructuredReportDialogTemplate() {
  static const DialogTemplate dialog{
      147, L"Structured Report", 527, 383, L"MS Shell Dlg", 8,
      {
          {1900, ControlKind::RichEdit, 7, 7, 513, 347, L""},
          {1678, ControlKind::PushButton, 266, 362, 99, 14, L"Copy to clipboard"},
          {1679, ControlKind::PushButton, 368, 362, 99, 14, L"View File Contents..."},
          {2, ControlKind::PushButton, 470, 362, 50, 14, L"Close"},
      }};
  return dialog;
}

const DialogTemplate& DicomHeaderDialogTemplate() {
  // The two frames one dialog unit wide divide the 20-unit-high bottom frame into sections for the
  // two check boxes and the file-size text.
  static const DialogTemplate dialog{
      148, L"DICOM Tags", 533, 336, L"MS Shell Dlg", 8,
      {
          {kNoControlId, ControlKind::Frame, 7, 287, 519, 20, L""},
          {kNoControlId, ControlKind::Frame, 125, 287, 1, 20, L""},
          {kNoControlId, ControlKind::Frame, 243, 287, 1, 20, L""},
          {700, ControlKind::TabControl, 7, 7, 519, 19, L""},
          {800, ControlKind::ListView, 7, 23, 519, 260, L""},
          {900, ControlKind::CheckBox, 13, 293, 108, 10, L"Hide zero length fields"},
          {901, ControlKind::CheckBox, 131, 293, 107, 10, L"Hide private fields"},
          {2, ControlKind::PushButton, 357, 315, 54, 14, L"Close"},
          {1639, ControlKind::PushButton, 413, 315, 113, 14, L"Export to text file..."},
          {1001, ControlKind::Text, 251, 292, 120, 8, L"File Size :"},
      }};
  return dialog;
}

const DialogTemplate& SequenceDialogTemplate() {
  // The drop-down's 102-unit height is its open list; building gives the closed box the height of
  // its own size hint.
  static const DialogTemplate dialog{
      149, L"SQ Tag List", 341, 285, L"MS Shell Dlg", 8,
      {
          {kNoControlId, ControlKind::Frame, 7, 7, 327, 24, L""},
          {kNoControlId, ControlKind::Frame, 7, 236, 327, 20, L""},
          {kNoControlId, ControlKind::Frame, 106, 236, 1, 20, L""},
          {kNoControlId, ControlKind::Text, 14, 16, 33, 8, L"Block:"},
          {1801, ControlKind::DropDownList, 51, 13, 37, 102, L""},
          {800, ControlKind::ListView, 7, 40, 326, 194, L""},
          {900, ControlKind::CheckBox, 13, 241, 85, 10, L"Hide zero length fields"},
          {901, ControlKind::CheckBox, 112, 241, 82, 10, L"Hide private fields"},
          {1, ControlKind::PushButton, 280, 264, 54, 14, L"Close"},
      }};
  return dialog;
}
