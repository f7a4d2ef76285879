#pragma once
// The large view of the selected series on the right of the main window. For now an empty
// panel that takes the keyboard focus; the frames and their overlay come with the viewing
// work.
#include <QFrame>

class CViewImage : public QFrame {
  Q_OBJECT
public:
  explicit CViewImage(QWidget* parent = nullptr);

  // Shows the series selected in the thumbnail strip.
  void LoadSeriesIntoView();
};
