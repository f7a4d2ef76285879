#pragma once
// A flat coloured panel drawn by its owner: the caption band of MCDialogEx dialogs and the
// label, status picture and status line of the main window. It never takes the focus.
#include <QAbstractButton>
#include <QColor>
#include <functional>

class CButtonColor : public QAbstractButton {
  Q_OBJECT
public:
  explicit CButtonColor(QWidget* parent = nullptr);

  QColor m_BackgroundColor{0, 135, 185};
  QColor m_TextColor{255, 255, 255};
  int m_Centered = 1;  // 0: left-aligned

  // The parent's owner drawing: when set and it returns true, it has drawn the control and
  // the control's own drawing is skipped.
  std::function<bool(QPainter& painter, const QRect& client)> m_OwnerDraw;

  // The control's own drawing: the background, and the text in bold when there is one.
  void DrawItem(QPainter& painter);

protected:
  void paintEvent(QPaintEvent* event) override;
};
