/*
 * Checks how dialog templates become Qt widgets. It covers MulDiv rounding, the mapping from
 * dialog units to pixels, the font substitution with its measured base units, and the kind, text
 * and place of each control in the options, main, about and wait dialogs. It also checks the wait
 * dialog's optional caption band, the text lookup applied when a dialog is shown, and how the
 * colour button paints itself. The window tests expect the 6 x 13 base units of kUnits, so every
 * expected rectangle follows from the template figures through MulDiv.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QtTestEnvironment.h"
#include "app/AboutDlg.h"
#include "app/AppImages.h"
#include "app/ButtonColor.h"
#include "app/DialogEx.h"
#include "app/DlgOptions.h"
#include "app/DlgWait.h"
#include "app/EditDisabled.h"
#include "app/TessavoDlg.h"
#include "download/TextLookup.h"

namespace {

// A horizontal dialog unit is a quarter of x and a vertical one an eighth of y. With 6 and 13, an
// x of 252 becomes 252 * 6 / 4 = 378 and a y of 82 becomes 82 * 13 / 8 = 133.25, rounded to 133.
constexpr DialogBaseUnits kUnits{6, 13};

// MulDiv multiplies the first two numbers and divides by the third, rounding the exact quotient to
// the nearest integer. An exact half goes away from zero.
TEST(MulDiv, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(7, 6, 4), 11);     // 10.5
  EXPECT_EQ(MulDiv(310, 13, 8), 504); // 503.75
  EXPECT_EQ(MulDiv(82, 13, 8), 133);  // 133.25
  EXPECT_EQ(MulDiv(332, 13, 8), 540); // 539.5
  // -7 * 6 / 4 is -10.5, which goes away from zero to -11 rather than up to -10.
  EXPECT_EQ(MulDiv(-7, 6, 4), -11);
  EXPECT_EQ(MulDiv(8, 96, 72), 11);   // "MS Shell Dlg" 8 at 96 dpi
  // A zero divisor gives -1 instead of a division fault.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(DialogUnits, OptionsOkButtonLandsWhereWindowsPutsIt) {
  // Each of the four figures is converted on its own. The width is 50 * 6 / 4 = 75, and the height
  // is 14 * 13 / 8 = 22.75, rounded to 23.
  EXPECT_EQ(DialogUnitsToPixels(252, 82, 50, 14, kUnits), QRect(378, 133, 75, 23));
}

TEST(DialogUnits, ClientSizesFollowTheTemplates) {
  EXPECT_EQ(DialogClientSize(MainDialogTemplate(), kUnits), QSize(653, 540));
  EXPECT_EQ(DialogClientSize(OptionsDialogTemplate(), kUnits), QSize(464, 167));
  EXPECT_EQ(DialogClientSize(AboutDialogTemplate(), kUnits), QSize(401, 281));
  EXPECT_EQ(DialogClientSize(WaitDialogTemplate(), kUnits), QSize(275, 75));
}

TEST(DialogFont, WindowsDialogFontsBecomeLiberationSans) {
  for (const wchar_t* name : {L"MS Shell Dlg", L"MS Sans Serif", L"Arial"}) {
    // A positive pixelSize shows that DialogFont sets the size in pixels; a font sized in points
    // reports -1 there.
    const QFont font = DialogFont(name, 8);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans")) << QString::fromWCharArray(name).toStdString();
    EXPECT_GT(font.pixelSize(), 0);
  }
  const DialogBaseUnits measured = MeasureDialogBaseUnits(DialogFont(L"MS Shell Dlg", 8));
  // Liberation Sans is metric-compatible with Arial, whose 8-point units are 5 or 6 by 13 or 14.
  EXPECT_GE(measured.x, 5);
  EXPECT_LE(measured.x, 6);
  // The lower vertical bound of 12 is one below the comment's 13, so a slightly shorter line
  // height still passes.
  EXPECT_GE(measured.y, 12);
  EXPECT_LE(measured.y, 14);
}

class DialogGeometryTest : public WindowTest {};

TEST_F(DialogGeometryTest, OptionsControlsCarryIdKindTextAndPlace) {
  CDlgOptions options;
  // The dialog's outer size equals the client size computed from its template in the test above.
  EXPECT_EQ(options.size(), QSize(464, 167));
  EXPECT_EQ(options.windowTitle(), QStringLiteral("Options"));
  struct Case { int id; const char* kind; QRect place; const char* text; };
  const Case cases[] = {
      {1, "QPushButton", QRect(378, 133, 75, 23), "OK"},
      {1078, "QCheckBox", QRect(11, 11, 140, 16), "Close after downloading"},
      {1079, "QCheckBox", QRect(11, 33, 294, 16), "Open the downloaded zip with the selected application"},
      {1080, "QLineEdit", QRect(11, 81, 363, 23), ""},
      {1081, "QPushButton", QRect(378, 81, 75, 23), "Select..."},
      {1082, "QPushButton", QRect(11, 109, 75, 23), "Clear"},
  };
  // Each control is found by its template id. The line edit 1080 has no button text, so its text
  // is read through QLineEdit, while every other case is a button.
  for (const Case& c : cases) {
    QWidget* control = options.Control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_TRUE(control->inherits(c.kind)) << c.id;
    EXPECT_EQ(control->geometry(), c.place) << c.id;
    const QString text = c.id == 1080 ? qobject_cast<QLineEdit*>(control)->text()
                                      : qobject_cast<QAbstractButton*>(control)->text();
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.id;
  }
  // The templated Control casts the control to the requested type. The OK button, id 1, must be
  // the dialog's default button.
  EXPECT_TRUE(options.Control<QPushButton>(1)->isDefault());
  const QList<QLabel*> labels = options.findChildren<QLabel*>();
  // The options dialog has exactly one label, so the list's first entry is that label.
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("Application for zip file opening"));
  // 96 x 8 units are 144 pixels, 2 fewer than the text takes in Liberation Sans: widened.
  EXPECT_EQ(labels[0]->geometry(), QRect(11, 65, 146, 13));
}

TEST_F(DialogGeometryTest, MainDialogControlsSitAtTheirTemplatePlaces) {
  CTessavoDlg dialog;
  EXPECT_EQ(dialog.size(), QSize(653, 540));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tessavo"));
  struct Case { int id; const char* kind; QRect place; };
  // Ids 1677 and 1676 share one rectangle.
  const Case cases[] = {
      {1000, "QFrame", QRect(11, 11, 632, 68)},         {1638, "QPushButton", QRect(26, 18, 41, 39)},
      {1683, "QPushButton", QRect(83, 18, 42, 39)},     {1628, "QPushButton", QRect(140, 18, 42, 39)},
      {1629, "QPushButton", QRect(197, 18, 42, 39)},    {1630, "QPushButton", QRect(255, 18, 41, 39)},
      {1677, "CButtonColor", QRect(11, 89, 176, 21)},   {1676, "CButtonColor", QRect(11, 89, 176, 21)},
      {1002, "QFrame", QRect(11, 120, 174, 374)},       {1003, "QFrame", QRect(194, 89, 449, 405)},
      {1623, "CButtonColor", QRect(11, 504, 632, 24)},
  };
  // The loop checks only kind and place. The captions are checked apart below because they are
  // labels and not buttons.
  for (const Case& c : cases) {
    QWidget* control = dialog.Control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_TRUE(control->inherits(c.kind)) << c.id;
    EXPECT_EQ(control->geometry(), c.place) << c.id;
  }
  struct Caption { int id; const char* text; };
  for (const Caption& c : {Caption{1076, "View Header"}, Caption{1007, "Options"}, Caption{1019, "Guide"},
                           Caption{1008, "About"}, Caption{1005, "Exit"}}) {
    auto* label = dialog.Control<QLabel>(c.id);
    ASSERT_NE(label, nullptr) << c.id;
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    // The alignment is tested as a bit because it may also carry vertical flags.
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter) << c.id;
  }
}

TEST_F(DialogGeometryTest, AboutShowsVersionBitnessCopyrightAndLinks) {
  CAboutDlg about;
  about.show();
  EXPECT_EQ(about.size(), QSize(401, 281));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tessavo"));
  EXPECT_EQ(about.Control<QLabel>(kIdBitness)->text(), QStringLiteral("(64 bit)"));
  EXPECT_EQ(about.Control<QLabel>(kIdBitness)->geometry(), QRect(135, 29, 162, 13));
  QStringList texts;
  for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Tessavo")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Version 1.0.6")));
  EXPECT_TRUE(texts.filter(QStringLiteral("Copyright")).size() == 1);
  // The icon's resource id also serves as the id of the label that shows it, and that label must
  // hold a pixmap.
  EXPECT_FALSE(about.Control<QLabel>(kIconApp)->pixmap().isNull());
  EXPECT_EQ(about.Control<QLabel>(kIconApp)->geometry(), QRect(11, 11, 32, 32));
  EXPECT_EQ(about.m_Credits->geometry(), QRect(59, 104, 332, 72));
  EXPECT_FALSE(about.m_Credits->toPlainText().isEmpty());
  // The credits text never takes the keyboard focus.
  EXPECT_EQ(about.m_Credits->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(about.m_MailLink->text().contains(QStringLiteral("href=\"mailto:")));
  EXPECT_EQ(about.m_WebLink->pos(), QPoint(56, 192));
}

TEST_F(DialogGeometryTest, CaptionBandGrowsTheWaitWindowAndTakesItsCaption) {
  CDlgWait wait;
  // The band is asked for before show(). It is built when the window is shown: in the test without
  // it, m_CaptionBand is still null after show().
  wait.m_CaptionBandOn = true;
  wait.m_Message = L"Please wait...";
  const QSize before = wait.size();
  const QRect messageBefore = wait.Control(kIdWaitMessage)->geometry();
  wait.show();
  ASSERT_NE(wait.m_CaptionBand, nullptr);
  // Only the height grows, by exactly kCaptionBandHeight. The width stays as it was.
  EXPECT_EQ(wait.size(), before + QSize(0, kCaptionBandHeight));
  // The band keeps an 11-pixel margin on each side, hence the width minus 22.
  EXPECT_EQ(wait.m_CaptionBand->geometry(), QRect(11, 9, before.width() - 22, 25));
  EXPECT_EQ(wait.m_CaptionBand->text(), QStringLiteral("Please Wait..."));
  // With the band on, the band carries the former title and the window takes another one.
  EXPECT_EQ(wait.windowTitle(), QStringLiteral("Orvinel"));
  // Every control below the band moves down by the band's height. Here the message moves.
  EXPECT_EQ(wait.Control(kIdWaitMessage)->geometry(), messageBefore.translated(0, kCaptionBandHeight));
  EXPECT_EQ(wait.Control<QLabel>(kIdWaitMessage)->text(), QStringLiteral("Please wait..."));
  EXPECT_FALSE(wait.m_CaptionBand->isEnabled());
}

TEST_F(DialogGeometryTest, WithoutTheBandTheWaitWindowKeepsItsSizeAndCaption) {
  CDlgWait wait;
  const QSize before = wait.size();
  wait.show();
  EXPECT_EQ(wait.m_CaptionBand, nullptr);
  EXPECT_EQ(wait.size(), before);
  EXPECT_EQ(wait.windowTitle(), QStringLiteral("Please Wait..."));
}

TEST_F(DialogGeometryTest, TranslateControlsUsesTheTextLookupOnTextsAndComboItems) {
  // The title has surrounding spaces and the "(p)" suffix, so the test can check both trimming and
  // the lookup. The three controls are of three different kinds.
  const DialogTemplate probe{1, L"  Series(p) ", 100, 50, L"MS Shell Dlg", 8,
                             {{10, ControlKind::Text, 1, 1, 40, 8, L"Internal(f)"},
                              {11, ControlKind::PushButton, 1, 20, 40, 14, L"series(p)"},
                              {12, ControlKind::CheckBox, 50, 1, 40, 8, L"External(f)"}}};
  MCDialogEx dialog(probe, nullptr);
  // The combo box is added after construction but before show(). Translation happens when the
  // dialog is shown, so it still reaches this combo box.
  auto* combo = new QComboBox(&dialog);
  combo->addItems({QStringLiteral("Deleting Series(p)"), QStringLiteral("Other")});
  dialog.show();
  // The title is trimmed and then looked up, which gives "Series".
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Series"));
  EXPECT_EQ(dialog.Control<QLabel>(10)->text(), QStringLiteral("Internal"));
  EXPECT_EQ(dialog.Control<QPushButton>(11)->text(), QStringLiteral("series(p)")) << "keys are case-sensitive";
  EXPECT_EQ(dialog.Control<QCheckBox>(12)->text(), QStringLiteral("External"));
  ASSERT_EQ(combo->count(), 2);
  // The lookup also applies inside a longer item text: "Deleting Series(p)" loses its suffix, and
  // "Other" stays as it is.
  EXPECT_EQ(combo->itemText(0), QStringLiteral("Deleting Series"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("Other"));
}

TEST_F(DialogGeometryTest, ColourButtonWithoutTextDrawsOnlyItsBackground) {
  CButtonColor button;
  button.resize(60, 20);
  const QImage plain = button.grab().toImage();
  bool onlyBackground = true;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) onlyBackground &= plain.pixelColor(x, y) == QColor(0, 135, 185);
  EXPECT_TRUE(onlyBackground);

  button.setText(QStringLiteral("Downloaded Series"));
  const QImage labelled = button.grab().toImage();
  int white = 0;
  for (int y = 0; y < labelled.height(); ++y)
    for (int x = 0; x < labelled.width(); ++x) white += labelled.pixelColor(x, y) == QColor(255, 255, 255);
  // More than 10 pure white pixels show that the white label text is drawn.
  EXPECT_GT(white, 10) << "the white text shows";
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

}  // namespace
