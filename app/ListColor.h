#pragma once
// The list control of the inspector dialogs: rows of text cells in report view, with grid
// lines and whole rows selected, over a model that makes the cells' texts when they are
// drawn. Its owner colours the cells: m_CustomDraw is asked for every cell before it is drawn.
#include <QStyleOptionViewItem>
#include <QTableView>
#include <functional>

class CListColor : public QTableView {
  Q_OBJECT
public:
  explicit CListColor(QWidget* parent = nullptr);

  // May set the text colour (the palette's Text) and the background (backgroundBrush) of
  // the cell; leaves the option alone for the default drawing.
  std::function<void(const QModelIndex& cell, QStyleOptionViewItem& option)> m_CustomDraw;
};
