#pragma once
// The sequence dialog "SQ Tag List": the elements of one item of a sequence, the item chosen
// in the "Block:" box, and a further sequence dialog for a nested sequence, modal over this one.
#include <QStyleOptionViewItem>
#include <string>

#include "app/TemplateDialog.h"

class CDicomTag;
class CElementListModel;
class CListColor;
class CTagArray;

constexpr int kIdBlockBox = 1801;

class CDlgSequence : public TemplateDialog {
  Q_OBJECT
public:
  // `dataSet` owns the sequence; `characterSet` applies to items without their own (0008,0005).
  CDlgSequence(CTagArray* dataSet, std::wstring characterSet, QWidget* parent);

  CTagArray* m_pDataSet = nullptr;
  CDicomTag* m_pSequence = nullptr;
  int m_ItemIndex = 0;
  int m_HideZeroLength = 0;  // the check boxes 900 and 901
  int m_HidePrivate = 0;
  // The character set of the item shown: its own (0008,0005), else the one it was opened with.
  std::wstring m_CharacterSet;
  CListColor* m_List = nullptr;
  CElementListModel* m_Model = nullptr;

  // Keeps the sequence; once the window exists, offers its items "1" to n in "Block:" and
  // shows the first.
  void SetSequence(CDicomTag* sequence);
  // The first element of the tag in the chosen item; null when there is none.
  CDicomTag* FindElement(uint16_t group, uint16_t element) const;
  // One row per element of the chosen item that the filters let through; one empty row for an
  // item without elements; nothing for an item index past the last item.
  void FillList();
  void OnBlockSelChange();
  void OnFilterChanged();
  void OnListDblClk();
  void OnListCustomDraw(const QModelIndex& cell, QStyleOptionViewItem& option);
  void OnOK() { TemplateDialog::accept(); }

  void accept() override { OnOK(); }

protected:
  bool OnInitDialog() override;

private:
  CDicomTag* ChosenItem() const;
  const std::wstring m_OpenedCharacterSet;
};

// The double click of both dialogs on an element found again from its row: an element that
// opens as a sequence (OpensAsSequence) shows "The sequence is empty" without items, else its
// items in a sequence dialog run modally over the parent. Any other element does nothing.
void OpenSequenceDialog(QWidget* parent, CTagArray* dataSet, const std::wstring& characterSet, CDicomTag* element);
