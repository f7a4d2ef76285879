/*
 * Draws a cell's annotation overlay in two steps: the frame's texts inside the destination
 * rectangle, then the centimetre ruler along it. The ruler gets back the rectangles the texts
 * took, so it can stay clear of them. Both use the smaller of the cell's two zoom factors.
 */
#include <QPainter>
#include <algorithm>

#include "dicom/DicomFile.h"
#include "imaging/Image.h"
#include "viewer/ImageAnnotations.h"
#include "viewer/ViewImage.h"

std::vector<QRect> CViewImage::DrawCellAnnotations(QPainter& painter, const ImageCell& cell, const ShownFrame& shown) {
  if (!shown.m_Image) return {};
  int32_t windowCenter = 0, windowWidth = 0;
  AnnotationWindow(*shown.m_Image, shown.m_Decoded, windowCenter, windowWidth);
  const PixelRect& destination = cell.m_DestRect;
  // The text box is the destination inset by 2 pixels on each side: a destination at left 10 and
  // 512 wide gives a box from x = 12 that is 508 wide.
  const QRect textBox(destination.left + 2, destination.top + 2, destination.Width() - 4, destination.Height() - 4);
  return DrawImageAnnotations(painter, shown.m_Frame, shown.m_FrameInImage, shown.m_Image, windowCenter, windowWidth,
                              textBox, std::min(cell.m_ZoomX, cell.m_ZoomY), CellFitZoom(cell), m_FontIncrement);
}

void CViewImage::DrawScaleRuler(QPainter& painter, const ImageCell& cell, const ShownFrame& shown,
                                const std::vector<QRect>& overlayTexts) {
  if (!shown.m_Image || !shown.m_Decoded || !shown.m_Decoded->GetBuffer()) return;
  const ImageBuffer& buffer = *shown.m_Decoded->GetBuffer();
  // The decoded buffer's width and height are passed as the frame size.
  DrawCentimetreRuler(painter, ToQRect(cell.m_DestRect), std::min(cell.m_ZoomX, cell.m_ZoomY), *shown.m_Image,
                      shown.m_FrameInImage, buffer.m_Width, buffer.m_Height, overlayTexts);
}
