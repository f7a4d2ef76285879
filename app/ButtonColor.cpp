/*
 * Paints the coloured panel. paintEvent first offers the painter to the owner-draw callback and
 * falls back to DrawItem. DrawItem fills the background and draws the caption in a bold 9-point
 * font, inset 4 pixels on each side.
 */
#include "app/ButtonColor.h"

#include <QFontMetrics>
#include <QPainter>

#include "app/DialogTemplate.h"

CButtonColor::CButtonColor(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
}

void CButtonColor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_OwnerDraw && m_OwnerDraw(painter, rect())) return;
  DrawItem(painter);
}

void CButtonColor::DrawItem(QPainter& painter) {
  const QRect client = rect();
  painter.fillRect(client, m_BackgroundColor);
  if (text().isEmpty()) return;
  QFont font = DialogFont(L"MS Sans Serif", 9);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(m_TextColor);
  const int textHeight = QFontMetrics(font).height();
  // The text box is centred vertically: in a 20-pixel-high control with 13-pixel text, it starts
  // (20 - 13) / 2 = 3 pixels below the top.
  const QRect textRect(client.left() + 4, client.top() + (client.height() - textHeight) / 2, client.width() - 8,
                       textHeight);
  painter.drawText(textRect, Qt::AlignVCenter | Qt::TextSingleLine | (m_Centered ? Qt::AlignHCenter : Qt::AlignLeft),
                   text());
}
