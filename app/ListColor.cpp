#include "app/ListColor.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// As much of a cell's text as a line of the width can show, with "..." after it when that is
// not all: each character shown takes a pixel at least, but for a few that take none (the
// direction isolates around a value, combining marks), so eliding more only lays out text
// that is never seen.
QString StartThatCanShow(const QString& text, int width) {
  qsizetype most = 2 * static_cast<qsizetype>(std::max(width, 0)) + 8;
  if (text.size() <= most) return text;
  if (text[most - 1].isHighSurrogate()) --most;
  return text.left(most) + QStringLiteral("...");
}

// Hands every cell to the list's owner before it is drawn, and draws it the way a list
// control in report view does: background, then one line of text cut with "..." when it
// does not fit. The text is laid out once per cell, so a screen of rows draws quickly.
class CustomDrawDelegate : public QStyledItemDelegate {
public:
  explicit CustomDrawDelegate(CListColor* list) : QStyledItemDelegate(list), m_List(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const bool selected = cell.state & QStyle::State_Selected;
    if (selected)
      painter->fillRect(cell.rect, cell.palette.brush(group, QPalette::Highlight));
    else if (cell.backgroundBrush.style() != Qt::NoBrush)
      painter->fillRect(cell.rect, cell.backgroundBrush);
    const int margin = m_List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_List) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      cell.fontMetrics.elidedText(StartThatCanShow(cell.text, textRect.width()), Qt::ElideRight,
                                                  textRect.width()));
    painter->restore();
  }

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
