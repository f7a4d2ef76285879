/*
 * Drives the DICOM header dialog and its sequence dialog with real sample files and with data sets
 * built by hand. Each expected element list comes from the pydicom-based helpers, PydicomElements
 * and PydicomChildren, so a test compares what the dialog's model lists (via ListedTags) with a
 * separate reading of the same file. The tests work the dialog through its controls: the tab bar,
 * filter buttons, double clicks and the item combo box. They then check the model's cells, the
 * pixels drawn in the viewport, and modal child dialogs caught by ModalWatcher. Messages are read
 * back from the fixture's m_Messages, and the save prompt is replaced through g_UiPrompts.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <clocale>

#include "ViewerTestSupport.h"
#include "common/ElementBuilders.h"
#include "download/SeriesList.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSequence.h"
#include "app/ListColor.h"

namespace {

class HeaderDialogTest : public InspectorTest {
protected:
  // Looks the button up by its control id and clicks it, so the dialog's own slot runs as it would
  // for a user.
  static void Click(QWidget* dialog, int id) { FindControl<QAbstractButton>(dialog, id)->click(); }
  // Finds the tag's position in the model's listed order and selects that row. A failed ASSERT
  // here only returns from this helper, so the calling test keeps running.
  static void SelectRowOf(CListColor& list, const CElementListModel& model, const std::string& tag) {
    const std::vector<std::string> tags = ListedTags(model);
    const auto at = std::find(tags.begin(), tags.end(), tag);
    ASSERT_NE(at, tags.end()) << tag;
    list.selectRow(static_cast<int>(at - tags.begin()));
  }
};

// The elements of each tab, as the dialog's tab table names them.
bool ExpectedUnderTab(int tab, const std::string& tag) {
  const auto in = [&](std::initializer_list<const char*> tags) {
    for (const char* t : tags)
      if (tag == t) return true;
    return false;
  };
  // Tags are eight hex digits: "00100010" splits into group "0010" and element "0010".
  const std::string group = tag.substr(0, 4), element = tag.substr(4);
  if (tab == 0) return true;
  // Elements 0000 and 0001 of any group are listed under tab 0 only.
  if (element == "0000" || element == "0001") return false;
  switch (tab) {
    // Tab 1 takes the whole of group 0010 plus the single element 0008,0050.
    case 1: return tag == "00080050" || group == "0010";
    case 2:
      return in({"00080020", "00080021", "00080030", "00080031", "00081030", "0008103E", "0020000D", "0020000E",
                 "00200010", "00200011", "00200012", "00201070", "0032000A", "0032000C", "00320012", "00320032",
                 "00320033", "00320034", "00320035", "00321000", "00321001", "00321010", "00321011", "00321020",
                 "00321021", "00321030", "00321040", "00321041", "00321050", "00321051", "00321055", "00324000"});
    case 3:
      return in({"00080090", "00080092", "00080094", "00081048", "00081050", "00081060", "00081070", "00321032"});
    // Tab 4 takes its five listed elements plus every element of group 0028.
    case 4: return in({"00080008", "00080018", "00080023", "00080033", "00200013"}) || group == "0028";
  }
  // Tabs outside 0 to 4 expect nothing.
  return false;
}

TEST_F(HeaderDialogTest, EachTabShowsItsElementsOfARealObject) {
  const std::string path = PydicomTestFile("693_J2KI.dcm");
  auto file = LoadDicomFile(path);
  ASSERT_FALSE(file->m_Tags.empty());
  // An empty parent path yields only the top-level elements, so the contents of sequences are
  // never expected in the list.
  const std::vector<PydicomElement> topLevel = PydicomChildren(PydicomElements(path), "");

  CDlgDicomHeader dialog(file.get());
  dialog.show();
  auto* tabs = dialog.Control<QTabBar>(kIdHeaderTabs);
  ASSERT_EQ(tabs->count(), 5);
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Study / Series"));
  for (int tab = 0; tab < 5; ++tab) {
    // Changing the tab must refill the model and update m_SelectedTab, with the order matching the
    // file's order.
    tabs->setCurrentIndex(tab);
    std::vector<std::string> expected;
    for (const PydicomElement& e : topLevel)
      if (ExpectedUnderTab(tab, e.tag)) expected.push_back(e.tag);
    EXPECT_EQ(ListedTags(*dialog.m_Model), expected) << "tab " << tab;
    EXPECT_EQ(dialog.m_SelectedTab, tab);
  }
  tabs->setCurrentIndex(1);
  const std::vector<std::string> patient = ListedTags(*dialog.m_Model);
  // 0008,0050 appears on the patient tab even though it lies outside group 0010.
  EXPECT_NE(std::find(patient.begin(), patient.end(), "00080050"), patient.end());
  // 0010,0000 is kept off the patient tab by the element 0000 rule, even though its group is 0010.
  EXPECT_EQ(std::find(patient.begin(), patient.end(), "00100000"), patient.end());
  EXPECT_EQ(dialog.focusWidget(), dialog.m_List);
}

TEST_F(HeaderDialogTest, FiltersHideEmptyAndPrivateElements) {
  const std::string path = PydicomTestFile("CT_small.dcm");
  auto file = LoadDicomFile(path);
  const std::vector<PydicomElement> topLevel = PydicomChildren(PydicomElements(path), "");
  // Computes the list expected under each filter pair. A tag is private when its group number is
  // odd: group 0009 gives 9 % 2 == 1 and is hidden, while group 0008 stays.
  const auto expected = [&](bool hideEmpty, bool hidePrivate) {
    std::vector<std::string> tags;
    for (const PydicomElement& e : topLevel)
      if (!(hideEmpty && e.empty) && !(hidePrivate && GroupOf(e.tag) % 2 == 1)) tags.push_back(e.tag);
    return tags;
  };

  CDlgDicomHeader dialog(file.get());
  dialog.show();
  EXPECT_EQ(ListedTags(*dialog.m_Model), expected(false, false));
  // Each click toggles its filter, so this second list must match the model's rebuilt rows.
  Click(&dialog, kIdHidePrivate);
  const std::vector<std::string> withoutPrivate = ListedTags(*dialog.m_Model);
  EXPECT_EQ(withoutPrivate, expected(false, true));
  EXPECT_NE(std::find(withoutPrivate.begin(), withoutPrivate.end(), "00080008"), withoutPrivate.end());
  Click(&dialog, kIdHideZeroLength);
  EXPECT_EQ(ListedTags(*dialog.m_Model), expected(true, true));
  // Back come the private elements that have a value, not the empty ones (0009,1030).
  Click(&dialog, kIdHidePrivate);
  const std::vector<std::string> nonEmpty = ListedTags(*dialog.m_Model);
  EXPECT_EQ(nonEmpty, expected(true, false));
  // 0009,1001 is private but has a value, so it returns once private elements are shown again.
  EXPECT_NE(std::find(nonEmpty.begin(), nonEmpty.end(), "00091001"), nonEmpty.end());
  EXPECT_EQ(std::find(nonEmpty.begin(), nonEmpty.end(), "00091030"), nonEmpty.end());
  // After two clicks on the private filter and one on the zero-length filter, the flags are 1 and
  // 0.
  EXPECT_EQ(dialog.m_HideZeroLength, 1);
  EXPECT_EQ(dialog.m_HidePrivate, 0);
}

TEST_F(HeaderDialogTest, GroupLengthRowsAreDrawnRedOnGrey) {
  auto file = LoadDicomFile(PydicomTestFile("693_J2KI.dcm"));
  CDlgDicomHeader dialog(file.get());
  dialog.show();
  // Lets pending layout and painting finish before the viewport is grabbed.
  QCoreApplication::processEvents();
  const CElementListModel& model = *dialog.m_Model;
  const std::vector<std::string> tags = ListedTags(model);
  ASSERT_GE(tags.size(), 3u);
  ASSERT_EQ(tags[0], "00020000");
  ASSERT_EQ(tags[1], "00020001");
  const QImage drawn = dialog.m_List->viewport()->grab().toImage();
  // Samples one row: the background colour comes from column 4, and red text is searched for in
  // columns 0 and 1.
  const auto rowLook = [&](int row, QColor& background, bool& redText) {
    // The "Size" cell: short text at its left, plain background at its right end.
    const QRect cell = dialog.m_List->visualRect(model.index(row, 4));
    background = drawn.pixelColor(cell.right() - 4, cell.center().y());
    redText = false;
    // Only pixels strictly inside the cell borders are scanned. A pixel counts as red when its red
    // value exceeds both green and blue by more than 80, which grey or black text never does.
    for (int column = 0; column < 2; ++column) {
      const QRect tagCell = dialog.m_List->visualRect(model.index(row, column));
      for (int y = tagCell.top() + 1; y < tagCell.bottom(); ++y)
        for (int x = tagCell.left() + 1; x < tagCell.right(); ++x) {
          const QColor c = drawn.pixelColor(x, y);
          if (c.red() > c.green() + 80 && c.red() > c.blue() + 80) redText = true;
        }
    }
  };
  QColor background;
  bool redText = false;
  rowLook(0, background, redText);
  EXPECT_EQ(background, QColor(223, 223, 223));
  EXPECT_TRUE(redText) << "group-length text in RGB(196,0,0)";
  rowLook(1, background, redText);
  // An ordinary row keeps the list's own Base colour.
  EXPECT_EQ(background, dialog.m_List->palette().color(QPalette::Base));
  EXPECT_FALSE(redText);
}

TEST_F(HeaderDialogTest, CaptionAndSizeLineFollowWhereTheDialogWasOpenedFrom) {
  auto file = LoadDicomFile(PydicomTestFile("rtplan.dcm"));
  {
    // Opened on a loaded file, the title comes from the patient and the file-size label stays
    // hidden and empty.
    CDlgDicomHeader dialog(file.get());
    dialog.show();
    EXPECT_EQ(Unisolated(dialog.windowTitle()), QStringLiteral("Last First mid pre ()"));
    EXPECT_FALSE(dialog.Control(kIdFileSize)->isVisible());
    EXPECT_TRUE(dialog.Control<QLabel>(kIdFileSize)->text().isEmpty());
  }
  {
    auto report = LoadDicomFile(PydicomTestFile("test-SR.dcm"));
    SeriesRecord record;
    record.m_Images = {report.get()};
    // Opened from a series record, the dialog takes the record's image as its data set.
    CDlgDicomHeader dialog(&record, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.m_pDataSet, report.get());
    EXPECT_EQ(Unisolated(dialog.windowTitle()), QStringLiteral("Test S R (Demonstration of SR Features)"));
  }
  {
    // With no data set, the dialog shows its default title and the file-size label, and lists no
    // rows.
    CDlgDicomHeader dialog(static_cast<CDicomHeader*>(nullptr));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("DICOM Tags"));
    EXPECT_TRUE(dialog.Control(kIdFileSize)->isVisible());
    EXPECT_EQ(dialog.Control<QLabel>(kIdFileSize)->text(), QStringLiteral("File Size :"));
    EXPECT_EQ(dialog.m_Model->rowCount(), 0);
    bool asked = false;
    // Records whether the save prompt was reached; returning no path would end any export.
    g_UiPrompts.chooseTextFileToSave = [&](QWidget*, const std::wstring&, const std::wstring&) {
      asked = true;
      return std::optional<std::wstring>();
    };
    Click(&dialog, kIdExportToTextFile);
    EXPECT_FALSE(asked) << "without a data set the export does nothing";
  }
}

TEST_F(HeaderDialogTest, ColumnsAndCellTexts) {
  // Fixes the C locale so that formatting done by the C library does not follow the host's locale
  // settings.
  std::setlocale(LC_ALL, "C");
  CDicomHeader dataSet;
  // With this mode off, the data set holds only the four attached elements, which rowCount checks
  // below.
  dataSet.SetGroupLengthMode(false);
  dataSet.AttachTag(MakeElement(0x0008, 0x0020, L"DA", "20230115"));
  dataSet.AttachTag(MakeElement(0x0008, 0x0030, L"TM", "143005"));
  std::string many;
  // 2000 US values of two bytes each make 4000 bytes, and the Size column shows 4000.
  for (int i = 0; i < 2000; ++i) many += LittleEndian16({12345});
  dataSet.AttachTag(MakeElement(0x0028, 0x3006, L"US", many));
  // A sequence with no items, whose Size shows FFFFFFFF.
  auto undefined = MakeSequence(0x0040, 0xA730, {});
  dataSet.AttachTag(std::move(undefined));
  CDlgDicomHeader dialog(&dataSet);
  dialog.show();
  const CElementListModel& model = *dialog.m_Model;
  struct Case { const char* title; int width; };
  const Case columns[] = {{"Group", 60}, {"Element", 60}, {"Description", 230}, {"VR", 40}, {"Size", 80}, {"Value", 250}};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(columns[c].title));
    EXPECT_EQ(dialog.m_List->horizontalHeader()->sectionSize(c), columns[c].width);
  }
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.CellText(0, 2), QStringLiteral("Study Date"));
  EXPECT_EQ(Unisolated(model.CellText(0, 5)), QStringLiteral("01/15/2023"));
  EXPECT_EQ(Unisolated(model.CellText(1, 5)), QStringLiteral("14:30:05"));
  const QString longText = Unisolated(model.CellText(2, 5));
  EXPECT_EQ(model.CellText(2, 4), QStringLiteral("4000"));
  // Each value takes seven characters ("12345 \"), so 2000 values would need 14000. The cell is
  // cut to 8191 characters, ending in "...".
  EXPECT_EQ(longText.size(), 8191);
  EXPECT_TRUE(longText.startsWith(QStringLiteral("12345 \\12345 \\")));
  EXPECT_TRUE(longText.endsWith(QStringLiteral("...")));
  EXPECT_EQ(model.CellText(3, 3), QStringLiteral("SQ"));
  EXPECT_EQ(model.CellText(3, 4), QStringLiteral("FFFFFFFF"));
}

// pydicom's report holds a text of four lines ("Sample Text\rA\nB\r\nC\n\r"): its row shows them
// on the row's one line, each break a blank, as every list row of both dialogs does; drawn,
// its letters stand clear of the row's edges, and they reach past where the first line would
// have ended.
TEST_F(HeaderDialogTest, AValueOfSeveralLinesShowsOnItsOneRow) {
  auto report = LoadDicomFile(PydicomTestFile("test-SR.dcm"));
  CDicomTag* content = report->FindTag(0x0040, 0xA730);
  ASSERT_TRUE(content && content->m_Children.size() > 2);
  // Built directly on the report with its character set and no parent, rather than opened by a
  // double click.
  CDlgSequence sequence(report.get(), report->GetSpecificCharacterSet(), nullptr);
  sequence.SetSequence(content);
  sequence.show();
  // Selects item 2 by setting the index and refilling, without going through the combo box.
  sequence.m_ItemIndex = 2;
  sequence.FillList();
  const std::vector<std::string> tags = ListedTags(*sequence.m_Model);
  // If the tag is missing, find returns end and row equals tags.size(), which the ASSERT catches.
  const int row = static_cast<int>(std::find(tags.begin(), tags.end(), "0040A160") - tags.begin());
  ASSERT_LT(row, static_cast<int>(tags.size()));
  const QString text = sequence.m_Model->CellText(row, 5);
  EXPECT_EQ(Unisolated(text), QStringLiteral("Sample Text A B C  "));
  QCoreApplication::processEvents();
  const QImage drawn = sequence.m_List->viewport()->grab().toImage();
  const QRect cell = sequence.m_List->visualRect(sequence.m_Model->index(row, 5));
  // The ink bounds start inverted, so the first dark pixel sets all three.
  int inkTop = cell.bottom(), inkBottom = cell.top(), inkRight = cell.left();
  for (int y = cell.top() + 1; y < cell.bottom(); ++y)
    for (int x = cell.left() + 1; x < cell.right(); ++x)
      if (drawn.pixelColor(x, y).lightness() < 128) {
        inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y), inkRight = std::max(inkRight, x);
      }
  EXPECT_GT(inkTop, cell.top() + 1) << "the first line cut off at the top";
  EXPECT_LT(inkBottom, cell.bottom() - 1) << "a second line cut off at the bottom";
  const QFontMetrics metrics(sequence.m_List->font());
  // The ink must reach further right than the width of "Sample Text A B", which shows that the
  // final "C" was drawn.
  EXPECT_GT(inkRight - cell.left(), metrics.horizontalAdvance(QStringLiteral("Sample Text A B"))) << "\"C\" not drawn";
}

TEST_F(HeaderDialogTest, SequencesOfARealPlanOpenTwoLevelsDeep) {
  const std::string path = PydicomTestFile("rtplan.dcm");
  auto file = LoadDicomFile(path);
  const std::vector<PydicomElement> all = PydicomElements(path);
  CDlgDicomHeader dialog(file.get());
  dialog.show();

  bool nestedSeen = false;
  // The callback receives the dialog that the double click below opens, and runs while that dialog
  // is open.
  ModalWatcher beams([&](QDialog* opened) {
    auto* beamDialog = qobject_cast<CDlgSequence*>(opened);
    ASSERT_NE(beamDialog, nullptr);
    EXPECT_EQ(beamDialog->windowTitle(), QStringLiteral("SQ Tag List"));
    EXPECT_EQ(beamDialog->Control<QComboBox>(kIdBlockBox)->count(), 1);
    // "300A00B0/0" names item 0 of sequence 300A00B0. That sequence has one item, so the combo box
    // holds one entry.
    EXPECT_EQ(ListedTags(*beamDialog->m_Model), Tags(PydicomChildren(all, "300A00B0/0")));
    SelectRowOf(*beamDialog->m_List, *beamDialog->m_Model, "300A0111");
    // This watcher must exist before the inner double click so that it catches the nested dialog.
    ModalWatcher controlPoints([&](QDialog* inner) {
      auto* pointDialog = qobject_cast<CDlgSequence*>(inner);
      ASSERT_NE(pointDialog, nullptr);
      // The nested dialog is parented to the dialog it was opened from.
      EXPECT_EQ(pointDialog->parentWidget(), beamDialog);
      auto* block = pointDialog->Control<QComboBox>(kIdBlockBox);
      ASSERT_EQ(block->count(), 2);
      EXPECT_EQ(block->itemText(0), QStringLiteral("1"));
      EXPECT_EQ(block->itemText(1), QStringLiteral("2"));
      EXPECT_EQ(ListedTags(*pointDialog->m_Model), Tags(PydicomChildren(all, "300A00B0/0/300A0111/0")));
      // Setting the index alone does not emit activated in Qt, so the signal is emitted by hand to
      // make the dialog switch items.
      block->setCurrentIndex(1);
      emit block->activated(1);
      EXPECT_EQ(pointDialog->m_ItemIndex, 1);
      EXPECT_EQ(ListedTags(*pointDialog->m_Model), Tags(PydicomChildren(all, "300A00B0/0/300A0111/1")));
      nestedSeen = true;
      pointDialog->Control<QPushButton>(1)->click();
    });
    // Double-clicks the row that SelectRowOf made current, which is 300A0111.
    emit beamDialog->m_List->doubleClicked(beamDialog->m_Model->index(beamDialog->m_List->currentIndex().row(), 0));
    EXPECT_TRUE(controlPoints.Seen());
    beamDialog->accept();
  });
  SelectRowOf(*dialog.m_List, *dialog.m_Model, "300A00B0");
  emit dialog.m_List->doubleClicked(dialog.m_Model->index(0, 0));
  EXPECT_TRUE(beams.Seen());
  EXPECT_TRUE(nestedSeen);
  // The header dialog stays open after both child dialogs close.
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(HeaderDialogTest, WhatOpensAsASequence) {
  // Each case records whether a double click on the element should open a sequence dialog and
  // whether it should show a message.
  struct Case { const char* what; bool explicitVR; const wchar_t* vr; bool undefinedLength; bool items; bool opens; bool message; };
  const Case cases[] = {
      {"SQ", true, L"SQ", false, true, true, false},
      {"UN of undefined length", true, L"UN", true, true, true, false},
      {"OB of undefined length, explicit VR", true, L"OB", true, true, false, false},
      {"OB of undefined length, implicit VR", false, L"OB", true, true, true, false},
      {"SQ without items", true, L"SQ", true, false, false, true},
      {"US", false, L"US", false, false, false, false},
  };
  for (const Case& c : cases) {
    CDicomHeader dataSet;
    dataSet.SetGroupLengthMode(false);
    dataSet.m_ExplicitVR = c.explicitVR;
    // Every case uses the same private element 0009,1010, built either with one item holding a US
    // element or with no items.
    auto element = c.items ? MakeSequence(0x0009, 0x1010, {MakeItem({MakeUS(0x0009, 0x1011, {1}).release()}).release()})
                           : MakeSequence(0x0009, 0x1010, {});
    // The VR and length are overwritten after construction, so one shape of element serves every
    // case.
    element->m_Representation.m_VR = c.vr;
    element->m_Data.m_LongLength = c.undefinedLength ? kUndefinedLength : 0;
    dataSet.AttachTag(std::move(element));
    CDlgDicomHeader dialog(&dataSet);
    dialog.show();
    // Clears messages left by earlier cases so that the count refers to this case only.
    m_Messages.clear();
    ModalWatcher watcher([](QDialog*) {});
    dialog.m_List->selectRow(0);
    // Calls the slot directly on the selected row 0.
    dialog.OnListDblClk();
    EXPECT_EQ(watcher.Seen(), c.opens) << c.what;
    ASSERT_EQ(m_Messages.size(), c.message ? 1u : 0u) << c.what;
    if (c.message) {
      EXPECT_EQ(m_Messages[0].text, L"The sequence is empty");
      EXPECT_EQ(m_Messages[0].icon, MessageIcon::None);
    }
  }
}

TEST_F(HeaderDialogTest, ItemsWithoutTheirOwnCharacterSetUseTheOpenersAlsoAfterOneWithIt) {
  CDicomHeader dataSet;
  dataSet.SetGroupLengthMode(false);
  // The data set declares ISO_IR 192. The first item declares ISO_IR 100 and stores its name in
  // that set's bytes, the second item declares nothing, and the third is empty.
  dataSet.AttachTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 192"));
  auto* latin1 = MakeItem({MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 100").release(),
                           MakeElement(0x0010, 0x0010, L"PN", "Gr\xFC\xDF").release()})
                     .release();
  auto* inherits = MakeItem({MakeElement(0x0010, 0x0010, L"PN", "Gr\xC3\xBC\xC3\x9F").release()}).release();
  auto* empty = MakeItem({}).release();
  dataSet.AttachTag(MakeSequence(0x0040, 0xA730, {latin1, inherits, empty}));
  CDlgDicomHeader dialog(&dataSet);
  dialog.show();

  ModalWatcher watcher([&](QDialog* opened) {
    auto* sequence = qobject_cast<CDlgSequence*>(opened);
    ASSERT_NE(sequence, nullptr);
    auto* block = sequence->Control<QComboBox>(kIdBlockBox);
    ASSERT_EQ(block->count(), 3);
    EXPECT_EQ(block->itemText(2), QStringLiteral("3"));
    // Row 1 of the first item, after its own 0008,0005 row, must show the name decoded to the same
    // text as the second item's UTF-8 bytes.
    EXPECT_EQ(Unisolated(sequence->m_Model->CellText(1, 5)), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(sequence->m_CharacterSet, L"ISO_IR 100");
    // Visits item 1, then 0, then 1 again. Returning to item 1 after item 0 changed the set must
    // restore the opener's set.
    for (int item : {1, 0, 1}) {
      block->setCurrentIndex(item);
      emit block->activated(item);
    }
    EXPECT_EQ(Unisolated(sequence->m_Model->CellText(0, 5)), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(sequence->m_CharacterSet, L"ISO_IR 192");
    block->setCurrentIndex(2);
    emit block->activated(2);
    ASSERT_EQ(sequence->m_Model->rowCount(), 1) << "an empty item shows one empty row";
    for (int column = 0; column < 6; ++column) EXPECT_TRUE(sequence->m_Model->CellText(0, column).isEmpty());
    sequence->accept();
  });
  // Row 1 is the sequence, because 0008,0005 sorts before 0040,A730.
  dialog.m_List->selectRow(1);
  dialog.OnListDblClk();
  EXPECT_TRUE(watcher.Seen());
}

}  // namespace
