/*
 * Implements the dialog base whose texts pass through the UI text lookup. TranslateControls
 * replaces the window title and its direct children's texts with their display texts. It covers
 * buttons, labels without a picture, group boxes and combo box items, and sets only texts that
 * change. When the caption band is on, OnInitDialog first moves the template caption into a new
 * CButtonColor band. It then pushes every existing child down by the band height, retitles the
 * window and only then translates.
 */
#include "app/DialogEx.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "app/ButtonColor.h"
#include "download/TextLookup.h"

namespace {

// The display text, or nothing when it is the same.
std::optional<QString> Translated(const QString& text) {
  const QString shown = QString::fromStdWString(TranslateText(text.toStdWString()));
  if (shown == text) return std::nullopt;
  return shown;
}

void TranslateChild(QWidget* child) {
  if (auto* button = qobject_cast<QAbstractButton*>(child)) {
    if (auto shown = Translated(button->text())) button->setText(*shown);
  } else if (auto* label = qobject_cast<QLabel*>(child)) {
    // Labels showing a pixmap are skipped, since giving a QLabel text would clear its picture.
    if (label->pixmap().isNull())
      if (auto shown = Translated(label->text())) label->setText(*shown);
  } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
    if (auto shown = Translated(group->title())) group->setTitle(*shown);
  } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
    for (int i = 0; i < combo->count(); ++i) {
      if (auto shown = Translated(combo->itemText(i))) {
        const QVariant data = combo->itemData(i);
        // The item is put back at the same index with its data, so index i still refers to it and
        // the loop moves on to the next item.
        combo->removeItem(i);
        combo->insertItem(i, *shown, data);
      }
    }
  }
}

}  // namespace

MCDialogEx::MCDialogEx(const DialogTemplate& dialogTemplate, QWidget* parent)
    : TemplateDialog(dialogTemplate, parent) {}

void MCDialogEx::TranslateControls(QWidget* window) {
  if (auto shown = Translated(window->windowTitle())) window->setWindowTitle(*shown);
  // Only direct children are translated; widgets nested inside other children keep their texts.
  for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) TranslateChild(child);
}

bool MCDialogEx::OnInitDialog() {
  if (m_CaptionBandOn) {
    const QString caption = windowTitle();
    setWindowTitle(QString::fromStdWString(g_AppTitle));
    // The children are listed before the band exists, so the band itself is not moved down.
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    const QSize grown(width(), height() + kCaptionBandHeight);
    setFixedSize(grown);
    for (QWidget* child : children) child->move(child->x(), child->y() + kCaptionBandHeight);
    m_CaptionBand = new CButtonColor(this);
    m_CaptionBand->setObjectName(QString::number(kCaptionBandId));
    // The band runs from (11, 9) to 11 pixels short of the right edge and ends at row 33, inside
    // the 34 pixels added at the top.
    m_CaptionBand->setGeometry(QRect(QPoint(11, 9), QPoint(width() - 11 - 1, kCaptionBandHeight - 1)));
    m_CaptionBand->setEnabled(false);
    m_CaptionBand->setText(caption);
    m_CaptionBand->show();
  }
  TranslateControls(this);
  return true;
}
