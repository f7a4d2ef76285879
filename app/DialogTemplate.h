#pragma once
// Dialog templates in dialog units, as the resource script of a Windows dialog holds them, and
// their placement in pixels. One horizontal dialog unit is a quarter of the dialog font's
// average character width, one vertical unit an eighth of its height.
#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

enum class ControlKind {
  DefaultPushButton,
  PushButton,
  CheckBox,
  Text,          // left-aligned static text
  CenteredText,  // centred static text
  Frame,         // an etched rectangle around other controls
  Edit,          // single-line edit with automatic horizontal scrolling
  ReadOnlyBox,   // multi-line read-only edit with a vertical scroll bar (MCEditDisabled)
  OwnerDrawButton,  // CButtonColor
  Icon,          // a static that shows a 32 x 32 icon; its template size is 0 x 0
  Link,          // a hyperlink, sized to its text when its target is set
  TabControl,    // the strip of tabs of a tab control
  DropDownList,  // a combo box without an edit field; its template height includes the list
  ListView,      // a list control in report view (CListColor)
  RichEdit,      // a multi-line, read-only box of formatted text
};

constexpr int kNoControlId = -1;  // statics nobody addresses

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, cx, cy;  // dialog units
  std::wstring text;
};

struct DialogTemplate {
  int id;
  std::wstring caption;
  int cx, cy;  // client size in dialog units
  std::wstring fontName;
  int pointSize;
  std::vector<ControlTemplate> controls;
};

struct DialogBaseUnits {
  int x = 0;  // average character width in pixels
  int y = 0;  // character height in pixels
  bool operator==(const DialogBaseUnits&) const = default;
};

// Windows rounding of a * b / c, halves away from zero.
int MulDiv(int a, int b, int c);

// The font a template names, carried over to the fonts this system has: "MS Shell Dlg",
// "MS Sans Serif" and "Arial" become Liberation Sans, with the pixel height Windows gives the
// point size on the screen's logical resolution.
QFont DialogFont(const std::wstring& fontName, int pointSize);
// Base units measured the Windows way: the average width of the 52 Latin letters, rounded,
// and the font's full height.
DialogBaseUnits MeasureDialogBaseUnits(const QFont& font);
// The base units every dialog is laid out with: the forced ones when set (tests use 6 x 13),
// else those measured from the font.
DialogBaseUnits DialogBaseUnitsFor(const QFont& font);
void ForceDialogBaseUnits(std::optional<DialogBaseUnits> units);

QRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units);
QSize DialogClientSize(const DialogTemplate& dialog, DialogBaseUnits units);

// Makes the template's controls as children of the dialog widget, each at its pixel place,
// with its text and with its id as object name; sets the dialog's font, title and fixed
// client size. A static, check box or button whose text does not fit its place in our font
// is widened within the room beside it. Returns the base units used.
DialogBaseUnits BuildDialogFromTemplate(QWidget* dialog, const DialogTemplate& dialogTemplate);

// The templates of the program's own dialogs.
const DialogTemplate& AboutDialogTemplate();    // 100
const DialogTemplate& MainDialogTemplate();     // 102
const DialogTemplate& WaitDialogTemplate();     // 151
const DialogTemplate& OptionsDialogTemplate();  // 244
const DialogTemplate& StructuredReportDialogTemplate();  // 147
const DialogTemplate& DicomHeaderDialogTemplate();       // 148
const DialogTemplate& SequenceDialogTemplate();          // 149

// A control of the dialog by its id, or null.
template <typename T = QWidget>
T* FindControl(const QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
}
