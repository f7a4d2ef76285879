#pragma once
// A read-only text box that never takes the keyboard focus (so no caret shows), keeps its
// own mouse cursor and paints on its own background colour.
#include <QColor>
#include <QCursor>
#include <QPlainTextEdit>

class MCEditDisabled : public QPlainTextEdit {
  Q_OBJECT
public:
  // The background defaults to the colour of button faces, the cursor to the arrow.
  explicit MCEditDisabled(QWidget* parent = nullptr);

  void SetBackgroundColor(const QColor& color);
  QColor m_BackgroundColor;
  QCursor m_Cursor{Qt::ArrowCursor};

protected:
  void focusInEvent(QFocusEvent* event) override;
};
