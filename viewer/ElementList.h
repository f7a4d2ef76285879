#pragma once
// What the header and the sequence dialog share: the six columns of their element lists, the
// model behind them (the texts of a row are made from its element when the row is drawn, so a
// list of any length fills at once), the filters, the colours of group-length rows and the
// rule that opens an element as a sequence.
#include <QAbstractTableModel>
#include <QStyleOptionViewItem>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDicomTag;
class CListColor;

// The controls both dialogs have.
constexpr int kIdElementList = 800;
constexpr int kIdHideZeroLength = 900;
constexpr int kIdHidePrivate = 901;

constexpr int kElementColumns = 6;

// Column widths in pixels, in column order.
using ElementColumnWidths = std::array<int, kElementColumns>;

// The rows of an element list: one element each, or a row of empty cells.
class CElementListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;

  // Shows the elements (a null entry is a row of six empty cells) with their values in the
  // character set; the elements stay the data set's.
  void SetRows(std::vector<const CDicomTag*> rows, std::wstring characterSet);
  void SetColumnTitles(const std::array<QString, kElementColumns>& titles) { m_Titles = titles; }

  // The element of the row; null for an empty row or a row outside the list.
  const CDicomTag* RowElement(int row) const;
  // The text of one cell: group and element as "%04X", the name, the effective VR, the value
  // length ("FFFFFFFF" when undefined) and the value text (ShownElementText: of a longer
  // value its first 8188 characters and "...", on one line, isolated in its direction).
  QString CellText(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::vector<const CDicomTag*> m_Rows;
  std::wstring m_CharacterSet;
  std::array<QString, kElementColumns> m_Titles;
};

// Gives the list a model with the columns "Group", "Element", "Description", "VR", "Size"
// and "Value" (titles through the UI text lookup, all left-aligned) in these widths, whole
// rows selected and grid lines. Returns the model, owned by the list.
CElementListModel* SetUpElementList(CListColor& list, const ElementColumnWidths& widths);

// Whether the filters let the element into a list: "Hide zero length fields" drops one with
// both lengths 0, "Hide private fields" one of an odd group.
bool PassesElementFilters(const CDicomTag& element, bool hideZeroLength, bool hidePrivate);

// A cell of the list read back as a number the way "%04X" is scanned: at most four hex
// digits after leading white space; false when none is there.
bool ParseHexCell(const QString& text, uint16_t& value);

// The tag of the first selected row, read back from its group and element cells; false when
// no row is selected or the cells do not parse.
bool SelectedRowTag(const CListColor& list, const CElementListModel& model, uint16_t& group, uint16_t& element);

// The custom drawing of both lists: every cell of a row whose group and element cells parse
// and whose element number is 0000 gets text RGB(196,0,0) on RGB(223,223,223).
void DrawGroupLengthRow(const QAbstractItemModel& model, const QModelIndex& cell, QStyleOptionViewItem& option);

// Whether a double click opens the element as a sequence: VR "SQ", "UN" of undefined length,
// or any element of undefined length in an implicit-VR data set.
bool OpensAsSequence(const CDicomTag& element, bool explicitVR);

// The value text, read as "ISO_IR 100", of the first (0008,0005) among the elements; nothing
// when there is none.
std::optional<std::wstring> ItemCharacterSet(const std::vector<std::unique_ptr<CDicomTag>>& elements);
