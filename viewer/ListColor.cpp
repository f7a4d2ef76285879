#include "viewer/ListColor.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

namespace {

// Hands every cell to the list's owner before it is drawn.
class CustomDrawDelegate : public QStyledItemDelegate {
public:
  explicit CustomDrawDelegate(CListColor* list) : QStyledItemDelegate(list), m_List(list) {}

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (m_List->m_CustomDraw) m_List->m_CustomDraw(index, *option);
  }

private:
  CListColor* m_List;
};

}  // namespace

CListColor::CListColor(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new CustomDrawDelegate(this));
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows of one height: the view never measures its rows, so any number of them opens at once.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
}
