#include <QPainter>

#include "viewer/ViewImage.h"

void CViewImage::DrawCellAnnotations(QPainter& painter, const PixelRect& source, const PixelRect& destination,
                                     uint64_t frame, size_t cell) {
  (void)painter, (void)source, (void)destination, (void)frame, (void)cell;
}

void CViewImage::DrawScaleRuler(QPainter& painter, uint64_t frame, size_t cell) {
  (void)painter, (void)frame, (void)cell;
}
