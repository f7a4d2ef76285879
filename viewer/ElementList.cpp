/*
 * Backs the element lists of both dialogs. A table model holds non-owning element pointers and
 * formats each cell from its element only when the cell is asked for. Free helpers set up the
 * columns, filter elements, read a tag back from a row, colour group-length rows, decide what
 * opens as a sequence and find an item's character set. A row's tag travels only as text: the
 * "%04X" group and element cells are what ParseHexCell reads back for selection and drawing, so
 * the two formats must stay in step. SetRows must be called again whenever the elements or the
 * character set change.
 */
#include "viewer/ElementList.h"

#include <QHeaderView>

#include "dicom/DicomTag.h"
#include "dicom/ShownText.h"
#include "download/TextLookup.h"
#include "platform/Text.h"
#include "app/ListColor.h"

namespace {

const QColor kGroupLengthText(196, 0, 0);
const QColor kGroupLengthBackground(223, 223, 223);

}  // namespace

void CElementListModel::SetRows(std::vector<const CDicomTag*> rows, std::wstring characterSet) {
  // Resetting around the swap makes attached views drop their old indexes and ask for rowCount
  // again.
  beginResetModel();
  m_Rows = std::move(rows);
  m_CharacterSet = std::move(characterSet);
  endResetModel();
}

const CDicomTag* CElementListModel::RowElement(int row) const {
  // Negative rows, rows past the end and null entries all give null, and CellText turns null into
  // empty cells.
  return row >= 0 && static_cast<size_t>(row) < m_Rows.size() ? m_Rows[static_cast<size_t>(row)] : nullptr;
}

QString CElementListModel::CellText(int row, int column) const {
  const CDicomTag* element = RowElement(row);
  if (!element) return QString();
  switch (column) {
    // Group 0x0008 becomes "0008", the form ParseHexCell reads back.
    case 0: return QString::fromStdWString(FormatCW("%04X", element->m_Group));
    case 1: return QString::fromStdWString(FormatCW("%04X", element->m_Element));
    case 2: return QString::fromStdWString(element->GetName());
    case 3: return QString::fromStdWString(element->GetEffectiveVR());
    case 4: {
      const uint32_t length = element->GetLength();
      // Only the undefined-length marker is written in hex; any other length is decimal, for
      // example 132 gives "132".
      return length == kUndefinedLength ? QStringLiteral("FFFFFFFF") : QString::number(length);
    }
    case 5: return QString::fromStdWString(ShownElementText(*element, m_CharacterSet, kLongestCellValue));
    default: return QString();
  }
}

int CElementListModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table: no index has child rows.
  return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

int CElementListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kElementColumns; }

QVariant CElementListModel::data(const QModelIndex& index, int role) const {
  // Only the display role is answered, so the view uses its defaults for every other role.
  if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
  return CellText(index.row(), index.column());
}

QVariant CElementListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kElementColumns) return QVariant();
  if (role == Qt::DisplayRole) return m_Titles[static_cast<size_t>(section)];
  return QVariant();
}

CElementListModel* SetUpElementList(CListColor& list, const ElementColumnWidths& widths) {
  static const wchar_t* const kTitles[kElementColumns] = {L"Group", L"Element", L"Description",
                                                          L"VR",    L"Size",    L"Value"};
  // The list is the model's QObject parent and so owns it.
  auto* model = new CElementListModel(&list);
  std::array<QString, kElementColumns> titles;
  for (int column = 0; column < kElementColumns; ++column)
    titles[static_cast<size_t>(column)] = QString::fromStdWString(TranslateText(kTitles[column]));
  model->SetColumnTitles(titles);
  list.setModel(model);
  // The header sections exist only once the model is set, so they are resized after setModel.
  for (int column = 0; column < kElementColumns; ++column)
    list.horizontalHeader()->resizeSection(column, widths[static_cast<size_t>(column)]);
  return model;
}

bool PassesElementFilters(const CDicomTag& element, bool hideZeroLength, bool hidePrivate) {
  // An element is dropped only when both length fields are zero.
  if (hideZeroLength && element.m_Data.m_LongLength == 0 && element.m_Data.m_ShortLength == 0) return false;
  // Odd groups are the private ones in DICOM, so group 0x0009 is hidden and 0x0008 is not.
  if (hidePrivate && element.m_Group % 2 == 1) return false;
  return true;
}

bool ParseHexCell(const QString& text, uint16_t& value) {
  qsizetype at = 0;
  while (at < text.size() && IsWhite(text[at].unicode())) ++at;
  unsigned number = 0;
  int digits = 0;
  // Reading stops after four digits or at the first non-hex character. "7FE0 " gives 0x7FE0,
  // "12345" gives 0x1234, and "0x10" gives 0 after a single digit.
  for (; at < text.size() && digits < 4; ++at, ++digits) {
    const char16_t c = text[at].unicode();
    unsigned nibble;
    if (c >= u'0' && c <= u'9') nibble = c - u'0';
    else if (c >= u'A' && c <= u'F') nibble = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') nibble = c - u'a' + 10;
    else break;
    number = number * 16 + nibble;
  }
  if (digits == 0) return false;
  // Four hex digits reach at most 0xFFFF, so the cast loses nothing.
  value = static_cast<uint16_t>(number);
  return true;
}

bool SelectedRowTag(const CListColor& list, const CElementListModel& model, uint16_t& group, uint16_t& element) {
  const QModelIndexList selected = list.selectionModel()->selectedRows();
  if (selected.isEmpty()) return false;
  int first = selected.front().row();
  // The selected rows may come in any order, so the smallest row number is taken.
  for (const QModelIndex& index : selected) first = std::min(first, index.row());
  // An empty row has empty cells, so parsing fails and the result is false.
  return ParseHexCell(model.CellText(first, 0), group) && ParseHexCell(model.CellText(first, 1), element);
}

void DrawGroupLengthRow(const QAbstractItemModel& model, const QModelIndex& cell, QStyleOptionViewItem& option) {
  // The cells are read through the model's display data, so any model that shows these hex texts
  // works.
  const auto text = [&](int column) { return model.index(cell.row(), column).data(Qt::DisplayRole).toString(); };
  uint16_t group = 0, element = 0;
  // Empty rows and rows whose element cell is not 0000 keep the default colours; "0008" with
  // "0000" is coloured.
  if (!ParseHexCell(text(0), group) || !ParseHexCell(text(1), element) || element != 0x0000) return;
  option.palette.setColor(QPalette::Text, kGroupLengthText);
  option.backgroundBrush = kGroupLengthBackground;
}

bool OpensAsSequence(const CDicomTag& element, bool explicitVR) {
  const std::wstring& vr = element.GetEffectiveVR();
  const bool undefinedLength = element.GetLength() == kUndefinedLength;
  // In an explicit-VR set, an "OB" of undefined length does not open; in an implicit-VR set, any
  // element of undefined length does.
  return vr == L"SQ" || (vr == L"UN" && undefinedLength) || (!explicitVR && undefinedLength);
}

std::optional<std::wstring> ItemCharacterSet(const std::vector<std::unique_ptr<CDicomTag>>& elements) {
  for (const auto& element : elements)
    if (element->m_Group == 0x0008 && element->m_Element == 0x0005) return element->GetValueText(L"ISO_IR 100", kWholeValue);
  return std::nullopt;
}
