#include "app/EditDisabled.h"

#include <QPalette>

MCEditDisabled::MCEditDisabled(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFocusPolicy(Qt::NoFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setCursor(m_Cursor);
  SetBackgroundColor(palette().color(QPalette::Button));
}

void MCEditDisabled::SetBackgroundColor(const QColor& color) {
  m_BackgroundColor = color;
  QPalette colours = palette();
  colours.setColor(QPalette::Base, color);
  setPalette(colours);
}

void MCEditDisabled::focusInEvent(QFocusEvent*) {
  // Focus that arrives all the same (set by code) is handed back, as if swallowed.
  clearFocus();
}
