/*
 * Shows one item of a DICOM sequence as a list of its elements. SetSequence fills the "Block:" box
 * with the item numbers and picks the first item; FillList then passes that item's elements
 * through the shared filters and hands them to the model, together with the item's character set.
 * The constructor wires the list, the box and the check boxes, and OnInitDialog creates the model.
 * A double click reads the row's tag back and opens the nested sequence in another dialog of this
 * kind, passing on the current item's character set.
 */
#include "viewer/DlgSequence.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "app/UiPrompts.h"
#include "dicom/TagArray.h"
#include "download/TextLookup.h"
#include "platform/Text.h"
#include "viewer/ElementList.h"
#include "app/ListColor.h"

namespace {

// Pixel widths for Group, Element, Description, VR, Size and Value, in that order.
constexpr ElementColumnWidths kColumnWidths = {60, 60, 130, 30, 50, 150};

}  // namespace

CDlgSequence::CDlgSequence(CTagArray* dataSet, std::wstring characterSet, QWidget* parent)
    : TemplateDialog(SequenceDialogTemplate(), parent),
      m_pDataSet(dataSet),
      m_CharacterSet(characterSet),
      m_OpenedCharacterSet(std::move(characterSet)) {
  m_List = Control<CListColor>(kIdElementList);
  // The list calls this hook for every cell it draws, so group-length rows get their colours.
  m_List->m_CustomDraw = [this](const QModelIndex& cell, QStyleOptionViewItem& option) {
    OnListCustomDraw(cell, option);
  };
  connect(m_List, &QAbstractItemView::doubleClicked, this, &CDlgSequence::OnListDblClk);
  connect(Control<QComboBox>(kIdBlockBox), &QComboBox::activated, this, &CDlgSequence::OnBlockSelChange);
  connect(Control<QCheckBox>(kIdHideZeroLength), &QCheckBox::clicked, this, &CDlgSequence::OnFilterChanged);
  connect(Control<QCheckBox>(kIdHidePrivate), &QCheckBox::clicked, this, &CDlgSequence::OnFilterChanged);
  connect(Control<QPushButton>(1), &QPushButton::clicked, this, &CDlgSequence::OnOK);
}

bool CDlgSequence::OnInitDialog() {
  m_Model = SetUpElementList(*m_List, kColumnWidths);
  m_List->setSelectionMode(QAbstractItemView::SingleSelection);
  // Repeats the call made before exec, which could only store the pointer because the model did
  // not exist yet.
  SetSequence(m_pSequence);
  return true;
}

void CDlgSequence::SetSequence(CDicomTag* sequence) {
  m_pSequence = sequence;
  // Without the window or the model only the pointer is kept; OnInitDialog finishes the work
  // later.
  if (!IsInitialized() || !m_Model) return;
  auto* block = Control<QComboBox>(kIdBlockBox);
  block->clear();
  const size_t items = sequence ? sequence->m_Children.size() : 0;
  // Box entries are numbered from 1, so box index i is item i; three items give "1", "2" and "3".
  for (size_t i = 0; i < items; ++i) block->addItem(QString::number(i + 1));
  block->setCurrentIndex(0);
  m_ItemIndex = 0;
  FillList();
}

CDicomTag* CDlgSequence::ChosenItem() const {
  // A negative index covers the -1 that an empty combo box reports.
  if (!m_pSequence || m_ItemIndex < 0 || static_cast<size_t>(m_ItemIndex) >= m_pSequence->m_Children.size())
    return nullptr;
  return m_pSequence->m_Children[static_cast<size_t>(m_ItemIndex)].get();
}

CDicomTag* CDlgSequence::FindElement(uint16_t group, uint16_t element) const {
  const CDicomTag* item = ChosenItem();
  return item ? item->FindChild(group, element) : nullptr;
}

void CDlgSequence::FillList() {
  std::vector<const CDicomTag*> rows;
  const CDicomTag* item = ChosenItem();
  if (item) {
    const std::optional<std::wstring> own = ItemCharacterSet(item->m_Children);
    // An item whose own (0008,0005) is empty falls back to the set the dialog was opened with.
    m_CharacterSet = own && !own->empty() ? *own : m_OpenedCharacterSet;
    // The single null row shows the item as empty cells. An item whose elements are all filtered
    // out gets no rows.
    if (item->m_Children.empty()) rows.push_back(nullptr);
    for (const auto& element : item->m_Children)
      if (PassesElementFilters(*element, m_HideZeroLength, m_HidePrivate)) rows.push_back(element.get());
  }
  // With no chosen item the rows vector is empty, which clears the list.
  m_Model->SetRows(std::move(rows), m_CharacterSet);
}

void CDlgSequence::OnBlockSelChange() {
  // The box index is the item index as it stands, so no conversion is needed.
  m_ItemIndex = Control<QComboBox>(kIdBlockBox)->currentIndex();
  FillList();
}

void CDlgSequence::OnFilterChanged() {
  // Stored as 0 or 1 and then read as bool by PassesElementFilters.
  m_HideZeroLength = Control<QCheckBox>(kIdHideZeroLength)->isChecked() ? 1 : 0;
  m_HidePrivate = Control<QCheckBox>(kIdHidePrivate)->isChecked() ? 1 : 0;
  FillList();
  m_List->setFocus();
}

void CDlgSequence::OnListDblClk() {
  uint16_t group = 0, element = 0;
  // The tag comes back from the row's text, and FindElement returns the first element with that
  // tag. If an item repeats a tag, the first one opens.
  if (SelectedRowTag(*m_List, *m_Model, group, element))
    OpenSequenceDialog(this, m_pDataSet, m_CharacterSet, FindElement(group, element));
}

void CDlgSequence::OnListCustomDraw(const QModelIndex& cell, QStyleOptionViewItem& option) {
  DrawGroupLengthRow(*m_Model, cell, option);
}

void OpenSequenceDialog(QWidget* parent, CTagArray* dataSet, const std::wstring& characterSet, CDicomTag* element) {
  // Any element that does not open as a sequence does nothing, without a message.
  if (!dataSet || !element || !OpensAsSequence(*element, dataSet->m_ExplicitVR)) return;
  if (element->m_Children.empty()) {
    ShowMessage(parent, TranslateText(L"The sequence is empty"), MessageIcon::None);
    return;
  }
  // SetSequence only stores the element here; exec runs OnInitDialog, which fills the box and the
  // list.
  CDlgSequence sequence(dataSet, characterSet, parent);
  sequence.SetSequence(element);
  sequence.exec();
}
