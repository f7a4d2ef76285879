#pragma once
// The strip of series tiles on the left of the main window. For now an empty panel; the
// tiles, their timer and the selection come with the viewing work.
#include <QFrame>

class CViewThumbnail : public QFrame {
  Q_OBJECT
public:
  explicit CViewThumbnail(QWidget* parent = nullptr);

  // Lays the tiles out for the current series list.
  void RecalcLayout();
};
