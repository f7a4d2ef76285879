// Every text of every dialog fits its control in the program's own font: Liberation Sans is
// wider than the font the templates were drawn for.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "QtTestEnvironment.h"
#include "app/AboutDlg.h"
#include "app/DlgOptions.h"
#include "app/DlgWait.h"
#include "app/TessavoDlg.h"

namespace {

// Where Qt draws the control's text.
QRect TextPlace(QWidget* control) {
  QStyleOptionButton option;
  if (auto* box = qobject_cast<QCheckBox*>(control)) {
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  }
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    option.initFrom(button);
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  }
  return control->contentsRect();
}

QString TextOf(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->textFormat() == Qt::RichText ? QString() : label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return QString();
}

void ExpectTextsFit(QDialog& dialog, const char* name) {
  dialog.show();
  const QRect client = dialog.rect();
  const QList<QWidget*> children = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* control : children) {
    const QString text = TextOf(control);
    if (text.isEmpty() || !control->isVisibleTo(&dialog)) continue;
    const int needed = control->fontMetrics().horizontalAdvance(text);
    EXPECT_LE(needed, TextPlace(control).width()) << name << ": \"" << text.toStdString() << "\"";
    EXPECT_TRUE(client.contains(control->geometry())) << name << ": \"" << text.toStdString() << "\" leaves the dialog";
    // Widened controls do not run into their neighbours.
    for (QWidget* other : children) {
      if (other == control || TextOf(other).isEmpty() || !other->isVisibleTo(&dialog)) continue;
      EXPECT_FALSE(control->geometry().intersects(other->geometry()))
          << name << ": \"" << text.toStdString() << "\" and \"" << TextOf(other).toStdString() << "\"";
    }
  }
  dialog.hide();
}

class DialogTextFitTest : public WindowTest {};

TEST_F(DialogTextFitTest, EveryTextFitsItsControlInOurFont) {
  // The units measured from the font, as the program lays its dialogs out, and the 6 x 13
  // units of the other window tests.
  for (const std::optional<DialogBaseUnits>& units :
       {std::optional<DialogBaseUnits>(), std::optional<DialogBaseUnits>(DialogBaseUnits{6, 13})}) {
    ForceDialogBaseUnits(units);
    {
      CDlgOptions options;
      ExpectTextsFit(options, "Options");
    }
    {
      CAboutDlg about;
      ExpectTextsFit(about, "About");
    }
    {
      CDlgWait wait;
      wait.m_CaptionBandOn = true;
      wait.m_Message = L"Please wait...";
      ExpectTextsFit(wait, "Wait");
    }
    {
      CTessavoDlg main;
      ExpectTextsFit(main, "Main");
    }
  }
  ForceDialogBaseUnits(DialogBaseUnits{6, 13});
}

}  // namespace
